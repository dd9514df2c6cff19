// The parallel scan's consumer side: its start, the summaries taken step by
// step in depth-first order, and its end.
#include "parallel_scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_memory.h"
#include "held_lock.h"
#include "scan_node.h"

namespace engine {

// --- The consumer --------------------------------------------------------------

int parallel_scan::start(
    worker_pool& pool, int root_fd, const walk_limits& limits, const scan_options& options)
{
    finish();
    pool_ = &pool;
    limits_ = limits;
    options_ = options;
    stopping_ = false;
    memory_ = peak_memory_ = 0;
    running_jobs_ = waiting_for_room_ = 0;
    consumer_jobs_ = 0;
    // What the budget lets the summaries take (twice it while directories
    // are read for the first time, and one read of each thread beyond, the
    // consumer's included),
    // the consumer's buffer and the pending jobs are had now, or the scan
    // does not start and the sequential walk counts instead.
    // Every node takes a block at least and has at most one job pending,
    // so the heaps need room for as many jobs as there are blocks.
    size_t blocks = 1 + (2 * options.memory + node_pool::BLOCK - 1) / node_pool::BLOCK
        + (pool.workers() + 1) * size_t(BLOCKS_A_READ);
    unsigned jobs = blocks < JOBS_RESERVED ? JOBS_RESERVED : static_cast<unsigned>(blocks);
    consumer_buffer_ = static_cast<char*>(malloc(SCAN_CHUNK));
    reserved_blocks_ = blocks;
    bool reserved = consumer_buffer_ != nullptr && nodes_.reserve(blocks) && reserve_heap(first_reads_, jobs)
        && reserve_heap(later_reads_, jobs);
    // The problem set holds everything when it cannot have its room.
    if (reserved && !problems_.init(options.problems))
        problems_.reset();
    int error = reserved ? 0 : ENOMEM;
    if (error == 0) {
        root_ = make_child_locked(nullptr, "", 0);
        // The consumer's reference and the scan's own: the root, whose
        // handle is the cache's, lives until finish.
        root_->refs = 2;
        root_->pattern_length = limits.pattern_length;
        root_->place = PLACE_OF_ROOT;
        error = cache_.start(root_fd, &root_->handle, descriptor_cache::budget_for(options.descriptors),
            options.how, options.root);
    }
    if (error != 0) {
        release_memory();
        problems_.reset();
        root_ = nullptr;
        return error;
    }
    all_ = root_;
    memory_ = node_memory(root_);
    if (limits.max_depth == 0) {
        root_->state = scan_node::not_walked;
    } else {
        root_->state = scan_node::open;
        heap_push_locked(root_);
    }
    running_ = true;
    if (pool.workers() > 0)
        pool.begin(work, this);
    return 0;
}

// How much the consumer reads at once: a whole read while the reservation
// has room for its nodes besides those of every read running, less once it
// has not (each entry takes 24 bytes of a read at least, and two blocks at
// most), down to the room of one entry. The core's walk keeps, at every
// level, the subdirectories read after the one it walks into: read in small
// parts, a tree of many wide levels stays within the reservation too.
unsigned parallel_scan::consumer_read_locked() const
{
    constexpr unsigned LEAST = LISTING_ENTRY_ROOM;
    unsigned long used
        = memory_ / node_pool::BLOCK + running_jobs_ * static_cast<unsigned long>(BLOCKS_A_READ);
    unsigned long spare = reserved_blocks_ > used ? reserved_blocks_ - used : 0;
    unsigned long bytes = spare * 12;
    return bytes >= SCAN_CHUNK ? SCAN_CHUNK : bytes < LEAST ? LEAST : static_cast<unsigned>(bytes);
}

// With the lock held, while more of node's listing is still to come: reads
// it here if nobody has taken it (or what the descriptors allow), else waits
// for the workers to hand something in.
void parallel_scan::help_or_wait_locked(scan_node* node, bool* starved)
{
    scan_node* job;
    job_room room;
    if (take_job_locked(node, *starved, &job, &room) == take::job) {
        ++consumer_jobs_;
        read_kind kind = job->state == scan_node::waiting ? read_kind::first : read_kind::later;
        unsigned size = consumer_read_locked();
        ++running_jobs_;
        {
            lock_let_go outside(mutex_);
            *starved = run_job(job, kind, consumer_buffer_, size);
        }
        job_ended_locked(room);
        return;
    }
    consumer_waiting_ = true;
    pthread_cond_wait(&progress_, &mutex_);
    consumer_waiting_ = false;
}

bool parallel_scan::listable(scan_node* node)
{
    bool starved = false;
    held_lock held(mutex_);
    for (;;) {
        if (node->state == scan_node::unlistable || node->state == scan_node::not_walked)
            return false;
        if (node->state != scan_node::waiting)
            return true;
        help_or_wait_locked(node, &starved);
    }
}

scan_step parallel_scan::next(scan_node* node)
{
    scan_step step;
    bool starved = false;
    held_lock held(mutex_);
    for (;;) {
        if (scan_node* child = node->give_head) {
            node->give_head = child->give_next;
            if (node->give_head == nullptr)
                node->give_tail = nullptr;
            child->give_next = nullptr;
            step.kind = scan_step::subdirectory;
            step.name = child->name;
            step.node = child;
            break;
        }
        if (node->files > node->files_given) {
            step.kind = scan_step::files;
            step.count = node->files - node->files_given;
            step.bytes = node->bytes - node->bytes_given;
            step.read_only = node->read_only;
            node->files_given = node->files;
            node->bytes_given = node->bytes;
            node->read_only = 0;
            break;
        }
        if (node->state == scan_node::unlistable || node->state == scan_node::not_walked
            || (node->state == scan_node::ended && node->running == 0))
            break;
        help_or_wait_locked(node, &starved);
    }
    return step;
}

int parallel_scan::failure(scan_node* node)
{
    held_lock held(mutex_);
    int error = node->error;
    return error;
}

void parallel_scan::done(scan_node* node)
{
    held_lock held(mutex_);
    if (node->done)
        return;
    node->done = true;
    bool complete = node->state == scan_node::ended && node->running == 0;
    if (!complete)
        node->problem = true;
    if (node->heap_index >= 0)
        heap_remove_locked(node);
    for (scan_node* child = node->first_child; child != nullptr;) {
        // A subdirectory the walk did not finish: not walked, not listable,
        // or given up.
        scan_node* next = child->next_sibling;
        node->problem = true;
        discard_locked(child);
        child = next;
    }
    bool listed = node->state == scan_node::open || node->state == scan_node::ended;
    if (node->problem && listed)
        problems_.add(node->place);
    if (node->parent != nullptr && (node->problem || !listed))
        node->parent->problem = true;
    drop_locked(node);
}

void parallel_scan::finish()
{
    if (!running_)
        return;
    {
        held_lock held(mutex_);
        stopping_ = true;
        pthread_cond_broadcast(&work_);
        pthread_cond_broadcast(&room_);
    }
    if (pool_->workers() > 0)
        pool_->wait();
    cache_.stop();
    retire_alive(cache_, all_, root_);
    release_memory();
    root_ = nullptr;
    running_ = false;
}

void parallel_scan::release_memory()
{
    nodes_.reset();
    free(first_reads_.items);
    free(later_reads_.items);
    first_reads_ = job_heap {};
    later_reads_ = job_heap {};
    free(consumer_buffer_);
    consumer_buffer_ = nullptr;
}

} // namespace engine
