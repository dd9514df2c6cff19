// The parallel scan's own records: one node per directory, shared by the
// files of the scan (its jobs, its workers' reading, its consumer).
#pragma once

#include <stdint.h>

#include "parallel_scan.h"

namespace host {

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
    uint64_t sequence; // its place among its parent's children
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
    int error; // why it could not be opened or its listing broke off; 0
    bool done;
    bool retired;
    uint64_t files;
    uint64_t bytes;
    uint64_t read_only;
    uint64_t files_given;
    uint64_t bytes_given;
    uint64_t read_only_given;
    unsigned long size;
    unsigned name_length;
    char name[1];
};

// One read of a listing: tens of entries of a small directory, a thousand
// of short names in a large one, which the next read, by another thread,
// can follow at once.
inline constexpr unsigned SCAN_CHUNK = 32 * 1024;
// The most entries one such read can give: a listed entry takes 24 bytes
// at the least (its header and a name of one character, aligned to 8).
inline constexpr unsigned ENTRIES_A_READ = SCAN_CHUNK / 24 + 1;

} // namespace host
