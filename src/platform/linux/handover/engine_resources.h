// What the parallel walks may use: the threads (fewer for the deletion on a
// file system that serialises removals, and one at a time in a folder where
// a folder's removals wait on each other), the descriptors, the memory of
// the count, and how they open directories. Decided here before each walk
// starts and handed to it in its options; the engines keep within what they
// are given (parallel/descriptor_cache.cpp for the descriptors,
// parallel/engine_memory.cpp for the memory).
#pragma once

#include "parallel_delete.h"
#include "parallel_scan.h"
#include "worker_pool.h"

namespace dos::host {

// The threads and their workers, for the rest of the run once started.
class engine_resources {
public:
    // The threads the walks may use, the calling one included: the CPUs of
    // the process's affinity, or PRUNALL_THREADS. 1: no parallel walk at
    // all.
    unsigned threads();
    // The workers, started at the first use. nullptr when none can be
    // started, or once they have been stopped.
    engine::worker_pool* pool();
    // Ends the workers for the rest of the run and gives back their stacks:
    // false when none were running.
    bool stop_pool();

private:
    unsigned thread_count_ = 0; // 0 until first asked
    engine::worker_pool pool_;
    bool pool_started_ = false;
};

// Descriptors that must be free when a parallel walk starts, besides the
// one of its directory. With that many, and nothing else opened while it
// runs, the walk always has room for one job that opens a directory (its
// parent and the directory itself), so it never runs out for good where the
// sequential walk, which parks its levels, would go on; with fewer, the
// sequential walk does the work itself.
constexpr unsigned SPARE_DESCRIPTORS = 4;
// Summaries that the parallel count may hold ahead of the core's scan.
constexpr unsigned long SCAN_MEMORY = 4ul << 20;
// The threads that delete on btrfs, whose removals all take one lock, and
// on xfs, whose removals take the lock of their allocation group.
constexpr unsigned BTRFS_THREADS = 2;
constexpr unsigned XFS_THREADS = 2;

// Whether the parallel count, or the parallel deletion, may start from the
// directory fd, with what it may use in *options: the soft limit on open
// files raised first, as the sequential walk raises it at its first
// shortage, then SPARE_DESCRIPTORS to be had, and directories opened as the
// sequential walk opens them (false too when that is not known yet).
bool scan_may_start(int fd, engine::scan_options* options);
bool deletion_may_start(int fd, engine::delete_options* options);

} // namespace dos::host
