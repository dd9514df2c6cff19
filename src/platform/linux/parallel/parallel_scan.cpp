// The parallel scan's workers: the jobs they take, and the reads of a
// listing that count what it holds into its directory's summary.
#include "parallel_scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "engine_memory.h"
#include "held_lock.h"
#include "listed_entry.h"
#include "scan_node.h"

namespace engine {

// --- Jobs --------------------------------------------------------------------

// The first job in depth-first order that the memory allows. For the
// consumer, which wants `wanted`, that is the rest of the listing of a
// directory it is inside (so that listing ends, and its descriptor is
// closed, before the walk goes deep below it), or `wanted` itself, or, when
// someone already does that, the next job it will need. Beyond what the
// memory allows the consumer takes only `wanted`: the listings above it stay
// open, one descriptor for each level, as the sequential walk keeps them.
scan_node* parallel_scan::choose_job_locked(scan_node* wanted) const
{
    bool queued = wanted != nullptr && wanted->heap_index >= 0;
    scan_node* chosen = queued && memory_ >= options_.memory ? wanted : workable_locked();
    return chosen == nullptr && queued ? wanted : chosen;
}

void parallel_scan::take_locked(scan_node* node)
{
    heap_remove_locked(node);
    ++node->running;
    ++node->refs;
}

// A job for a thread, with the lock held: a first read as the descriptor
// cache admits it (see directory_handles.h), else the rest of a listing
// already open, which needs no descriptor and, read to its end, frees one.
// After a job that went back for want of a descriptor (`starved`) such a
// listing comes first. With no room and no open listing the caller waits
// for a running job to end; with nothing running, nothing will come back,
// and the first read runs all the same to meet the process's own limit.
parallel_scan::take parallel_scan::take_job_locked(
    scan_node* wanted, bool starved, scan_node** job, job_room* room)
{
    *room = job_room::reads_only;
    if (starved && take_open_job_locked(job))
        return take::job;
    scan_node* chosen = choose_job_locked(wanted);
    if (chosen == nullptr)
        return take::nothing;
    if (chosen->state != scan_node::waiting || cache_.admit(admission::when_room)) {
        if (chosen->state == scan_node::waiting)
            *room = job_room::may_open;
        take_locked(chosen);
        *job = chosen;
        return take::job;
    }
    if (take_open_job_locked(job))
        return take::job;
    if (running_jobs_ > 0)
        return take::no_room;
    cache_.admit(admission::regardless);
    *room = job_room::may_open;
    take_locked(chosen);
    *job = chosen;
    return take::job;
}

bool parallel_scan::take_open_job_locked(scan_node** job)
{
    if (later_reads_.size == 0)
        return false;
    scan_node* taken = later_reads_.items[0];
    take_locked(taken);
    *job = taken;
    return true;
}

// A job has ended: what it was admitted with goes back, and threads that
// found no room, the consumer among them, may find it now.
void parallel_scan::job_ended_locked(job_room room)
{
    --running_jobs_;
    cache_.job_ended(room, &room_, waiting_for_room_, running_jobs_);
    if (consumer_waiting_)
        pthread_cond_broadcast(&progress_);
}

// The consumer, should it wait for what the job handed in, is woken as the
// job ends (job_ended_locked): every job ends there.
void parallel_scan::end_job_locked(scan_node* node)
{
    --node->running;
    maybe_retire_locked(node);
    drop_locked(node);
}

// A job that could not have a descriptor for now goes back, for whichever
// thread comes next.
void parallel_scan::requeue_locked(scan_node* node)
{
    if (!stopping_ && !node->done) {
        heap_push_locked(node);
        if (idle_workers_ > 0)
            pthread_cond_signal(&work_);
    }
    end_job_locked(node);
}

// Sums of sizes stop at the largest number rather than wrap: the core shows
// any total of 2^64 bytes or more as that number, as it does a sum of its own.
static uint64_t add_bytes(uint64_t sum, uint64_t more)
{
    return sum > UINT64_MAX - more ? UINT64_MAX : sum + more;
}

void parallel_scan::commit_locked(scan_node* node, const found* found, unsigned count, const tally& t)
{
    node->files += t.files;
    node->bytes = add_bytes(node->bytes, t.bytes);
    node->read_only += t.read_only;
    if (t.problem)
        node->problem = true;
    unsigned queued = 0;
    for (unsigned i = 0; i < count && !node->done && !stopping_; ++i) {
        scan_node* child = make_child_locked(node, found[i].name, found[i].length);
        child->sequence = node->next_sequence++;
        child->place = place_below(node->place, child->name, child->name_length);
        child->depth = node->depth + 1;
        child->pattern_length = prunall::pattern_below(node->pattern_length, child->name_length);
        child->refs = 1;
        child->prev_sibling = node->last_child;
        if (node->last_child != nullptr)
            node->last_child->next_sibling = child;
        else
            node->first_child = child;
        node->last_child = child;
        if (node->give_tail != nullptr)
            node->give_tail->give_next = child;
        else
            node->give_head = child;
        node->give_tail = child;
        link_alive(all_, child);
        ++node->refs;
        memory_ += node_memory(child);
        // The walk counts a subdirectory whose pattern would not fit without
        // walking it, and cannot list one deeper than its levels go.
        if (!walks_into(limits_, child->pattern_length, child->depth)) {
            child->state = scan_node::not_walked;
            node->problem = true;
        } else {
            child->state = scan_node::waiting;
            ++node->unopened;
            heap_push_locked(child);
            ++queued;
        }
    }
    if (memory_ > peak_memory_)
        peak_memory_ = memory_;
    for (unsigned i = 0; i < queued && i < idle_workers_; ++i)
        pthread_cond_signal(&work_);
    end_job_locked(node);
}

// A directory's first read has opened it (or found it cannot be opened):
// its parent need not stay open for it any longer.
void parallel_scan::opened_locked(scan_node* node, int state)
{
    node->state = static_cast<scan_node::state_t>(state);
    --node->parent->unopened;
    maybe_retire_locked(node->parent);
}

// The descriptor a job reads through: a first read opens the directory
// from its parent, a later one holds the listing's own. 0, or an errno.
int parallel_scan::open_for(scan_node* node, read_kind kind, int* fd)
{
    if (kind == read_kind::later)
        return cache_.hold(&node->handle, fd);
    int error = cache_.open_child(&node->parent->handle, &node->handle);
    *fd = node->handle.fd;
    return error;
}

// A job that got no descriptor: it goes back when there may be one later
// (true), else its directory cannot be listed (a first read) or its listing
// ends here, short, as it could not be opened again as the directory it
// was; the deletion must walk either itself.
bool parallel_scan::no_descriptor(scan_node* node, read_kind kind, int error)
{
    held_lock held(mutex_);
    bool again = error == EAGAIN;
    if (again) {
        requeue_locked(node);
    } else {
        if (kind == read_kind::first) {
            node->error = error;
            opened_locked(node, scan_node::unlistable);
        } else {
            node->state = scan_node::ended;
            node->problem = true;
        }
        end_job_locked(node);
    }
    return again;
}

// A read that gave nothing: the listing has ended, or broke off (`broken`,
// an errno), which ends it as its end does.
void parallel_scan::nothing_read(scan_node* node, read_kind kind, int broken)
{
    cache_.release(&node->handle, true);
    held_lock held(mutex_);
    node->error = broken;
    if (kind == read_kind::first)
        opened_locked(node, scan_node::ended);
    else
        node->state = scan_node::ended;
    if (broken != 0)
        node->problem = true;
    end_job_locked(node);
}

// The rest of the listing is another job, for any thread, while this one
// looks at what it has read; this read is a later one from now on.
void parallel_scan::hand_on_the_rest(scan_node* node, read_kind* kind)
{
    held_lock held(mutex_);
    if (*kind == read_kind::first)
        opened_locked(node, scan_node::open);
    *kind = read_kind::later;
    if (!stopping_ && !node->done) {
        heap_push_locked(node);
        if (idle_workers_ > 0)
            pthread_cond_signal(&work_);
    }
}

// Looks at the entries of one read: the subdirectories go into
// subdirectories (their count is given back), everything else is counted
// into *t.
unsigned parallel_scan::count_entries(
    int fd, const char* buffer, ssize_t length, read_only_files read_only, tally* t, found* subdirectories)
{
    unsigned count = 0;
    ssize_t at = 0;
    while (const dirent64* entry = next_listed(buffer, length, &at)) {
        const char* name = entry->d_name;
        listing::listed_entry listed = listing::read_listed_entry(fd, entry);
        switch (listed.kind) {
        case listing::entry_kind::gone:
            continue; // gone since it was listed
        case listing::entry_kind::directory:
            subdirectories[count++] = { name, static_cast<unsigned>(strlen(name)) };
            continue;
        case listing::entry_kind::file:
            ++t->files;
            t->bytes = add_bytes(t->bytes, listed.size);
            if (listing::is_read_only(listed)) {
                ++t->read_only;
                if (read_only == read_only_files::asked_about)
                    t->problem = true;
            }
            continue;
        case listing::entry_kind::unknown:
            ++t->files; // counted with no size; its mode is not known
            t->problem = true;
            continue;
        }
    }
    return count;
}

// One job: the first read of a directory (it opens it) or the next read of
// its listing. False, unless the job could have no descriptor for now and
// went back. A small directory costs the engine's lock twice: to take the
// job and to hand in what it found.
bool parallel_scan::run_job(scan_node* node, read_kind kind, char* buffer, unsigned size)
{
    int fd = -1;
    if (int error = open_for(node, kind, &fd); error != 0)
        return no_descriptor(node, kind, error);
    listing_end end;
    ssize_t length = read_listing(fd, buffer, size, &end);
    int broken = end == listing_end::broken ? errno : 0;
    if (length <= 0) {
        nothing_read(node, kind, broken);
        return false;
    }
    read_kind opened_as = kind;
    if (end == listing_end::more)
        hand_on_the_rest(node, &kind);
    tally t;
    t.problem = broken != 0;
    found subdirectories[ENTRIES_A_READ];
    unsigned count = count_entries(fd, buffer, length, limits_.read_only, &t, subdirectories);
    // A directory read whole in one go without a subdirectory needs its
    // descriptor no more.
    bool leaf = opened_as == read_kind::first && end != listing_end::more && count == 0;
    if (leaf)
        cache_.release_and_retire(&node->handle);
    else
        cache_.release(&node->handle, end != listing_end::more);
    held_lock held(mutex_);
    if (leaf)
        node->retired = true;
    if (broken != 0)
        node->error = broken;
    if (kind == read_kind::first)
        opened_locked(node, scan_node::ended);
    else if (end != listing_end::more)
        node->state = scan_node::ended;
    commit_locked(node, subdirectories, count, t);
    return false;
}

void parallel_scan::work(void* scan)
{
    static_cast<parallel_scan*>(scan)->serve();
}

void parallel_scan::serve()
{
    char* buffer = static_cast<char*>(malloc(SCAN_CHUNK));
    if (buffer == nullptr)
        return; // the others go on without this thread
    bool starved = false;
    {
        held_lock held(mutex_);
        while (!stopping_) {
            scan_node* job;
            job_room room;
            switch (take_job_locked(nullptr, starved, &job, &room)) {
            case take::job:
                break;
            case take::nothing:
                ++idle_workers_;
                pthread_cond_wait(&work_, &mutex_);
                --idle_workers_;
                continue;
            case take::no_room:
                ++waiting_for_room_;
                pthread_cond_wait(&room_, &mutex_);
                --waiting_for_room_;
                continue;
            }
            read_kind kind = job->state == scan_node::waiting ? read_kind::first : read_kind::later;
            ++running_jobs_;
            held.let_go();
            starved = run_job(job, kind, buffer, SCAN_CHUNK);
            held.take_again();
            job_ended_locked(room);
        }
    }
    free(buffer);
}

} // namespace engine
