// The parallel deletion's own records: one node per directory being
// emptied, shared by the files of the deletion (its jobs and its workers'
// reading).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "parallel_delete.h"

namespace host {

// One directory being emptied.
struct delete_node {
    directory_handle handle;
    delete_node* parent;
    delete_node* all_prev;
    delete_node* all_next;
    delete_node* stack_next;
    uint64_t listed_ino; // as its parent's listing gave it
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

} // namespace host
