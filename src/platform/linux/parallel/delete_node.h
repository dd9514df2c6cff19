// The parallel deletion's own records: one node per directory being
// emptied, shared by the files of the deletion (its jobs and its workers'
// reading).
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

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
    // The first place of its listing not read yet, in the frontier's heap
    // until its listing has ended (delete_frontier.cpp).
    delete_placed unread;
    // Its name: in the rest of its block, or in a block of its own.
    char* name;
    unsigned name_length;
    uint8_t blocks;
};

// What waits for the frontier to pass it: the rest of a read, whose
// entries have been looked at, to be deleted; a directory emptied, to be
// removed; a directory that cannot be listed, to be removed all the same.
struct delete_waiting {
    delete_placed at; // the place of its next deletion or removal
    waiting_kind kind;
    delete_node* node;
    delete_waiting* next; // on the list of those the frontier has passed
    // entries: the read's entries from `offset` on, the next of `rank`; a
    // look has marked each one either LOOKED_FILE (to be deleted) or not.
    const char* listing;
    ssize_t length;
    ssize_t offset;
    uint64_t rank;
    size_t bytes; // kept in its block after it; 0 while they are the job's own
};
// How a look marks a read's entry that is to be deleted (its d_type; every
// other entry is marked DT_UNKNOWN).
inline constexpr unsigned char LOOKED_FILE = DT_REG;
// Bytes of listings that may wait for the frontier at once; a read that
// finds no room stops the threads there, and the sequential walk goes on.
inline constexpr size_t WAITING_MEMORY = 8u << 20;

// One read of a listing, as the scan's.
inline constexpr unsigned DELETE_CHUNK = 32 * 1024;
// The most entries one read can give: a listed entry takes 24 bytes at the
// least.
inline constexpr unsigned ENTRIES_A_READ = DELETE_CHUNK / 24 + 1;
// Ranks of one read's entries: more than a read can give.
inline constexpr uint64_t ENTRY_RANKS = 1u << 16;
static_assert(ENTRY_RANKS > ENTRIES_A_READ);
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
