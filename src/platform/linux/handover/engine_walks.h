// How the searches and the entry services hand work to the parallel walks:
// the count fed from the parallel scan's summaries, and the directories the
// scan found free of problems emptied by the parallel deletion as the
// deletion walk enters them.
//
// The core's walks stay what they are: one scan, then one deletion, each a
// sequence of searches that starts at the target, and each announced by the
// core as it begins (begin_walk). With one thread (one CPU, or
// PRUNALL_THREADS=1) none of this runs and every call is the sequential
// platform's own.
#pragma once

#include "levels.h"
#include "services.h"

namespace dos::host {

// Whether this is the first search since the core announced its walk: the
// one at the walk's target. True once for each announcement.
bool starts_the_walk();

// --- The count -----------------------------------------------------------------

// Called by find_first before anything else. True when the call belongs to
// the scan's feed (a search below the target while the feed lasts), with its
// result in *error.
bool engine_find_first(
    const char* pattern, unsigned length, unsigned attributes, find_record* record, int* error);
// Called by find_first with the target's directory just opened for the
// first search of the scan. True when the feed answers it (and keeps fd),
// with its result in *error.
bool engine_scan_target(
    int fd, const char* pattern, unsigned length, unsigned attributes, find_record* record, int* error);
// find_next for a record whose source is the parallel count.
int engine_find_next(find_record* record);

// From the searches: "cannot read directory" on standard error for the
// directory of a search, the first `length` characters of its pattern.
void report_unreadable(const char* pattern, unsigned length, int error);
// From the searches: fills in what a search gives for one entry, its name
// cut to what a record holds.
void give(find_record* record, const char* name, uint8_t attribute, uint64_t size);

// --- The deletion ----------------------------------------------------------------

// The deletion walk of a target begins: what an earlier one's threads
// stopped at is no longer to be given.
void engine_deletion_begins();

// Called by find_first in the deletion walk with the directory just opened
// for listing at level `index`, below `parent` (nullptr for the target),
// its search pattern `pattern_length` characters long: when the scan found
// it free of problems, its contents are deleted here and the listing then
// gives what is left. The name the listing must give first, before the
// host's entries, or nullptr.
const char* engine_enter_directory(int fd, unsigned index, const level* parent, unsigned pattern_length);
// Called by find_next before the level at `index` gives its next entry.
void engine_leave_entry(const level& l, unsigned index);
// Whether `entry`, which the top level (at `index`) gave last, is the one a
// parallel deletion failed on, with the host's errno of that failure: the
// core's own call for it is answered with that failure and never made
// again.
bool engine_recorded_failure(const last_entry& entry, unsigned index, int* error);

} // namespace dos::host
