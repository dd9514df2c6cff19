// Memory for the parallel walks' bookkeeping.
//
// Workers make the nodes and the consumer frees most of them, so with
// malloc every worker's arena would keep what the consumer gave back and
// the process would grow with the number of threads, not with the nodes
// alive. A node_pool keeps freed blocks for the next node of any thread:
// its peak is the peak of the nodes alive, in size classes of 32 bytes,
// from chunks mapped for the pool and unmapped with it.
//
// The count reserves what its budget needs before it starts, and is not
// started without it (the sequential walk counts instead); running out of
// memory beyond that means the machine is failing: the run ends before
// anything has been deleted, with the status of a run that deleted nothing,
// as a refused one does. The deletion hands the rest of its subtree back to the sequential
// walk when a node cannot be had.
#pragma once

#include <pthread.h>
#include <stddef.h>

namespace host {

[[noreturn]] void out_of_memory();

// The list of every node alive, which ends a walk by retiring them all:
// nodes linked by all_prev and all_next, newest first.
template <class Node> void link_alive(Node*& all, Node* node)
{
    node->all_next = all;
    if (all != nullptr)
        all->all_prev = node;
    all = node;
}

template <class Node> void unlink_alive(Node*& all, Node* node)
{
    if (node->all_prev != nullptr)
        node->all_prev->all_next = node->all_next;
    else
        all = node->all_next;
    if (node->all_next != nullptr)
        node->all_next->all_prev = node->all_prev;
}
void* reallocate_or_die(void* memory, size_t size);

class node_pool {
public:
    node_pool() = default;
    node_pool(const node_pool&) = delete;
    node_pool& operator=(const node_pool&) = delete;
    ~node_pool() { reset(); }

    // Maps room for `bytes` of blocks now, to be handed out before any more
    // is mapped: a walk that reserves what it needs finds out at its start
    // whether it can have it. False when it cannot be mapped.
    bool reserve(size_t bytes);
    // A block of at least size bytes (at most LARGEST), aligned for any
    // node; nullptr when no memory can be mapped.
    void* allocate(size_t size);
    // Gives back a block of that size.
    void release(void* block, size_t size);
    // The same for a caller whose own lock already keeps every other
    // thread out of the pool.
    void* allocate_unlocked(size_t size);
    void release_unlocked(void* block, size_t size);
    // Unmaps everything; every block is gone.
    void reset();
    // Bytes mapped now, for the tests and the benchmark.
    size_t mapped() const { return mapped_; }

    static constexpr size_t GRAIN = 32;
    static constexpr size_t LARGEST = 1024;
    static constexpr size_t CHUNK = 256 * 1024;

private:
    struct free_block {
        free_block* next;
    };
    struct chunk {
        chunk* next;
    };
    void* take_chunk_unlocked();
    void drop_spare_unlocked();

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    free_block* free_[LARGEST / GRAIN + 1] = {};
    chunk* chunks_ = nullptr;
    char* spare_ = nullptr; // reserved chunks not yet handed out, one after the other
    size_t spare_chunks_ = 0;
    char* fresh_ = nullptr; // the unused rest of the newest chunk
    size_t fresh_left_ = 0;
    size_t mapped_ = 0;
};

} // namespace host
