// The parallel scan's pending directories, first in the consumer's
// depth-first order, and its nodes: made as listings name them, freed as
// the consumer finishes with them.
#include "parallel_scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_memory.h"
#include "scan_node.h"

namespace engine {

namespace {

// Whether a comes before b in the consumer's depth-first order: a directory
// before everything below it, siblings in their listing's order.
bool before(const scan_node* a, const scan_node* b)
{
    if (a == b)
        return false;
    const scan_node* x = a;
    const scan_node* y = b;
    while (x->depth > y->depth)
        x = x->parent;
    while (y->depth > x->depth)
        y = y->parent;
    if (x == y)
        return a->depth < b->depth;
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
    }
    return x->sequence < y->sequence;
}

// Puts node at index and tells it where it is.
void place(scan_node** items, unsigned index, scan_node* node)
{
    items[index] = node;
    node->heap_index = static_cast<int>(index);
}

} // namespace

// --- The pending directories -------------------------------------------------

void parallel_scan::heap_up(job_heap& heap, unsigned index)
{
    scan_node* node = heap.items[index];
    while (index > 0) {
        unsigned parent = (index - 1) / 2;
        if (!before(node, heap.items[parent]))
            break;
        place(heap.items, index, heap.items[parent]);
        index = parent;
    }
    place(heap.items, index, node);
}

void parallel_scan::heap_down(job_heap& heap, unsigned index)
{
    scan_node* node = heap.items[index];
    for (;;) {
        unsigned child = 2 * index + 1;
        if (child >= heap.size)
            break;
        if (child + 1 < heap.size && before(heap.items[child + 1], heap.items[child]))
            ++child;
        if (!before(heap.items[child], node))
            break;
        place(heap.items, index, heap.items[child]);
        index = child;
    }
    place(heap.items, index, node);
}

// A directory not yet opened waits for its first read, an open one for the
// rest of its listing: two heaps, as only the second kind adds breadth.
parallel_scan::job_heap& parallel_scan::heap_of(const scan_node* node)
{
    return node->state == scan_node::waiting ? first_reads_ : later_reads_;
}

bool parallel_scan::reserve_heap(job_heap& heap, unsigned capacity)
{
    auto* items = static_cast<scan_node**>(realloc(heap.items, capacity * sizeof(scan_node*)));
    if (items == nullptr)
        return false;
    heap.items = items;
    heap.capacity = capacity;
    return true;
}

void parallel_scan::heap_push_locked(scan_node* node)
{
    job_heap& heap = heap_of(node);
    if (heap.size == heap.capacity) {
        unsigned capacity = heap.capacity == 0 ? 256 : heap.capacity * 2;
        heap.items = static_cast<scan_node**>(reallocate_or_die(heap.items, capacity * sizeof(scan_node*)));
        heap.capacity = capacity;
    }
    heap.items[heap.size] = node;
    heap_up(heap, heap.size++);
}

scan_node* parallel_scan::heap_remove_locked(scan_node* node)
{
    job_heap& heap = heap_of(node);
    unsigned index = static_cast<unsigned>(node->heap_index);
    node->heap_index = -1;
    --heap.size;
    if (index < heap.size) {
        place(heap.items, index, heap.items[heap.size]);
        heap_down(heap, index);
        heap_up(heap, static_cast<unsigned>(heap.items[index]->heap_index));
    }
    return node;
}

// What a worker may take now: anything below the memory budget, then up to
// twice the budget only first reads (a directory read for the first time
// adds one read's subdirectories at most, and the consumer needs it soon),
// then nothing: the consumer frees memory as it goes.
scan_node* parallel_scan::workable_locked() const
{
    scan_node* first = first_reads_.size > 0 ? first_reads_.items[0] : nullptr;
    scan_node* later = later_reads_.size > 0 ? later_reads_.items[0] : nullptr;
    if (memory_ < options_.memory) {
        if (first == nullptr || (later != nullptr && before(later, first)))
            return later;
        return first;
    }
    return memory_ < 2 * options_.memory ? first : nullptr;
}

// --- Nodes -------------------------------------------------------------------

// Under the engine's lock, which keeps the node pool to one thread too.
scan_node* parallel_scan::make_child_locked(scan_node* parent, const char* name, unsigned length)
{
    auto* node = make_named_node<scan_node>(nodes_, pool_lock::held_by_caller, name, length);
    if (node == nullptr)
        out_of_memory();
    node->handle.parent = parent != nullptr ? &parent->handle : nullptr;
    node->handle.name = node->name;
    node->parent = parent;
    node->heap_index = -1;
    return node;
}

void parallel_scan::maybe_retire_locked(scan_node* node)
{
    if (node->retired || node == root_ || node->running != 0 || node->unopened != 0)
        return;
    if (node->state != scan_node::ended && node->state != scan_node::unlistable
        && node->state != scan_node::not_walked)
        return;
    node->retired = true;
    cache_.retire(&node->handle);
}

void parallel_scan::free_locked(scan_node* node)
{
    while (node != nullptr) {
        scan_node* parent = node->parent;
        if (parent != nullptr) {
            if (node->prev_sibling != nullptr)
                node->prev_sibling->next_sibling = node->next_sibling;
            else
                parent->first_child = node->next_sibling;
            if (node->next_sibling != nullptr)
                node->next_sibling->prev_sibling = node->prev_sibling;
            else
                parent->last_child = node->prev_sibling;
        }
        unlink_alive(all_, node);
        if (node->heap_index >= 0)
            heap_remove_locked(node);
        if (!node->retired)
            cache_.retire(&node->handle);
        memory_ -= node_memory(node);
        free_named_node(nodes_, pool_lock::held_by_caller, node);
        node = nullptr;
        if (parent != nullptr && --parent->refs == 0)
            node = parent;
    }
    if (idle_workers_ > 0 && workable_locked() != nullptr)
        pthread_cond_signal(&work_);
}

void parallel_scan::drop_locked(scan_node* node)
{
    if (--node->refs == 0)
        free_locked(node);
}

void parallel_scan::discard_locked(scan_node* node)
{
    // One the consumer has finished is only waiting for its jobs to end.
    if (node->done)
        return;
    node->done = true;
    if (node->heap_index >= 0) {
        heap_remove_locked(node);
        if (node->state == scan_node::waiting && node->parent != nullptr) {
            // Its first read will never run: its parent need not stay open.
            node->state = scan_node::unlistable;
            --node->parent->unopened;
            maybe_retire_locked(node->parent);
        }
    }
    for (scan_node* child = node->first_child; child != nullptr;) {
        scan_node* next = child->next_sibling;
        discard_locked(child);
        child = next;
    }
    drop_locked(node);
}

} // namespace engine
