// The parallel deletion's workers: the jobs that open a directory, the
// threads that take the jobs, and the run that hands a directory to them.
#include "delete_node.h"
#include "held_lock.h"
#include "listed_entry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

parallel_delete::job_end parallel_delete::run_job(delete_node* node, char* buffer, job_room room)
{
    switch (node->stage) {
    case delete_node::unopened:
        return first_read(node, buffer);
    case delete_node::listing:
        return read_on(node, buffer);
    case delete_node::emptied:
        break;
    }
    (void)room; // a removal is always admitted: it opens the parent
    return remove_emptied(node);
}

// The first read of a directory, opened from its parent, which is held for
// the while.
parallel_delete::job_end parallel_delete::first_read(delete_node* node, char* buffer)
{
    delete_node* parent = node->parent;
    int parent_fd;
    int error = cache_.hold(&parent->handle, &parent_fd);
    if (error == 0) {
        error = cache_.open_first(&parent->handle, &node->handle);
        if (error == 0) {
            cache_.release(&parent->handle);
            node->stage = delete_node::listing;
            return read_chunk(node, node->handle.fd, buffer, job_room::may_open);
        }
        if (error != EAGAIN && error != EMFILE && error != ENFILE) {
            {
                held_lock held(mutex_);
                looked_locked(&node->unread); // it has nothing to be read
            }
            return remove_unlistable(node, parent_fd);
        }
        cache_.release(&parent->handle);
    }
    if (error == EAGAIN) {
        requeue(node);
        return job_end::went_back;
    }
    // No descriptor to be had from anyone, or the way to it is gone: the
    // walk goes on from here itself.
    stop(entry_of(node), node, nullptr, true, delete_report::left, error);
    held_lock held(mutex_);
    looked_locked(&node->unread);
    end_job_locked(node);
    return job_end::done;
}

void parallel_delete::work(void* deletion)
{
    auto* self = static_cast<parallel_delete*>(deletion);
    if (self->places_.fetch_sub(1) > 0)
        self->serve(thread_role::worker);
}

void parallel_delete::serve(thread_role role)
{
    char* buffer = static_cast<char*>(malloc(DELETE_CHUNK));
    if (buffer == nullptr)
        return; // the others go on without this thread
    bool starved = false;
    {
        held_lock held(mutex_);
        while (!finished_ && !ended_) {
            job_room room;
            delete_waiting* passed;
            delete_node* node = take_job_locked(starved, &room, role, &passed);
            if (node == nullptr) {
                if (role == thread_role::caller) {
                    held.let_go();
                    tell_progress();
                    held.take_again();
                }
                continue;
            }
            if (passed == nullptr)
                node->stack_next = nullptr;
            ++running_;
            held.let_go();
            job_end end = passed != nullptr ? run_passed(passed) : run_job(node, buffer, room);
            starved = end == job_end::went_back;
            if (role == thread_role::caller)
                tell_progress();
            held.take_again();
            --running_;
            cache_.job_ended(room, &room_, waiting_for_room_, running_);
            // After a stop, the last job to end may leave nothing to do: the
            // threads waiting for work see that the run has ended.
            if (stopping_.load() && running_ == 0 && idle_ > 0)
                pthread_cond_broadcast(&work_);
        }
    }
    free(buffer);
}

bool parallel_delete::run(worker_pool& pool, int root_fd, const walk_limits& limits, delete_report* report,
    const delete_options& options)
{
    *report = delete_report {};
    report_ = report;
    hooks_ = options.hooks;
    removers_ = options.removers;
    progress_ = options.progress;
    limits_ = limits;
    finished_ = false;
    ended_ = false;
    stop_length_ = 0;
    stopping_.store(false);
    reported_.store(false);
    files_removed_.store(0);
    directories_removed_.store(0);
    places_.store(
        options.threads == 0 ? static_cast<int>(pool.workers()) : static_cast<int>(options.threads) - 1);
    all_ = listings_ = stack_ = paused_ = nullptr;
    idle_ = running_ = waiting_for_room_ = 0;
    nodes_ = peak_nodes_ = 0;
    // A root beyond the limits is the walk's own to meet (error 0).
    int error = limits.max_depth == 0 ? 0 : start_root(root_fd, options);
    if (limits.max_depth == 0 || error != 0) {
        // The root's mark goes with it: the next run's frontier starts
        // anew.
        end_waiting();
        report->kind = delete_report::left;
        report->error = error;
        return false;
    }
    note_working_directory();
    listings_ = root_;
    if (pool.workers() > 0)
        pool.begin(work, this);
    serve(thread_role::caller);
    if (pool.workers() > 0)
        pool.wait();
    tell_progress();
    end_waiting();

    bool complete = finished_ && !reported_.load();
    cache_.stop();
    retire_alive(cache_, all_, root_);
    pool_.reset();
    root_ = nullptr;
    listings_ = stack_ = paused_ = nullptr;
    report_ = nullptr;
    return complete;
}

void parallel_delete::tell_progress()
{
    if (progress_.removed != nullptr)
        progress_.removed(progress_.context, files_removed_.load(std::memory_order_relaxed));
}

// The root's node, whose listing is the first job, and the cache started
// on a descriptor of its own: 0, or an errno.
int parallel_delete::start_root(int root_fd, const delete_options& options)
{
    root_ = make_node(pool_, nullptr, "", 0);
    if (root_ == nullptr)
        return ENOMEM;
    root_->pattern_length = limits_.pattern_length;
    root_->stage = delete_node::listing;
    root_->refs = 1;
    if (!heap_reserve(unlooked_, 1)) {
        pool_.reset();
        root_ = nullptr;
        return ENOMEM;
    }
    root_->unread.at = next_read_of(root_);
    heap_add(unlooked_, &root_->unread);
    int error = cache_.start(
        root_fd, &root_->handle, descriptor_cache::budget_for(options.descriptors), options.how);
    if (error != 0) {
        pool_.reset();
        root_ = nullptr;
        return error;
    }
    all_ = root_;
    nodes_ = peak_nodes_ = 1;
    return 0;
}

// The working directory, which is never removed: a candidate only on the
// root's mount, and then checked by device and inode.
void parallel_delete::note_working_directory()
{
    working_on_mount_ = false;
    int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here < 0)
        return;
    uint64_t mount;
    uint64_t ino;
    struct stat st;
    if (identify(here, &mount, &ino) == 0 && mount == cache_.mount() && fstat(here, &st) == 0) {
        working_on_mount_ = true;
        working_ino_ = st.st_ino;
        working_dev_ = static_cast<uint64_t>(st.st_dev);
    }
    close(here);
}

} // namespace engine
