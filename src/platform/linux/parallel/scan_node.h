// The parallel scan's own records: one node per directory, shared by the
// files of the scan (its jobs, its workers' reading, its consumer).
#pragma once

#include <stdint.h>

#include "parallel_scan.h"

namespace engine {

// One directory of the tree, from the moment its parent's listing names it
// until the consumer has finished with it.
struct scan_node {
    directory_handle handle;
    scan_node* parent;
    // Its children alive, in the order the listing gave them.
    scan_node* first_child;
    scan_node* last_child;
    scan_node* prev_sibling;
    scan_node* next_sibling;
    // Its children not yet given to the consumer, and the link in the
    // parent's queue of them.
    scan_node* give_head;
    scan_node* give_tail;
    scan_node* give_next;
    scan_node* all_prev;
    scan_node* all_next;
    uint64_t sequence; // its rank among its parent's children
    uint64_t place; // its path from the root, folded (place_below)
    uint64_t next_sequence;
    unsigned depth;
    unsigned pattern_length;
    // Held by the consumer until done, by each child alive, by each job.
    unsigned refs;
    int heap_index; // -1: no job of it is pending
    unsigned running; // its jobs in progress
    unsigned unopened; // children whose first read has not opened them yet
    enum state_t : uint8_t { waiting, open, ended, unlistable, not_walked } state;
    bool problem;
    bool done;
    bool retired;
    uint8_t blocks; // of its own and of its name: one or two
    uint16_t name_length; // at most NODE_NAME_MAX
    int error; // why it could not be opened or its listing broke off; 0
    // Its read-only files found and not yet given to the consumer: one
    // listing's, so 32 bits hold them, and the node keeps room for a short
    // name in its block.
    uint32_t read_only;
    uint64_t files;
    uint64_t bytes;
    uint64_t files_given;
    uint64_t bytes_given;
    // Its name: in the rest of its block, or in a block of its own (two
    // blocks in all).
    char* name;
};

// One read of a listing: tens of entries of a small directory, a thousand
// of short names in a large one, which the next read, by another thread,
// can follow at once.
inline constexpr unsigned SCAN_CHUNK = 32 * 1024;
// The most entries one such read can give: a listed entry takes 24 bytes
// at the least (its header and a name of one character, aligned to 8).
inline constexpr unsigned ENTRIES_A_READ = SCAN_CHUNK / 24 + 1;
// The most blocks the nodes of one read can take: a block for each entry,
// or two for each whose name is too long to share its node's block, an
// entry whose listed record (a header of 19 bytes, the name and its
// terminator, aligned to 8) is longer too.
inline constexpr unsigned LONG_NAME = node_pool::BLOCK - sizeof(scan_node);
inline constexpr unsigned LONG_ENTRY = (19 + LONG_NAME + 1 + 7) / 8 * 8;
inline constexpr unsigned LONG_ENTRIES_A_READ = SCAN_CHUNK / LONG_ENTRY + 1;
inline constexpr unsigned BLOCKS_A_READ
    = ENTRIES_A_READ > 2 * LONG_ENTRIES_A_READ ? ENTRIES_A_READ : 2 * LONG_ENTRIES_A_READ;

// What a node takes of the budget: its blocks.
inline unsigned long node_memory(const scan_node* node)
{
    return node->blocks * node_pool::BLOCK;
}

} // namespace engine
