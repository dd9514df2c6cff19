// The deletion of a whole subtree by several threads at once.
//
// The listing layer hands over a directory that the count found to hold no
// read-only file, no file whose mode could not be read and nothing beyond
// the walk's limits, at the moment the core's walk enters it. The threads
// then empty it: each lists a part of the tree relative to open descriptors
// (no link followed, no mount crossed, see directory_handles.h), looks at
// every entry that is not a directory once more, without following it, and
// deletes it, and removes every subdirectory once it is empty, the way the
// sequential walk would, down to the same calls per entry. The directory
// itself stays: the core removes it, as it always does.
//
// The threads stop at the first entry, in the sequential walk's depth-first
// order, that the sequential walk must see for itself, and report it:
//   failed  a deletion or removal failed; error is its errno. The listing
//           layer answers the core's call for this entry with that failure,
//           so the core prints its message and stops.
//   left    the entry needs the sequential walk: a file that is read-only
//           (unless the limits say it is deleted as any other) or whose
//           mode cannot be read after all, a subdirectory beyond
//           the walk's limits, the working directory, a directory that was
//           swapped for another, or no descriptor or memory to go on. The
//           listing layer gives it to the core and lets the core's calls
//           reach the host as usual.
// Either way the listing layer lists what is left of the directory for the
// core, with the reported entry first on the way down (see the report's
// path), and the core goes on from there as it would have.
//
// The order is the listings' own: an entry comes after everything its
// directory listed before it (and all that lies below those), a directory's
// removal after everything in it. The threads look at every entry of a
// read before they delete any of it, and they delete an entry, or remove a
// directory, only once the frontier has passed it: the frontier is the first
// place in that order that no thread has looked at yet (delete_frontier.cpp).
// So nothing after an entry left to the sequential walk is gone before that
// walk meets it: after a read-only file answered no, what is left is what
// one thread leaves. When a thread meets such an entry, the work that comes
// after it stops; the work that comes before it goes on, until it ends or
// meets an entry earlier still, which is then the one reported. So the entry
// reported is the one the sequential walk would have met first, and
// everything before it is gone. A deletion or removal that fails cannot be
// known before it is tried: every thread looks at the stop before each such
// call, so after a failure at most one call per thread is made for an entry
// after it, and before it the threads may have deleted entries after it
// that the frontier had passed.
#pragma once

#include <atomic>
#include <stdint.h>

#include "directory_handles.h"
#include "engine_memory.h"
#include "walk_limits.h"
#include "worker_pool.h"

namespace engine {

// Room for any path below the root that the walk can spell: a pattern
// shorter than 4096 characters and a name of at most 255.
inline constexpr unsigned REPORT_PATH_SIZE = 4096 + 256;

struct delete_report {
    enum kind_t { none, failed, left };
    kind_t kind = none;
    int error = 0; // failed: the host's errno
    bool directory = false; // the entry is a subdirectory
    // The entry, relative to the handed-over directory, with "/" between
    // its names ("a/b/file").
    unsigned length = 0;
    char path[REPORT_PATH_SIZE] = {};
};

// For the tests: a failure at a chosen entry, and the moment of the stop.
struct delete_hooks {
    // Called instead of unlinkat (flags 0 for a file, AT_REMOVEDIR for a
    // directory); gives 0, or -1 with errno set.
    int (*unlink)(void* context, int dirfd, const char* name, int flags) = nullptr;
    // Called by the thread that stops the deletion, or moves its stop to an
    // earlier entry, just after every thread can see that stop.
    void (*stopped)(void* context) = nullptr;
    void* context = nullptr;
};

// For the progress line: how many files the threads have removed so far,
// told by the thread that called run (and only by it) after each job it
// runs, at least every PROGRESS_INTERVAL_MS while it has none, and once more
// at the end.
inline constexpr unsigned PROGRESS_INTERVAL_MS = 250;
struct delete_progress {
    void (*removed)(void* context, uint64_t files) = nullptr;
    void* context = nullptr;
};

// Who deletes in one directory at a time: any of the threads, or one. (On
// some file systems each removal holds the directory's lock for so long
// that threads in one directory only wait on each other.)
enum class in_one_directory : uint8_t { many_threads, one_thread };

struct delete_options {
    // Descriptors the threads may keep open; 0: a share of the limit.
    unsigned descriptors = 0;
    // How many threads may take part, the calling one included; 0: every
    // worker of the pool. (On some file systems every removal takes one
    // lock of the whole file system, and more threads only wait on it.)
    unsigned threads = 0;
    in_one_directory removers = in_one_directory::many_threads;
    // How directories are opened below one another (the platform decides).
    resolution how = resolution::openat2;
    const delete_hooks* hooks = nullptr;
    delete_progress progress = {};
};

struct delete_node;
struct delete_waiting;

// A place in the sequential walk's depth-first order: the entry `at` of
// node's listing (a rank, see delete_node.h), or node's removal
// (AFTER_LISTING).
struct delete_place {
    const delete_node* node;
    uint64_t at;
};

// What waits for the frontier (delete_node.h).
enum class waiting_kind : uint8_t { entries, removal, unlistable };

// A place kept in a heap of places, first on top (delete_frontier.cpp).
struct delete_placed {
    delete_place at;
    unsigned slot; // in its heap
};

class parallel_delete {
public:
    parallel_delete() = default;
    parallel_delete(const parallel_delete&) = delete;
    parallel_delete& operator=(const parallel_delete&) = delete;

    // Deletes everything inside the directory root_fd (the caller keeps it
    // open, and removes the directory itself) with the pool's workers and
    // the calling thread. True when every entry its listing gave is gone;
    // false when the threads stopped, with *report. An errno the deletion
    // could not even begin with is reported as left, with an empty path.
    bool run(worker_pool& pool, int root_fd, const walk_limits& limits, delete_report* report,
        const delete_options& options = {});

    // Figures of the last run, for the tests and the benchmark.
    unsigned peak_directories() const { return peak_nodes_; }
    unsigned peak_descriptors() { return cache_.peak(); }
    // Files deleted by the last run.
    uint64_t files_removed() const { return files_removed_.load(std::memory_order_relaxed); }
    // Directories it removed, each as its removal succeeds: a relaxed load,
    // which a signal handler may make while the run goes on.
    uint64_t directories_removed() const { return directories_removed_.load(std::memory_order_relaxed); }

private:
    // How a job ended: done, or gone back on the stack for want of a
    // descriptor (its thread then reads on in a listing, or waits).
    enum class job_end : uint8_t { done, went_back };
    // How the deletion of a read's looked-at entries ended: all gone, the
    // rest waiting for the frontier, or stopped.
    enum class looked_end : uint8_t { all, waits, stopped };

    static void work(void* deletion);
    // The caller's thread tells the progress; the workers do not.
    enum class thread_role : uint8_t { caller, worker };
    void serve(thread_role role);
    void tell_progress();
    void wait_locked(pthread_cond_t* cond, thread_role role);
    delete_node* take_job_locked(bool starved, job_room* room, thread_role role, delete_waiting** passed);
    delete_node* next_job_locked(bool starved, delete_waiting** passed);
    bool take_passed_locked(delete_waiting** passed);
    void put_back_locked(delete_node* node, delete_waiting** passed);
    delete_node* take_listing_locked();
    job_end run_job(delete_node* node, char* buffer, job_room room);
    job_end first_read(delete_node* node, char* buffer);
    job_end read_on(delete_node* node, char* buffer);
    job_end read_chunk(delete_node* node, int fd, char* buffer, job_room room);
    job_end listing_ended(delete_node* node, job_room room);
    bool begin_read_locked(
        delete_node* node, bool ended, bool hand_on_now, uint64_t* chunk, delete_placed* looking);
    ssize_t look_at_read(delete_node* node, uint64_t chunk, int fd, char* buffer, ssize_t length, bool marked,
        delete_placed* looking);
    job_end delete_read(delete_node* node, uint64_t chunk, int fd, char* buffer, ssize_t looked,
        bool hand_on_later, job_room room);
    ssize_t look_at_entries(
        delete_node* node, uint64_t chunk, int fd, char* buffer, ssize_t length, delete_node** children);
    looked_end delete_looked(delete_waiting* w, int fd, uint64_t* removed);
    void adopt_children_locked(delete_node* node, delete_node* children);
    job_end remove_unlistable(delete_node* node, int parent_fd);
    job_end complete(delete_node* node, job_room room);
    job_end remove_emptied(delete_node* node);
    enum class removal : uint8_t { removed, no_descriptor_now, stopped };
    removal remove_from_parent(delete_node* node);
    delete_node* end_job_locked(delete_node* node);
    using place = delete_place;
    // delete_frontier.cpp: the frontier, and what waits for it.
    struct place_heap {
        delete_placed** items = nullptr;
        unsigned size = 0;
        unsigned capacity = 0;
    };
    static int compare(place a, place b);
    static bool heap_reserve(place_heap& heap, unsigned more);
    static void heap_add(place_heap& heap, delete_placed* item);
    static void heap_remove(place_heap& heap, delete_placed* item);
    static void heap_moved_later(place_heap& heap, delete_placed* item);
    static void heap_sift_up(place_heap& heap, unsigned slot);
    static void heap_sift_down(place_heap& heap, unsigned slot);
    static void heap_free(place_heap& heap);
    void looked_locked(delete_placed* mark);
    bool passed_locked(place p) const;
    uint64_t frontier_in_locked(const delete_node* node) const;
    void pass_waiting_locked();
    enum class waits : uint8_t { no, yes, stopped };
    waits wait_for_frontier(delete_node* node, place at, waiting_kind kind);
    waits wait_with_entries_locked(delete_waiting* w);
    job_end run_passed(delete_waiting* w);
    void drop_waiting_locked(delete_waiting* w);
    void end_waiting();
    static place entry_of(const delete_node* node);
    static place removal_of(const delete_node* node);
    static place next_read_of(const delete_node* node);
    static place job_place(const delete_node* node);
    int compare_with_stop_locked(place p) const;
    bool after_stop_locked(place p) const;
    bool after_stop(place p);
    void stop(place at, const delete_node* node, const char* name, bool directory, delete_report::kind_t kind,
        int error);
    void write_report(
        const delete_node* node, const char* name, bool directory, delete_report::kind_t kind, int error);
    int remove(int dirfd, const char* name, int flags);
    bool is_working_directory(int parent_fd, const char* name, uint64_t ino);
    int start_root(int root_fd, const delete_options& options);
    void note_working_directory();
    void wake_one_locked();
    void push_locked(delete_node* node);
    void push_listing_locked(delete_node* node);
    void hand_on_listing_locked(delete_node* node);
    void requeue(delete_node* node);
    void drop_locked(delete_node* node);
    void free_locked(delete_node* node);

    const delete_hooks* hooks_ = nullptr;
    in_one_directory removers_ = in_one_directory::many_threads;
    delete_progress progress_;
    walk_limits limits_;
    descriptor_cache cache_;
    node_pool pool_;
    delete_node* root_ = nullptr;
    delete_node* all_ = nullptr; // every node alive, for the end
    // The jobs: listings to read on, taken first (read to its end, a listing
    // gives its descriptor back before the walk goes deep below it); then
    // directories to open or to remove, last found on top; then listings
    // paused while very many directories were known.
    delete_node* listings_ = nullptr;
    delete_node* stack_ = nullptr;
    delete_node* paused_ = nullptr;
    delete_report* report_ = nullptr;
    // The frontier: the first place of every stretch not looked at yet (the
    // rest of a listing not read, a read being looked at), first on top.
    place_heap unlooked_;
    // Deletions and removals that wait for the frontier to pass them, first
    // on top; those it has passed, for any thread to take; the bytes of
    // listings they keep.
    place_heap waiting_;
    delete_waiting* passed_ = nullptr;
    size_t waiting_bytes_ = 0;
    // Reads being looked at, each of which may add the marks of its
    // subdirectories: the frontier's heap keeps room for all of them.
    unsigned reads_looking_ = 0;

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work_ = PTHREAD_COND_INITIALIZER; // threads with no job wait here
    pthread_cond_t room_ = PTHREAD_COND_INITIALIZER; // threads with no room for theirs here
    unsigned idle_ = 0; // threads waiting for a job
    unsigned running_ = 0; // threads in a job
    unsigned waiting_for_room_ = 0; // threads waiting for a running job to end
    bool finished_ = false;
    bool ended_ = false; // stopped, and nothing before the stop is left to do
    // Set with the first stop; the stop's place (the ranks from the root
    // down) under the lock.
    std::atomic<bool> stopping_ { false };
    static constexpr unsigned PLACE_DEPTH = REPORT_PATH_SIZE / 2 + 2;
    uint64_t stop_at_[PLACE_DEPTH] = {};
    unsigned stop_length_ = 0;
    std::atomic<bool> reported_ { false };
    std::atomic<uint64_t> files_removed_ { 0 };
    std::atomic<uint64_t> directories_removed_ { 0 };
    // Workers that may still take part in this run.
    std::atomic<int> places_ { 0 };

    // The working directory, which is never removed: a candidate only on
    // the root's mount, and then checked by device and inode.
    bool working_on_mount_ = false;
    uint64_t working_ino_ = 0;
    uint64_t working_dev_ = 0;

    unsigned nodes_ = 0;
    unsigned peak_nodes_ = 0;
};

} // namespace engine
