// What the two feeds of the parallel walks share: how many threads a run
// may use, the one pool of workers, and which of the core's walks is under
// way.
#pragma once

#include "parallel_scan.h"
#include "worker_pool.h"

namespace dos::host {

enum class engine_walk { none, scan, deletion, other };

// The threads the walks may use, the calling one included; 1: no engine.
unsigned engine_threads();
// The workers, started at the first use. nullptr when none can be started.
::host::worker_pool* engine_pool();

// A search that starts a walk at the target has begun: the first is the
// scan's, the second the deletion's. Gives which walk it is.
engine_walk begin_target_walk();
engine_walk current_walk();

// The directories the deletion must walk itself, once the parallel scan has
// seen the whole tree; nullptr when it did not (no engine, or a scan that
// was given up), and then nothing is handed to the parallel deletion.
const ::host::problem_set* scanned_problems();
void set_scanned_problems(const ::host::problem_set* problems);

} // namespace dos::host
