// The parallel deletion's bookkeeping: its nodes, the stack of pending
// directories, the jobs the threads take, and the removal of each
// directory once everything in it is gone.
#include "deadline.h"
#include "delete_node.h"
#include "held_lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace engine {

delete_node* make_node(node_pool& pool, delete_node* parent, const char* name, unsigned length)
{
    // A name longer than any node keeps is left to the sequential walk, as
    // a directory with no node to be had is.
    if (length > NODE_NAME_MAX)
        return nullptr;
    auto* node = make_named_node<delete_node>(pool, pool_lock::taken_here, name, length);
    if (node == nullptr)
        return nullptr;
    node->handle.parent = parent != nullptr ? &parent->handle : nullptr;
    node->handle.name = node->name;
    node->parent = parent;
    if (parent != nullptr) {
        node->depth = parent->depth + 1;
        node->pattern_length = prunall::pattern_below(parent->pattern_length, length);
    }
    return node;
}

int parallel_delete::remove(int dirfd, const char* name, int flags)
{
    int result = hooks_ != nullptr && hooks_->unlink != nullptr
        ? hooks_->unlink(hooks_->context, dirfd, name, flags)
        : unlinkat(dirfd, name, flags);
    if (result == 0 && flags == AT_REMOVEDIR)
        directories_removed_.fetch_add(1, std::memory_order_relaxed);
    return result;
}

bool parallel_delete::is_working_directory(int parent_fd, const char* name, uint64_t ino)
{
    if (!working_on_mount_ || ino != working_ino_)
        return false;
    struct stat st;
    return fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == working_ino_
        && static_cast<uint64_t>(st.st_dev) == working_dev_;
}

// A job has been added: a thread that waits for one takes it.
void parallel_delete::wake_one_locked()
{
    if (idle_ > 0)
        pthread_cond_signal(&work_);
}

void parallel_delete::push_locked(delete_node* node)
{
    node->stack_next = stack_;
    stack_ = node;
    wake_one_locked();
}

void parallel_delete::push_listing_locked(delete_node* node)
{
    node->stack_next = listings_;
    listings_ = node;
    wake_one_locked();
}

// The rest of a listing, for any thread to read on, unless very many
// directories are waiting already: then it waits until they are fewer, so
// that a huge directory is not held in memory whole.
void parallel_delete::hand_on_listing_locked(delete_node* node)
{
    if (after_stop_locked(next_read_of(node))) {
        drop_locked(node);
        return;
    }
    if (nodes_ < MANY_DIRECTORIES) {
        push_listing_locked(node);
    } else {
        node->stack_next = paused_;
        paused_ = node;
    }
}

// A job after the stop, never to run: a listing's descriptor no longer holds
// a position anyone will read from, so it may be closed for room (its
// directory may still be opened again, for what lies before the stop below
// it).
void parallel_delete::drop_locked(delete_node* node)
{
    if (node->stage == delete_node::listing)
        cache_.unpin(&node->handle);
}

// A job that could not have a descriptor for now goes back, its listing's
// reference with it.
void parallel_delete::requeue(delete_node* node)
{
    held_lock held(mutex_);
    if (!after_stop_locked(job_place(node)))
        push_locked(node);
}

// A listing to read on: one that waits to be read on, or else one paused
// while very many directories were known.
delete_node* parallel_delete::take_listing_locked()
{
    delete_node** from = listings_ != nullptr ? &listings_ : &paused_;
    delete_node* node = *from;
    if (node != nullptr)
        *from = node->stack_next;
    return node;
}

// The caller's thread waits no longer than the progress line may stand
// still; the workers wait for what they wait for.
void parallel_delete::wait_locked(pthread_cond_t* cond, thread_role role)
{
    if (role == thread_role::worker || progress_.removed == nullptr) {
        pthread_cond_wait(cond, &mutex_);
        return;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec until = later_by(now, PROGRESS_INTERVAL_MS);
    pthread_cond_clockwait(cond, &mutex_, CLOCK_MONOTONIC, &until);
}

// The next job for a thread, with the lock held; nullptr after a wait. A
// listing to read on comes first, then a directory to open or to remove,
// as the descriptor cache admits it (see directory_handles.h), then a
// paused listing when nothing else is left. After a job that went back for
// want of a descriptor (`starved`), a paused listing comes before anything
// that would need one. After a stop, a job that comes after it is dropped,
// and once nothing before it is left or running, the run has ended.
delete_node* parallel_delete::take_job_locked(
    bool starved, job_room* room, thread_role role, delete_waiting** passed)
{
    *room = job_room::reads_only;
    delete_node* node = next_job_locked(starved, passed);
    if (node == nullptr) {
        if (stopping_.load() && running_ == 0) {
            ended_ = true;
            pthread_cond_broadcast(&work_);
            pthread_cond_broadcast(&room_);
            return nullptr;
        }
        ++idle_;
        wait_locked(&work_, role);
        --idle_;
        return nullptr;
    }
    if (*passed == nullptr && !opens_descriptors(node))
        return node;
    if (!cache_.admit(admission::when_room)) {
        // No room for a job that opens: read on in a listing instead, which
        // frees a descriptor once it ends, or wait for a job that runs to
        // end; with nothing running, nothing will come back, and the job
        // runs all the same to meet the process's own limit.
        delete_node* listing = take_listing_locked();
        if (listing != nullptr || running_ > 0)
            put_back_locked(node, passed);
        if (listing != nullptr)
            return listing;
        if (running_ > 0) {
            ++waiting_for_room_;
            wait_locked(&room_, role);
            --waiting_for_room_;
            return nullptr;
        }
        cache_.admit(admission::regardless);
    }
    *room = job_room::may_open;
    return node;
}

// The job that comes next, in take_job_locked's order, with what the
// frontier let go (in *passed) first unless the last job found no
// descriptor; nullptr when there is none before the stop.
delete_node* parallel_delete::next_job_locked(bool starved, delete_waiting** passed)
{
    *passed = nullptr;
    for (;;) {
        if (!starved && take_passed_locked(passed))
            return (*passed)->node;
        delete_node* node = listings_ != nullptr || starved ? take_listing_locked() : nullptr;
        if (node == nullptr && (node = stack_) != nullptr)
            stack_ = node->stack_next;
        if (node == nullptr && take_passed_locked(passed))
            return (*passed)->node;
        // A paused listing only when nothing that runs may let what waits
        // for the frontier go, which would take directories off the count.
        if (node == nullptr && (listings_ != nullptr || waiting_.size == 0 || running_ == 0))
            node = take_listing_locked();
        if (node == nullptr || !after_stop_locked(job_place(node)))
            return node;
        drop_locked(node);
    }
}

bool parallel_delete::take_passed_locked(delete_waiting** passed)
{
    if ((*passed = passed_) != nullptr)
        passed_ = (*passed)->next;
    return *passed != nullptr;
}

// A job that found no room goes back where it was taken from.
void parallel_delete::put_back_locked(delete_node* node, delete_waiting** passed)
{
    if (*passed != nullptr) {
        (*passed)->next = passed_;
        passed_ = *passed;
        *passed = nullptr;
        return;
    }
    node->stack_next = stack_;
    stack_ = node;
}

void parallel_delete::free_locked(delete_node* node)
{
    unlink_alive(all_, node);
    --nodes_;
    free_named_node(pool_, pool_lock::taken_here, node);
    if (paused_ != nullptr && nodes_ < MANY_DIRECTORIES / 2) {
        while (delete_node* listing = paused_) {
            paused_ = listing->stack_next;
            push_listing_locked(listing);
        }
    }
}

// One job ended: gives the node back when that was its last reference.
delete_node* parallel_delete::end_job_locked(delete_node* node)
{
    return --node->refs == 0 ? node : nullptr;
}

// The subdirectories one read found: alive, each holding its parent, their
// listings not read yet in the frontier's heap (which has room for them,
// see read_chunk), and on the stack for their first reads.
void parallel_delete::adopt_children_locked(delete_node* node, delete_node* children)
{
    while (delete_node* child = children) {
        children = child->stack_next;
        if (after_stop_locked(entry_of(child))) {
            free_named_node(pool_, pool_lock::taken_here, child);
            continue;
        }
        child->unread.at = next_read_of(child);
        heap_add(unlooked_, &child->unread);
        link_alive(all_, child);
        ++node->refs;
        if (++nodes_ > peak_nodes_)
            peak_nodes_ = nodes_;
        push_locked(child);
    }
}

// A directory that cannot be listed is removed all the same, as the
// sequential walk tries to: an empty one goes. The caller holds its parent,
// which is let go of here.
parallel_delete::job_end parallel_delete::remove_unlistable(delete_node* node, int parent_fd)
{
    bool removed = false;
    if (is_working_directory(parent_fd, node->name, node->listed_ino)) {
        stop(entry_of(node), node, nullptr, true, delete_report::left, EBUSY);
    } else if (!after_stop(entry_of(node))) {
        switch (wait_for_frontier(node, entry_of(node), waiting_kind::unlistable)) {
        case waits::yes: {
            cache_.release(&node->parent->handle);
            delete_node* emptied;
            {
                held_lock held(mutex_);
                emptied = end_job_locked(node); // the reference kept for the hold
            }
            // The removal ran meanwhile, and the node is this job's to end.
            if (emptied != nullptr && emptied->removed)
                return complete(emptied, job_room::may_open);
            return job_end::done;
        }
        case waits::stopped:
            break;
        case waits::no:
            if (remove(parent_fd, node->name, AT_REMOVEDIR) == 0)
                removed = true;
            else
                stop(entry_of(node), node, nullptr, true, delete_report::failed, errno);
            break;
        }
    }
    cache_.release(&node->parent->handle);
    delete_node* emptied;
    {
        held_lock held(mutex_);
        node->removed = removed;
        emptied = end_job_locked(node); // its listing, never to be read
    }
    if (!removed)
        return job_end::done;
    return complete(emptied, job_room::may_open);
}

parallel_delete::job_end parallel_delete::remove_emptied(delete_node* node)
{
    return complete(node, job_room::may_open);
}

// An emptied directory: removed from its parent, which may be empty then.
// A job that may not open descriptors leaves the removal to a job of its
// own.
parallel_delete::job_end parallel_delete::complete(delete_node* node, job_room room)
{
    while (node != nullptr) {
        if (node == root_) {
            held_lock held(mutex_);
            finished_ = true;
            pthread_cond_broadcast(&work_);
            pthread_cond_broadcast(&room_);
            return job_end::done;
        }
        delete_node* parent = node->parent;
        if (!node->removed) {
            if (after_stop(removal_of(node)))
                return job_end::done;
            // Not before everything ahead of it has been looked at.
            if (wait_for_frontier(node, removal_of(node), waiting_kind::removal) != waits::no)
                return job_end::done;
            if (room == job_room::reads_only) {
                held_lock held(mutex_);
                node->stage = delete_node::emptied;
                push_locked(node);
                return job_end::done;
            }
            switch (remove_from_parent(node)) {
            case removal::removed:
                break;
            case removal::no_descriptor_now:
                node->stage = delete_node::emptied;
                requeue(node);
                return job_end::went_back;
            case removal::stopped:
                return job_end::done;
            }
        }
        cache_.retire(&node->handle);
        held_lock held(mutex_);
        free_locked(node);
        node = end_job_locked(parent);
    }
    return job_end::done;
}

// The removal of an emptied directory from its parent: the way back up,
// through the emptied directory itself when the parent's descriptor was
// closed for the budget.
parallel_delete::removal parallel_delete::remove_from_parent(delete_node* node)
{
    delete_node* parent = node->parent;
    int parent_fd;
    int error = cache_.hold_parent(&node->handle, &parent_fd);
    if (error == EAGAIN)
        return removal::no_descriptor_now;
    cache_.retire(&node->handle);
    if (error != 0) {
        stop(removal_of(node), node, nullptr, true, delete_report::left, error);
        return removal::stopped;
    }
    if (is_working_directory(parent_fd, node->name, node->handle.ino)) {
        cache_.release(&parent->handle);
        stop(removal_of(node), node, nullptr, true, delete_report::left, EBUSY);
        return removal::stopped;
    }
    if (after_stop(removal_of(node))) {
        cache_.release(&parent->handle);
        return removal::stopped;
    }
    int result = remove(parent_fd, node->name, AT_REMOVEDIR);
    error = errno;
    cache_.release(&parent->handle);
    if (result != 0) {
        stop(removal_of(node), node, nullptr, true, delete_report::failed, error);
        return removal::stopped;
    }
    return removal::removed;
}

} // namespace engine
