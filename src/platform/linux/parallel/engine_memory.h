// Memory for the parallel walks' bookkeeping.
//
// Workers make the nodes and the consumer frees most of them, so with
// malloc every worker's arena would keep what the consumer gave back and
// the process would grow with the number of threads, not with the nodes
// alive. A node_pool keeps freed blocks for the next node of any thread:
// its peak is the peak of the blocks alive.
//
// The count reserves what its budget needs before it starts, and is not
// started without it (the sequential walk counts instead); running out of
// memory beyond that means the machine is failing: the run ends before
// anything has been deleted, with the status of a run that deleted nothing,
// as a refused one does. The deletion hands the rest of its subtree back to the sequential
// walk when a node cannot be had.
#pragma once

#include <new>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace engine {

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

// Blocks of one size for the nodes of a walk, from chunks mapped for the
// pool and unmapped with it. Every block is like every other, so a block
// given back serves the next node of any thread and any name: what the pool
// maps follows the most blocks alive at once, and a walk that reserves that
// many never maps more, whatever the names it meets.
class node_pool {
public:
    node_pool() = default;
    node_pool(const node_pool&) = delete;
    node_pool& operator=(const node_pool&) = delete;
    ~node_pool() { reset(); }

    // Maps room for `blocks` blocks now, to be handed out before any more
    // is mapped: a walk that reserves what it needs finds out at its start
    // whether it can have it. False when it cannot be mapped.
    bool reserve(size_t blocks);
    // A block of BLOCK bytes, aligned for any node; nullptr when no memory
    // can be mapped.
    void* allocate();
    void release(void* block);
    // The same for a caller whose own lock already keeps every other
    // thread out of the pool.
    void* allocate_unlocked();
    void release_unlocked(void* block);
    // Unmaps everything; every block is gone.
    void reset();
    // Bytes mapped now, and the most ever mapped at once, for the tests
    // and the benchmark.
    size_t mapped() const { return mapped_; }
    size_t peak_mapped() const { return peak_mapped_; }
    // Bytes of the last reservation.
    size_t reserved() const { return reserved_; }

    static constexpr size_t BLOCK = 256;
    static constexpr size_t CHUNK = 256 * 1024;
    // The first block of a chunk holds its link.
    static constexpr size_t BLOCKS_A_CHUNK = CHUNK / BLOCK - 1;

private:
    struct free_block {
        free_block* next;
    };
    struct chunk {
        chunk* next;
    };
    void* take_chunk_unlocked();
    void drop_spare_unlocked();
    void count_mapped(size_t bytes);

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    free_block* free_ = nullptr;
    chunk* chunks_ = nullptr;
    char* spare_ = nullptr; // reserved chunks not yet handed out, one after the other
    size_t spare_chunks_ = 0;
    char* fresh_ = nullptr; // the unused blocks of the newest chunk
    size_t fresh_left_ = 0;
    size_t mapped_ = 0;
    size_t peak_mapped_ = 0;
    size_t reserved_ = 0;
};

// Whether the caller of a node's making or freeing holds a lock that keeps
// every other thread out of the pool.
enum class pool_lock : uint8_t { taken_here, held_by_caller };

// The longest name a node keeps: the host's NAME_MAX, as long as any name
// the sequential walk is given. A longer one (only some FUSE file systems
// list one) is kept to that many bytes, the name that walk would use.
constexpr unsigned NODE_NAME_MAX = 255;

// A value-initialised Node in one block, with its name in the rest of that
// block when it fits and in a block of its own when it does not: at most
// two blocks, whatever the name. nullptr when no block can be had.
template <class Node>
Node* make_named_node(node_pool& pool, pool_lock lock, const char* name, unsigned length)
{
    static_assert(sizeof(Node) + 16 <= node_pool::BLOCK, "a node and a short name fit one block");
    static_assert(NODE_NAME_MAX + 1 <= node_pool::BLOCK, "any name fits a block");
    if (length > NODE_NAME_MAX)
        length = NODE_NAME_MAX;
    bool own_block = sizeof(Node) + length + 1 > node_pool::BLOCK;
    auto take = [&] { return lock == pool_lock::taken_here ? pool.allocate() : pool.allocate_unlocked(); };
    void* block = take();
    char* text = static_cast<char*>(block) + sizeof(Node);
    if (block != nullptr && own_block) {
        text = static_cast<char*>(take());
        if (text == nullptr) {
            if (lock == pool_lock::taken_here)
                pool.release(block);
            else
                pool.release_unlocked(block);
            block = nullptr;
        }
    }
    if (block == nullptr)
        return nullptr;
    Node* node = new (block) Node();
    memcpy(text, name, length);
    text[length] = 0;
    node->name = text;
    node->name_length = length;
    node->blocks = own_block ? 2 : 1;
    return node;
}

template <class Node> void free_named_node(node_pool& pool, pool_lock lock, Node* node)
{
    if (node->blocks == 2) {
        if (lock == pool_lock::taken_here)
            pool.release(node->name);
        else
            pool.release_unlocked(node->name);
    }
    if (lock == pool_lock::taken_here)
        pool.release(node);
    else
        pool.release_unlocked(node);
}

} // namespace engine
