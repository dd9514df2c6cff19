// The parallel deletion's frontier: the first place in the sequential walk's
// depth-first order that no thread has looked at yet, and the deletions and
// removals that wait for it to pass them.
//
// Every stretch of the order not looked at yet starts at a mark in a heap:
// the rest of each listing not read yet (a directory not opened is a
// listing with nothing read), and each read whose entries a thread is
// looking at. A read's look ends with the marks of the subdirectories it
// found, so every entry is behind a mark until it has been looked at, and
// the frontier, the mark on top, only ever moves on. An entry is deleted,
// and a directory removed, only once the frontier is past it: everything
// before it has been looked at then, and nothing before it is left to the
// sequential walk, or the threads have stopped there already. Whatever
// finds the frontier short of it waits in a second heap, holding no
// descriptor, and goes to the threads once the frontier passes it.
#include "delete_node.h"
#include "held_lock.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace engine {

// a against b: below 0 before it, 0 the same place, above 0 after it. A
// place inside a directory comes after that directory's entry and before
// the entry after it.
int parallel_delete::compare(place a, place b)
{
    const delete_node* x = a.node;
    const delete_node* y = b.node;
    uint64_t at_x = a.at;
    uint64_t at_y = b.at;
    int inside = 0;
    for (; x->depth > y->depth; x = x->parent, inside = 1)
        at_x = x->rank;
    for (; y->depth > x->depth; y = y->parent, inside = -1)
        at_y = y->rank;
    for (; x != y; x = x->parent, y = y->parent) {
        at_x = x->rank;
        at_y = y->rank;
    }
    if (at_x != at_y)
        return at_x < at_y ? -1 : 1;
    return inside;
}

// Room for `more` items: false when there is no memory for it.
bool parallel_delete::heap_reserve(place_heap& heap, unsigned more)
{
    if (heap.capacity - heap.size >= more)
        return true;
    unsigned capacity = heap.capacity * 2;
    if (capacity < heap.size + more)
        capacity = heap.size + more;
    auto* items = static_cast<delete_placed**>(realloc(heap.items, capacity * sizeof(delete_placed*)));
    if (items == nullptr)
        return false;
    heap.items = items;
    heap.capacity = capacity;
    return true;
}

void parallel_delete::heap_sift_up(place_heap& heap, unsigned slot)
{
    delete_placed* item = heap.items[slot];
    while (slot > 0) {
        unsigned above = (slot - 1) / 2;
        if (compare(heap.items[above]->at, item->at) <= 0)
            break;
        heap.items[slot] = heap.items[above];
        heap.items[slot]->slot = slot;
        slot = above;
    }
    heap.items[slot] = item;
    item->slot = slot;
}

void parallel_delete::heap_sift_down(place_heap& heap, unsigned slot)
{
    delete_placed* item = heap.items[slot];
    for (;;) {
        unsigned below = 2 * slot + 1;
        if (below >= heap.size)
            break;
        if (below + 1 < heap.size && compare(heap.items[below + 1]->at, heap.items[below]->at) < 0)
            ++below;
        if (compare(item->at, heap.items[below]->at) <= 0)
            break;
        heap.items[slot] = heap.items[below];
        heap.items[slot]->slot = slot;
        slot = below;
    }
    heap.items[slot] = item;
    item->slot = slot;
}

// The caller has made room (heap_reserve).
void parallel_delete::heap_add(place_heap& heap, delete_placed* item)
{
    heap.items[heap.size] = item;
    heap_sift_up(heap, heap.size++);
}

void parallel_delete::heap_remove(place_heap& heap, delete_placed* item)
{
    unsigned slot = item->slot;
    delete_placed* last = heap.items[--heap.size];
    if (slot == heap.size)
        return;
    heap.items[slot] = last;
    last->slot = slot;
    heap_sift_up(heap, slot);
    heap_sift_down(heap, last->slot);
}

void parallel_delete::heap_moved_later(place_heap& heap, delete_placed* item)
{
    heap_sift_down(heap, item->slot);
}

void parallel_delete::heap_free(place_heap& heap)
{
    free(heap.items);
    heap = {};
}

// The stretch from mark on has been looked at: the frontier may move on.
void parallel_delete::looked_locked(delete_placed* mark)
{
    heap_remove(unlooked_, mark);
    pass_waiting_locked();
}

bool parallel_delete::passed_locked(place p) const
{
    return unlooked_.size == 0 || compare(p, unlooked_.items[0]->at) < 0;
}

// The first rank of node's listing that the frontier has not passed: the
// entries before it may go. AFTER_LISTING once it has passed node's removal
// too.
uint64_t parallel_delete::frontier_in_locked(const delete_node* node) const
{
    if (unlooked_.size == 0)
        return AFTER_LISTING;
    place frontier = unlooked_.items[0]->at;
    const delete_node* at_depth = frontier.node;
    uint64_t rank = frontier.at;
    for (; at_depth->depth > node->depth; at_depth = at_depth->parent)
        rank = at_depth->rank;
    if (at_depth == node)
        return rank;
    return compare(removal_of(node), frontier) < 0 ? AFTER_LISTING : 0;
}

// What the frontier has passed goes to the threads; what waited for it
// after the stop never runs.
void parallel_delete::pass_waiting_locked()
{
    while (waiting_.size > 0) {
        auto* w = reinterpret_cast<delete_waiting*>(waiting_.items[0]);
        if (!passed_locked(w->at.at))
            return;
        heap_remove(waiting_, &w->at);
        if (after_stop_locked(w->at.at)) {
            drop_waiting_locked(w);
            continue;
        }
        w->next = passed_;
        passed_ = w;
        wake_one_locked();
    }
}

// A directory's removal (or an unlistable one's, at its entry) that the
// frontier has not passed yet waits for it: `no` when it may go now,
// `stopped` when there is no memory to wait (the threads stop there).
parallel_delete::waits parallel_delete::wait_for_frontier(delete_node* node, place at, waiting_kind kind)
{
    {
        held_lock held(mutex_);
        if (passed_locked(at))
            return waits::no;
        auto* w = static_cast<delete_waiting*>(malloc(sizeof(delete_waiting)));
        if (w != nullptr && heap_reserve(waiting_, 1)) {
            *w = delete_waiting {};
            w->at.at = at;
            w->kind = kind;
            w->node = node;
            // The caller still holds the parent of a directory that cannot
            // be listed: the node lives on until it lets go (a reference of
            // its own), though the frontier may let the removal go at once.
            if (kind == waiting_kind::unlistable)
                ++node->refs;
            heap_add(waiting_, &w->at);
            return waits::yes;
        }
        free(w);
    }
    stop(at, node, nullptr, true, delete_report::left, ENOMEM);
    return waits::stopped;
}

// The rest of a read, whose entries have been looked at, waits for the
// frontier: in a copy of its own while it is the job's buffer. `stopped`
// when there is no room to keep it.
parallel_delete::waits parallel_delete::wait_with_entries_locked(delete_waiting* w)
{
    if (!heap_reserve(waiting_, 1))
        return waits::stopped;
    if (w->bytes == 0) {
        size_t bytes = static_cast<size_t>(w->length - w->offset);
        if (waiting_bytes_ + bytes > WAITING_MEMORY)
            return waits::stopped;
        auto* copy = static_cast<delete_waiting*>(malloc(sizeof(delete_waiting) + bytes));
        if (copy == nullptr)
            return waits::stopped;
        *copy = *w;
        char* kept = reinterpret_cast<char*>(copy + 1);
        memcpy(kept, w->listing + w->offset, bytes);
        copy->listing = kept;
        copy->length = static_cast<ssize_t>(bytes);
        copy->offset = 0;
        copy->bytes = bytes;
        waiting_bytes_ += bytes;
        // The copy holds the directory, as the job that made it does until it
        // has let go of its descriptor.
        ++copy->node->refs;
        w = copy;
    }
    heap_add(waiting_, &w->at);
    return waits::yes;
}

// The next entry of w that its look marked for deletion, w's offset and
// rank at it; *after is where the entry ends. nullptr after the last.
static const dirent64* next_marked(delete_waiting* w, ssize_t* after)
{
    for (;;) {
        *after = w->offset;
        const dirent64* entry = next_listed(w->listing, w->length, after);
        if (entry == nullptr || entry->d_type == LOOKED_FILE)
            return entry;
        w->offset = *after;
        ++w->rank;
    }
}

// Deletes w's marked entries through fd, which the job holds, as far as the
// frontier has passed them; what it has not passed waits for it.
parallel_delete::looked_end parallel_delete::delete_looked(delete_waiting* w, int fd, uint64_t* removed)
{
    uint64_t passed = 0; // ranks of w's node the frontier was last seen past
    ssize_t after;
    for (const dirent64* entry; (entry = next_marked(w, &after)) != nullptr; ++w->rank, w->offset = after) {
        place here { w->node, w->rank };
        if (w->rank >= passed) {
            held_lock held(mutex_);
            passed = frontier_in_locked(w->node);
            if (w->rank >= passed) {
                w->at.at = here;
                if (wait_with_entries_locked(w) == waits::yes)
                    return looked_end::waits;
                held.let_go();
                stop(here, w->node, entry->d_name, false, delete_report::left, ENOMEM);
                return looked_end::stopped;
            }
        }
        if (after_stop(here))
            return looked_end::stopped;
        if (remove(fd, entry->d_name, 0) != 0) {
            stop(here, w->node, entry->d_name, false, delete_report::failed, errno);
            return looked_end::stopped;
        }
        if (++*removed == REMOVED_BATCH) {
            files_removed_.fetch_add(*removed, std::memory_order_relaxed);
            *removed = 0;
        }
    }
    return looked_end::all;
}

// One that waits after the stop: it never runs.
void parallel_delete::drop_waiting_locked(delete_waiting* w)
{
    waiting_bytes_ -= w->bytes;
    free(w);
}

// At the end of a run: what still waits is after the stop.
void parallel_delete::end_waiting()
{
    held_lock held(mutex_);
    while (waiting_.size > 0) {
        auto* w = reinterpret_cast<delete_waiting*>(waiting_.items[0]);
        heap_remove(waiting_, &w->at);
        drop_waiting_locked(w);
    }
    while (delete_waiting* w = passed_) {
        passed_ = w->next;
        drop_waiting_locked(w);
    }
    heap_free(waiting_);
    heap_free(unlooked_);
    reads_looking_ = 0;
}

// A job the frontier has let go: the rest of a read deleted, a directory
// removed, or one that cannot be listed removed all the same.
parallel_delete::job_end parallel_delete::run_passed(delete_waiting* w)
{
    delete_node* node = w->node;
    if (w->kind == waiting_kind::removal) {
        free(w);
        return complete(node, job_room::may_open);
    }
    directory_handle* where = w->kind == waiting_kind::entries ? &node->handle : &node->parent->handle;
    {
        // This job's own reference, while it holds the directory: once w
        // waits again, another thread may take it and end it.
        held_lock held(mutex_);
        ++node->refs;
    }
    int fd;
    int error = cache_.hold(where, &fd);
    if (error == EAGAIN) {
        held_lock held(mutex_);
        --node->refs; // w's own is left
        w->next = passed_;
        passed_ = w;
        return job_end::went_back;
    }
    if (w->kind == waiting_kind::unlistable) {
        free(w);
        {
            held_lock held(mutex_);
            --node->refs; // w's own: remove_unlistable ends the node's
        }
        if (error == 0)
            return remove_unlistable(node, fd);
        stop(entry_of(node), node, nullptr, true, delete_report::left, error);
        held_lock held(mutex_);
        end_job_locked(node);
        return job_end::done;
    }
    uint64_t removed = 0;
    looked_end end = looked_end::stopped;
    if (error == 0) {
        end = delete_looked(w, fd, &removed);
        cache_.release(where);
    } else {
        ssize_t after;
        const dirent64* entry = next_marked(w, &after);
        stop({ node, w->rank }, node, entry->d_name, false, delete_report::left, error);
    }
    if (removed > 0)
        files_removed_.fetch_add(removed, std::memory_order_relaxed);
    delete_node* emptied;
    {
        held_lock held(mutex_);
        if (end != looked_end::waits) {
            drop_waiting_locked(w);
            --node->refs; // w's own; this job's is the last to go
        }
        emptied = end_job_locked(node);
    }
    return complete(emptied, job_room::may_open);
}

} // namespace engine
