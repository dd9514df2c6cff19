// The parallel deletion's workers: the jobs that open a directory and read
// on in its listing, deleting what it holds and finding its subdirectories,
// and the run that hands a directory to them.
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
        if (error != EAGAIN && error != EMFILE && error != ENFILE)
            return remove_unlistable(node, parent_fd);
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
    end_job_locked(node);
    return job_end::done;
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
        if (remove(parent_fd, node->name, AT_REMOVEDIR) == 0)
            removed = true;
        else
            stop(entry_of(node), node, nullptr, true, delete_report::failed, errno);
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

parallel_delete::job_end parallel_delete::read_on(delete_node* node, char* buffer)
{
    // Its listing is pinned, so its descriptor is open: holding it opens
    // nothing.
    int fd;
    int error = cache_.hold(&node->handle, &fd);
    if (error == 0)
        return read_chunk(node, fd, buffer, job_room::reads_only);
    stop(next_read_of(node), node, nullptr, true, delete_report::left, error);
    held_lock held(mutex_);
    end_job_locked(node);
    return job_end::done;
}

// One read of node's listing, through fd, which the job holds: the rest of
// the listing handed on as a job of its own, what is not a directory
// deleted, the subdirectories made nodes.
parallel_delete::job_end parallel_delete::read_chunk(delete_node* node, int fd, char* buffer, job_room room)
{
    listing_end end;
    ssize_t length = read_listing(fd, buffer, DELETE_CHUNK, &end);
    if (length <= 0) {
        // The end of the listing, or a listing that cannot be read further,
        // which ends there as the platform's own does: the removal of the
        // directory then fails if anything is left in it.
        cache_.release(&node->handle, true);
        delete_node* emptied;
        {
            held_lock held(mutex_);
            emptied = end_job_locked(node); // its listing has ended
        }
        return complete(emptied, room);
    }
    bool ended = end != listing_end::more;
    // The rest of the listing goes to the other threads now, or, where one
    // thread deletes in a directory at a time, once this read's entries are
    // gone.
    bool hand_on_now = !ended && removers_ == in_one_directory::many_threads;
    uint64_t chunk;
    {
        held_lock held(mutex_);
        // The reads of one listing follow one another: the next is handed
        // on only below.
        chunk = node->reads++;
        // This read's entries hold the directory too; the listing's own
        // reference goes on with the rest of it.
        ++node->refs;
        if (ended) {
            cache_.unpin(&node->handle);
            --node->refs; // the listing's own: it has ended
        } else if (hand_on_now) {
            hand_on_listing_locked(node);
        }
    }

    delete_node* children = nullptr;
    uint64_t removed = 0;
    delete_entries(node, chunk, fd, buffer, length, &children, &removed);
    // What is left of the read's count, for the progress line.
    if (removed > 0)
        files_removed_.fetch_add(removed, std::memory_order_relaxed);
    cache_.release(&node->handle);
    delete_node* emptied;
    {
        held_lock held(mutex_);
        adopt_children_locked(node, children);
        if (!ended && !hand_on_now)
            hand_on_listing_locked(node);
        emptied = end_job_locked(node);
    }
    return complete(emptied, room);
}

// The entries of one read, the read `chunk` of node's listing: what is not
// a directory looked at once more and deleted (counted in *removed, which
// goes into the shared count every REMOVED_BATCH files), the subdirectories
// made nodes (on *children). False once an entry comes after the stop.
bool parallel_delete::delete_entries(delete_node* node, uint64_t chunk, int fd, const char* buffer,
    ssize_t length, delete_node** children, uint64_t* removed)
{
    ssize_t at = 0;
    uint64_t rank = chunk * ENTRY_RANKS;
    for (; const dirent64* entry = next_listed(buffer, length, &at); ++rank) {
        place here { node, rank };
        if (after_stop(here))
            return false;
        const char* name = entry->d_name;
        listing::listed_entry listed = listing::read_listed_entry(fd, entry);
        if (listed.kind == listing::entry_kind::gone)
            continue; // gone since it was listed
        if (listed.kind == listing::entry_kind::unknown) {
            stop(here, node, name, false, delete_report::left, listed.error);
            return false;
        }
        if (listed.kind == listing::entry_kind::file) {
            if (listing::is_read_only(listed) && limits_.read_only == read_only_files::asked_about) {
                stop(here, node, name, false, delete_report::left, 0);
                return false;
            }
            if (after_stop(here))
                return false;
            if (remove(fd, name, 0) != 0) {
                stop(here, node, name, false, delete_report::failed, errno);
                return false;
            }
            if (++*removed == REMOVED_BATCH) {
                files_removed_.fetch_add(*removed, std::memory_order_relaxed);
                *removed = 0;
            }
            continue;
        }
        unsigned name_length = static_cast<unsigned>(strlen(name));
        if (!walks_into(limits_, prunall::pattern_below(node->pattern_length, name_length), node->depth + 1)
            || node->depth + 2 >= PLACE_DEPTH) {
            stop(here, node, name, true, delete_report::left, 0);
            return false;
        }
        delete_node* child = make_node(pool_, node, name, name_length);
        if (child == nullptr) {
            stop(here, node, name, true, delete_report::left, ENOMEM);
            return false;
        }
        child->listed_ino = entry->d_ino;
        child->rank = rank;
        child->refs = 1;
        child->stack_next = *children;
        *children = child;
    }
    return true;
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
            delete_node* node = take_job_locked(starved, &room, role);
            if (node == nullptr) {
                if (role == thread_role::caller) {
                    held.let_go();
                    tell_progress();
                    held.take_again();
                }
                continue;
            }
            node->stack_next = nullptr;
            ++running_;
            held.let_go();
            starved = run_job(node, buffer, room) == job_end::went_back;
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
