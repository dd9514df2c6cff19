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
    bool done;
    bool retired;
    uint64_t files;
    uint64_t bytes;
    uint64_t files_given;
    uint64_t bytes_given;
    unsigned long size;
    unsigned name_length;
    char name[1];
};

namespace {

// One read of a listing: tens of entries of a small directory, a thousand
// of short names in a large one, which the next read, by another thread,
// can follow at once.
constexpr unsigned CHUNK = 32 * 1024;

bool is_dot_name(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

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

} // namespace

// --- The problem set -------------------------------------------------------

bool problem_set::init(unsigned capacity)
{
    reset();
    unsigned slots = 16;
    while (slots < capacity * 2u && slots < (1u << 30))
        slots *= 2;
    slots_ = static_cast<uint64_t*>(calloc(slots, sizeof(uint64_t)));
    if (slots_ == nullptr)
        return false;
    capacity_ = slots;
    overflowed_ = false;
    return true;
}

void problem_set::reset()
{
    free(slots_);
    slots_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    has_zero_ = false;
    overflowed_ = true;
}

static unsigned slot_of(uint64_t ino, unsigned capacity)
{
    return static_cast<unsigned>((ino * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

void problem_set::add(uint64_t ino)
{
    if (overflowed_)
        return;
    if (ino == 0) {
        has_zero_ = true;
        return;
    }
    if ((size_ + 1) * 2 > capacity_) {
        overflowed_ = true;
        return;
    }
    for (unsigned i = slot_of(ino, capacity_);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i] == ino)
            return;
        if (slots_[i] == 0) {
            slots_[i] = ino;
            ++size_;
            return;
        }
    }
}

bool problem_set::holds(uint64_t ino) const
{
    if (overflowed_)
        return true;
    if (ino == 0)
        return has_zero_;
    for (unsigned i = slot_of(ino, capacity_);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i] == ino)
            return true;
        if (slots_[i] == 0)
            return false;
    }
}

// --- The pending directories -------------------------------------------------

void parallel_scan::heap_up(job_heap& heap, unsigned index)
{
    scan_node* node = heap.items[index];
    while (index > 0) {
        unsigned parent = (index - 1) / 2;
        if (!before(node, heap.items[parent]))
            break;
        heap.items[index] = heap.items[parent];
        heap.items[index]->heap_index = static_cast<int>(index);
        index = parent;
    }
    heap.items[index] = node;
    node->heap_index = static_cast<int>(index);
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
        heap.items[index] = heap.items[child];
        heap.items[index]->heap_index = static_cast<int>(index);
        index = child;
    }
    heap.items[index] = node;
    node->heap_index = static_cast<int>(index);
}

// A directory not yet opened waits for its first read, an open one for the
// rest of its listing: two heaps, as only the second kind adds breadth.
parallel_scan::job_heap& parallel_scan::heap_of(const scan_node* node)
{
    return node->state == scan_node::waiting ? first_reads_ : later_reads_;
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
        heap.items[index] = heap.items[heap.size];
        heap.items[index]->heap_index = static_cast<int>(index);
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
    unsigned long size = offsetof(scan_node, name) + length + 1;
    if (size < sizeof(scan_node))
        size = sizeof(scan_node);
    auto* node = static_cast<scan_node*>(nodes_.allocate_unlocked(size));
    if (node == nullptr)
        out_of_memory();
    // Value-initialised: every member zero, the handle's own defaults.
    new (node) scan_node();
    memcpy(node->name, name, length + 1);
    node->handle.parent = parent != nullptr ? &parent->handle : nullptr;
    node->handle.name = node->name;
    node->parent = parent;
    node->heap_index = -1;
    node->size = size;
    node->name_length = length;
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
        if (node->all_prev != nullptr)
            node->all_prev->all_next = node->all_next;
        else
            all_ = node->all_next;
        if (node->all_next != nullptr)
            node->all_next->all_prev = node->all_prev;
        if (node->heap_index >= 0)
            heap_remove_locked(node);
        if (!node->retired)
            cache_.retire(&node->handle);
        memory_ -= node->size;
        nodes_.release_unlocked(node, node->size);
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

// --- Jobs --------------------------------------------------------------------

// The first job in depth-first order that the memory allows. For the
// consumer, which wants `wanted`, that is the rest of the listing of a
// directory it is inside (so that listing ends, and its descriptor is
// closed, before the walk goes deep below it), or `wanted` itself, or, when
// someone already does that, the next job it will need. Beyond what the
// memory allows the consumer takes only `wanted`: the listings above it stay
// open, one descriptor for each level, as the sequential walk keeps them.
bool parallel_scan::take_job_locked(scan_node* wanted, scan_node** job)
{
    bool queued = wanted != nullptr && wanted->heap_index >= 0;
    scan_node* taken = queued && memory_ >= options_.memory ? wanted : workable_locked();
    if (taken == nullptr && queued)
        taken = wanted;
    if (taken != nullptr)
        heap_remove_locked(taken);
    if (taken == nullptr)
        return false;
    ++taken->running;
    ++taken->refs;
    *job = taken;
    return true;
}

// After a job went back for want of a descriptor: the rest of a listing
// already open needs none, and reading it to its end frees one.
bool parallel_scan::take_open_job_locked(scan_node** job)
{
    if (later_reads_.size == 0)
        return false;
    scan_node* taken = heap_remove_locked(later_reads_.items[0]);
    ++taken->running;
    ++taken->refs;
    *job = taken;
    return true;
}

void parallel_scan::end_job_locked(scan_node* node)
{
    --node->running;
    maybe_retire_locked(node);
    if (consumer_waiting_)
        pthread_cond_broadcast(&progress_);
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
    if (t.problem)
        node->problem = true;
    unsigned queued = 0;
    for (unsigned i = 0; i < count && !node->done && !stopping_; ++i) {
        scan_node* child = make_child_locked(node, found[i].name, found[i].length);
        child->sequence = node->next_sequence++;
        child->depth = node->depth + 1;
        child->pattern_length = node->pattern_length + child->name_length + 1;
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
        child->all_next = all_;
        if (all_ != nullptr)
            all_->all_prev = child;
        all_ = child;
        ++node->refs;
        memory_ += child->size;
        // The walk counts a subdirectory whose pattern would not fit without
        // walking it, and cannot list one deeper than its levels go.
        if (child->pattern_length >= limits_.pattern_size || child->depth >= limits_.max_depth) {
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

// One job: the first read of a directory (`first`: it opens it) or the next
// read of its listing. False, unless the job could have no descriptor for
// now and went back. A small directory costs the engine's lock twice: to
// take the job and to hand in what it found.
bool parallel_scan::run_job(scan_node* node, bool first, char* buffer)
{
    int fd = -1;
    int error;
    if (first) {
        error = cache_.open_child(&node->parent->handle, &node->handle);
        fd = node->handle.fd;
    } else {
        error = cache_.hold(&node->handle, &fd);
    }
    if (error != 0) {
        pthread_mutex_lock(&mutex_);
        if (error == EAGAIN) {
            requeue_locked(node);
            pthread_mutex_unlock(&mutex_);
            sched_yield();
            return true;
        }
        if (first) {
            opened_locked(node, scan_node::unlistable);
        } else {
            // It could not be opened again as the directory it was: its
            // listing ends here, short, and the deletion must walk it itself.
            node->state = scan_node::ended;
            node->problem = true;
        }
        end_job_locked(node);
        pthread_mutex_unlock(&mutex_);
        return false;
    }

    listing_end end;
    ssize_t length = read_listing(fd, buffer, CHUNK, &end);
    bool problem = end == listing_end::broken;
    if (length <= 0) {
        cache_.release(&node->handle, true);
        pthread_mutex_lock(&mutex_);
        if (first)
            opened_locked(node, scan_node::ended);
        else
            node->state = scan_node::ended;
        if (problem)
            node->problem = true;
        end_job_locked(node);
        pthread_mutex_unlock(&mutex_);
        return false;
    }
    if (end == listing_end::more) {
        // The rest of the listing is another job, for any thread, while this
        // one looks at what it has read.
        pthread_mutex_lock(&mutex_);
        if (first)
            opened_locked(node, scan_node::open);
        first = false;
        if (!stopping_ && !node->done) {
            heap_push_locked(node);
            if (idle_workers_ > 0)
                pthread_cond_signal(&work_);
        }
        pthread_mutex_unlock(&mutex_);
    }

    tally t;
    t.problem = problem;
    found subdirectories[CHUNK / 24 + 1];
    unsigned count = 0;
    for (ssize_t at = 0; at < length;) {
        auto* entry = reinterpret_cast<dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (is_dot_name(name))
            continue;
        bool directory = entry->d_type == DT_DIR;
        if (!directory) {
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                directory = S_ISDIR(st.st_mode);
                if (!directory) {
                    ++t.files;
                    t.bytes = add_bytes(t.bytes, static_cast<uint64_t>(st.st_size));
                    if ((st.st_mode & S_IWUSR) == 0)
                        t.problem = true;
                }
            } else if (errno == ENOENT) {
                continue; // gone since it was listed
            } else {
                ++t.files; // counted with no size; its mode is not known
                t.problem = true;
            }
        }
        if (directory)
            subdirectories[count++] = { name, static_cast<unsigned>(strlen(name)) };
    }
    // A directory read whole in one go without a subdirectory needs its
    // descriptor no more.
    bool leaf = first && end != listing_end::more && count == 0;
    if (leaf)
        cache_.release_and_retire(&node->handle);
    else
        cache_.release(&node->handle, end != listing_end::more);
    pthread_mutex_lock(&mutex_);
    if (leaf)
        node->retired = true;
    if (first)
        opened_locked(node, scan_node::ended);
    else if (end != listing_end::more)
        node->state = scan_node::ended;
    commit_locked(node, subdirectories, count, t);
    pthread_mutex_unlock(&mutex_);
    return false;
}

void parallel_scan::work(void* scan)
{
    static_cast<parallel_scan*>(scan)->serve();
}

void parallel_scan::serve()
{
    char* buffer = static_cast<char*>(allocate_or_die(CHUNK));
    bool starved = false;
    pthread_mutex_lock(&mutex_);
    for (;;) {
        if (stopping_)
            break;
        scan_node* job;
        if (!(starved && take_open_job_locked(&job)) && !take_job_locked(nullptr, &job)) {
            ++idle_workers_;
            pthread_cond_wait(&work_, &mutex_);
            --idle_workers_;
            continue;
        }
        bool first = job->state == scan_node::waiting;
        pthread_mutex_unlock(&mutex_);
        starved = run_job(job, first, buffer);
        pthread_mutex_lock(&mutex_);
    }
    pthread_mutex_unlock(&mutex_);
    free(buffer);
}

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
    consumer_jobs_ = 0;
    if (!problems_.init(options.problems))
        problems_.reset();
    root_ = make_child_locked(nullptr, "", 0);
    // The consumer's reference and the scan's own: the root, whose handle
    // is the cache's, lives until finish.
    root_->refs = 2;
    root_->pattern_length = limits.pattern_length;
    unsigned budget = descriptor_cache::budget_for(pool.workers() + 1, options.descriptors);
    int error = cache_.start(root_fd, &root_->handle, budget);
    if (error != 0) {
        nodes_.reset();
        root_ = nullptr;
        return error;
    }
    all_ = root_;
    memory_ = root_->size;
    consumer_buffer_ = static_cast<char*>(allocate_or_die(CHUNK));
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

bool parallel_scan::listable(scan_node* node)
{
    bool starved = false;
    pthread_mutex_lock(&mutex_);
    for (;;) {
        if (node->state == scan_node::unlistable || node->state == scan_node::not_walked) {
            pthread_mutex_unlock(&mutex_);
            return false;
        }
        if (node->state != scan_node::waiting) {
            pthread_mutex_unlock(&mutex_);
            return true;
        }
        scan_node* job;
        if ((starved && take_open_job_locked(&job)) || take_job_locked(node, &job)) {
            ++consumer_jobs_;
            bool first = job->state == scan_node::waiting;
            pthread_mutex_unlock(&mutex_);
            starved = run_job(job, first, consumer_buffer_);
            pthread_mutex_lock(&mutex_);
            continue;
        }
        consumer_waiting_ = true;
        pthread_cond_wait(&progress_, &mutex_);
        consumer_waiting_ = false;
    }
}

scan_step parallel_scan::next(scan_node* node)
{
    scan_step step;
    bool starved = false;
    pthread_mutex_lock(&mutex_);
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
            node->files_given = node->files;
            node->bytes_given = node->bytes;
            break;
        }
        if (node->state == scan_node::unlistable || node->state == scan_node::not_walked
            || (node->state == scan_node::ended && node->running == 0))
            break;
        // More is still to come from this listing: read it here if nobody
        // has taken it, else help with the next directory, else wait.
        scan_node* job;
        if ((starved && take_open_job_locked(&job)) || take_job_locked(node, &job)) {
            ++consumer_jobs_;
            bool first = job->state == scan_node::waiting;
            pthread_mutex_unlock(&mutex_);
            starved = run_job(job, first, consumer_buffer_);
            pthread_mutex_lock(&mutex_);
            continue;
        }
        consumer_waiting_ = true;
        pthread_cond_wait(&progress_, &mutex_);
        consumer_waiting_ = false;
    }
    pthread_mutex_unlock(&mutex_);
    return step;
}

void parallel_scan::done(scan_node* node)
{
    pthread_mutex_lock(&mutex_);
    if (node->done) {
        pthread_mutex_unlock(&mutex_);
        return;
    }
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
        problems_.add(node->handle.ino);
    if (node->parent != nullptr && (node->problem || !listed))
        node->parent->problem = true;
    drop_locked(node);
    pthread_mutex_unlock(&mutex_);
}

void parallel_scan::finish()
{
    if (!running_)
        return;
    pthread_mutex_lock(&mutex_);
    stopping_ = true;
    pthread_cond_broadcast(&work_);
    pthread_mutex_unlock(&mutex_);
    if (pool_->workers() > 0)
        pool_->wait();
    cache_.stop();
    while (scan_node* node = all_) {
        all_ = node->all_next;
        if (node != root_)
            cache_.retire(&node->handle);
    }
    nodes_.reset();
    root_ = nullptr;
    free(first_reads_.items);
    free(later_reads_.items);
    first_reads_ = job_heap {};
    later_reads_ = job_heap {};
    free(consumer_buffer_);
    consumer_buffer_ = nullptr;
    running_ = false;
}

} // namespace host
