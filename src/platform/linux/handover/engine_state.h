// What the two feeds of the parallel walks share: which of the core's walks
// is under way, as the core announces each (begin_walk in services.h), and
// what the count found for the deletion.
#pragma once

#include "parallel_scan.h"

namespace dos::host {

enum class engine_walk { none, scan, deletion };

// The walk the core announced last; none before the first.
engine_walk current_walk();

// The directories the deletion must walk itself, once the parallel scan has
// seen the whole tree; nullptr when it did not (no engine, or a scan that
// was given up), and then nothing is handed to the parallel deletion.
const engine::problem_set* scanned_problems();
void set_scanned_problems(const engine::problem_set* problems);

// How both parallel walks take a read-only file, as the command line chose
// (read_only_files.h): one the core must meet for its question, or one to
// delete as any other.
engine::read_only_files read_only_limit();

} // namespace dos::host
