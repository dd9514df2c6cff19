// What the two feeds of the parallel walks share: how many threads a run
// may use, the one pool of workers, and which of the core's walks is under
// way, as the core announces each (begin_walk in services.h).
#pragma once

#include "directory_handles.h"
#include "parallel_scan.h"
#include "worker_pool.h"

namespace dos::host {

enum class engine_walk { none, scan, deletion };

// The threads the walks may use, the calling one included; 1: no engine.
unsigned engine_threads();

// Descriptors that must be free when a parallel walk starts, besides the
// one of its directory. With that many, and nothing else opened while it
// runs, the walk always has room for one job that opens a directory (its
// parent and the directory itself), so it never runs out for good where the
// sequential walk, which parks its levels, would go on; with fewer, the
// sequential walk does the work itself.
constexpr unsigned SPARE_DESCRIPTORS = 4;
// Whether a parallel walk may start from the directory fd: the soft limit
// on open files raised first, as the sequential walk raises it at its first
// shortage, then SPARE_DESCRIPTORS to be had; and how the walk is to open
// directories, as the sequential walk does (false when that is not known).
bool engines_may_start(int fd, ::host::resolution* how);
// The workers, started at the first use. nullptr when none can be started.
::host::worker_pool* engine_pool();

// The walk the core announced last; none before the first.
engine_walk current_walk();

// The directories the deletion must walk itself, once the parallel scan has
// seen the whole tree; nullptr when it did not (no engine, or a scan that
// was given up), and then nothing is handed to the parallel deletion.
const ::host::problem_set* scanned_problems();
void set_scanned_problems(const ::host::problem_set* problems);

} // namespace dos::host
