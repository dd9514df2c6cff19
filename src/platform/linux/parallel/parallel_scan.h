// The counting walk done ahead by several threads, for a sequential walk to
// consume in its own depth-first order.
//
// Workers list the directories of the tree and look at every entry that is
// not a directory, with the rules of the platform's own listing: "." and
// ".." skipped, a directory known from the listing's type alone, everything
// else looked at once without following a link (an entry gone meanwhile is
// skipped; one that cannot be looked at counts as a file of 0 bytes whose
// mode is not known), a subdirectory opened from its parent's descriptor by
// its name, never through a link or onto another mount. What they find goes
// into one summary per directory: its subdirectories by name, and how many
// other entries it holds and their bytes together.
//
// The consumer (the listing layer, for the core's scan) takes each
// directory's summary step by step: next gives the subdirectories one by
// one and the other entries in runs. The same totals come out whatever the
// threads do, since every summary step stands for entries that have been
// looked at completely. The workers take the pending directory that comes
// first in the consumer's depth-first order, and work within a bounded
// amount of memory for summaries not yet consumed: when it is spent they
// pause until the consumer frees some. The consumer never waits for memory
// or for a directory nobody has begun: it lists that directory itself.
//
// The scan also records which directories hold, at any depth, a read-only
// file (unless the limits say it is deleted as any other), a file whose mode
// could not be read, or a subdirectory that could not be listed or lies
// beyond the walk's limits: the deletion must walk those itself, entry by
// entry; any other directory may be deleted whole by the parallel deletion.
// It counts the read-only files either way.
#pragma once

#include <stdint.h>

#include "directory_handles.h"
#include "engine_memory.h"
#include "walk_limits.h"
#include "worker_pool.h"

namespace engine {

// A directory's place in the walk: its path from the walk's root, folded
// name by name into one number. A file system need not keep a directory's
// inode number (sshfs gives a new one once the kernel forgets the inode) nor
// keep numbers apart (every btrfs subvolume's root is 256), but the
// directory's names stay what the walks listed. Two places that fold into
// one number only cost speed: the deletion walks both entry by entry.
inline constexpr uint64_t PLACE_OF_ROOT = 0x6A09E667F3BCC909ull;
inline uint64_t place_below(uint64_t parent, const char* name, unsigned length)
{
    uint64_t h = 0xCBF29CE484222325ull; // FNV-1a over the name
    for (unsigned i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(name[i])) * 0x100000001B3ull;
    uint64_t x = parent ^ (h + 0x9E3779B97F4A7C15ull + (parent << 6) + (parent >> 2));
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull; // mixed, so that siblings spread
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Directories by their place in the walk (place_below). A bounded set: when
// it overflows it holds every place.
class problem_set {
public:
    problem_set() = default;
    problem_set(const problem_set&) = delete;
    problem_set& operator=(const problem_set&) = delete;
    ~problem_set() { reset(); }

    // Room for `capacity` places (rounded up to a power of two); false
    // when that memory cannot be had, and the set then holds everything.
    bool init(unsigned capacity);
    void reset();
    void add(uint64_t place);
    bool holds(uint64_t place) const;
    bool overflowed() const { return overflowed_; }
    unsigned size() const { return size_; }

private:
    uint64_t* slots_ = nullptr; // 0 is a free slot; place 0 is kept apart
    unsigned capacity_ = 0;
    unsigned size_ = 0;
    bool has_zero_ = false;
    bool overflowed_ = true;
};

struct scan_node;

// One step of a directory's summary.
struct scan_step {
    enum kind_t { subdirectory, files, end };
    kind_t kind = end;
    // subdirectory: its name and its node, for listable, next and done.
    const char* name = nullptr;
    scan_node* node = nullptr;
    // files: how many entries that are not directories, their bytes, and
    // how many of them are read-only.
    uint64_t count = 0;
    uint64_t bytes = 0;
    uint64_t read_only = 0;
};

struct scan_options {
    // Bytes of summaries (with the names of their subdirectories) that the
    // workers may hold ahead of the consumer while reading on in listings;
    // up to twice as much while reading directories for the first time.
    unsigned long memory = 4ul << 20;
    // Descriptors the threads may keep open; 0: a share of the limit.
    unsigned descriptors = 0;
    // How directories are opened below one another (the platform decides),
    // and whether the scan takes over the descriptor it starts from.
    resolution how = resolution::openat2;
    root_descriptor root = root_descriptor::reopened;
    // Places the problem set has room for.
    unsigned problems = 1u << 16;
};

class parallel_scan {
public:
    parallel_scan() = default;
    parallel_scan(const parallel_scan&) = delete;
    parallel_scan& operator=(const parallel_scan&) = delete;
    ~parallel_scan() { finish(); }

    // Begins the count below the directory root_fd with the pool's workers
    // (the caller keeps root_fd, unless the options hand it over, which a
    // start that fails does not). 0, or an errno.
    int start(worker_pool& pool, int root_fd, const walk_limits& limits, const scan_options& options = {});

    // The root's node.
    scan_node* root() const { return root_; }
    // Whether node's directory could be opened for listing: false when it
    // cannot be opened (a link, another mount, no permission) or lies beyond
    // the limits. Waits for, or does, its first read.
    bool listable(scan_node* node);
    // The next step of node's summary; end once everything in it has been
    // given. A subdirectory is given before the walk has looked inside it.
    scan_step next(scan_node* node);
    // The consumer has finished with node: its summary has ended, or the
    // walk gave it up. Frees it and anything below it not yet finished
    // (which counts as a problem: the walk did not see all of it).
    void done(scan_node* node);

    // Why node's directory could not be listed (after listable gave false)
    // or its listing broke off (after next gave end): an errno, or 0 when
    // nothing failed (a directory beyond the limits is not walked at all).
    int failure(scan_node* node);

    // Stops the workers and frees every summary; the problem set stays.
    void finish();

    // Filled as the consumer finishes directories, by their places below
    // the root (PLACE_OF_ROOT): complete for the whole tree once the root
    // is done.
    const problem_set& problems() const { return problems_; }
    // Gives back the problem set's memory: from then on it holds
    // everything.
    void forget_problems() { problems_.reset(); }

    // Figures for the tests and the benchmark.
    unsigned long memory_used() const { return peak_memory_; }
    // What the node pool reserved at the start, and the most it had mapped
    // at once.
    unsigned long memory_reserved() const { return nodes_.reserved(); }
    unsigned long memory_mapped() const { return nodes_.peak_mapped(); }
    unsigned long jobs_by_consumer() const { return consumer_jobs_; }
    unsigned peak_descriptors() { return cache_.peak(); }

private:
    static void work(void* scan);
    void serve();
    // A job's read: the first of a directory's listing, which opens it, or
    // a later one.
    enum class read_kind : uint8_t { first, later };
    bool run_job(scan_node* node, read_kind kind, char* buffer, unsigned size);
    unsigned consumer_read_locked() const;
    void opened_locked(scan_node* node, int state);
    // What a thread looking for a job found.
    enum class take : uint8_t { job, nothing, no_room };
    scan_node* choose_job_locked(scan_node* wanted) const;
    void take_locked(scan_node* node);
    take take_job_locked(scan_node* wanted, bool starved, scan_node** job, job_room* room);
    bool take_open_job_locked(scan_node** job);
    void job_ended_locked(job_room room);
    void help_or_wait_locked(scan_node* node, bool* starved);
    // What one read found: its subdirectories' names (in the reader's
    // buffer) and the rest counted.
    struct found {
        const char* name;
        unsigned length;
    };
    struct tally {
        uint64_t files = 0;
        uint64_t bytes = 0;
        uint64_t read_only = 0;
        bool problem = false;
    };
    void commit_locked(scan_node* node, const found* found, unsigned count, const tally& t);
    int open_for(scan_node* node, read_kind kind, int* fd);
    bool no_descriptor(scan_node* node, read_kind kind, int error);
    void nothing_read(scan_node* node, read_kind kind, int broken);
    void hand_on_the_rest(scan_node* node, read_kind* kind);
    static unsigned count_entries(int fd, const char* buffer, ssize_t length, read_only_files read_only,
        tally* t, found* subdirectories);
    void end_job_locked(scan_node* node);
    void requeue_locked(scan_node* node);
    void drop_locked(scan_node* node);
    void free_locked(scan_node* node);
    void discard_locked(scan_node* node);
    void maybe_retire_locked(scan_node* node);
    scan_node* make_child_locked(scan_node* parent, const char* name, unsigned length);

    // The pending jobs, first in depth-first order on top.
    struct job_heap {
        scan_node** items = nullptr;
        unsigned size = 0;
        unsigned capacity = 0;
    };
    // Room for at least this many pending jobs of each kind, and for one of
    // each node the reserved memory can hold, is had at the start.
    static constexpr unsigned JOBS_RESERVED = 4096;
    static bool reserve_heap(job_heap& heap, unsigned capacity);
    void release_memory();
    job_heap& heap_of(const scan_node* node);
    void heap_push_locked(scan_node* node);
    scan_node* heap_remove_locked(scan_node* node);
    void heap_up(job_heap& heap, unsigned index);
    void heap_down(job_heap& heap, unsigned index);
    scan_node* workable_locked() const;

    worker_pool* pool_ = nullptr;
    bool running_ = false;
    walk_limits limits_;
    scan_options options_;
    descriptor_cache cache_;
    node_pool nodes_;
    problem_set problems_;
    scan_node* root_ = nullptr;
    scan_node* all_ = nullptr; // every node alive, for finish

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work_ = PTHREAD_COND_INITIALIZER; // workers wait here
    pthread_cond_t progress_ = PTHREAD_COND_INITIALIZER; // the consumer waits here
    pthread_cond_t room_ = PTHREAD_COND_INITIALIZER; // workers with no room for a job
    bool stopping_ = false;
    unsigned idle_workers_ = 0;
    unsigned running_jobs_ = 0; // the consumer's included
    unsigned waiting_for_room_ = 0; // workers waiting for a running job to end
    bool consumer_waiting_ = false;
    job_heap first_reads_;
    job_heap later_reads_;
    unsigned long memory_ = 0;
    unsigned long reserved_blocks_ = 0;
    unsigned long peak_memory_ = 0;
    unsigned long consumer_jobs_ = 0;
    char* consumer_buffer_ = nullptr;
};

} // namespace engine
