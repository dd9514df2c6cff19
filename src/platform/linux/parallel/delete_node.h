// The parallel deletion's own records: one node per directory being
// emptied, shared by the files of the deletion (its jobs and its workers'
// reading).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parallel_delete.h"

namespace engine {

// One directory being emptied.
struct delete_node {
    directory_handle handle;
    delete_node* parent;
    delete_node* all_prev;
    delete_node* all_next;
    delete_node* stack_next;
    uint64_t listed_ino; // as its parent's listing gave it
    // Its rank in its parent's listing: the read that gave it (counted from
    // 0) times ENTRY_RANKS, plus its place in that read.
    uint64_t rank;
    uint64_t reads; // of its own listing so far
    unsigned depth;
    unsigned pattern_length;
    // Held by its listing until that ends, by each job, by each child alive.
    unsigned refs;
    // Its next job: the first read, which opens it; a read of the rest of
    // its listing; or its removal from its parent once it is empty.
    enum stage_t : uint8_t { unopened, listing, emptied } stage;
    bool removed; // it went without being listed
    // Its name: in the rest of its block, or in a block of its own.
    char* name;
    unsigned name_length;
    uint8_t blocks;
};

// One read of a listing, as the scan's.
inline constexpr unsigned DELETE_CHUNK = 32 * 1024;
// Ranks of one read's entries: more than a read can give.
inline constexpr uint64_t ENTRY_RANKS = 1u << 16;
static_assert(ENTRY_RANKS > DELETE_CHUNK / 24 + 1);
// The place of a directory's removal: after every entry of its listing.
inline constexpr uint64_t AFTER_LISTING = ~0ull;
// Files removed by one thread before it adds them to the shared count, so
// that the progress line moves within a long read.
inline constexpr uint64_t REMOVED_BATCH = 32;

// Directories known at once beyond which the readers pause their listings,
// until fewer than half as many are left (or nothing else is left to do).
inline constexpr unsigned MANY_DIRECTORIES = 8192;

// Whether a job of this node may open descriptors (see directory_handles.h):
// a first read does, and so does a removal; reading on in an open listing
// does not.
inline bool opens_descriptors(const delete_node* node)
{
    return node->stage != delete_node::listing;
}

delete_node* make_node(node_pool& pool, delete_node* parent, const char* name, unsigned length);

} // namespace engine
