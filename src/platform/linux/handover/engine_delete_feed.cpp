// The deletion walk's directories handed to the parallel deletion: one the
// scan found free of problems is emptied by the threads as the walk enters
// it, and its listing then gives the core what is left, normally only "."
// and "..", so that the core removes the directory itself as it always
// does.
//
// When the threads stop at an entry, the listings give that entry first,
// down its path from the directory handed over, so the core meets it before
// anything else: for a failure, the core's own deletion or removal of it is
// answered with the failure the threads met (never tried again), and the
// core prints its message and stops; for an entry the threads left to the
// core (a read-only file, say), the core deals with it as it would have,
// and the walk goes on from there. No directory on that path is handed over
// again: the core walks each of them entry by entry.
#include <errno.h>
#include <string.h>

#include "engine_resources.h"
#include "engine_state.h"
#include "engine_walks.h"
#include "feedback.h"
#include "parallel_delete.h"

namespace dos::host {

namespace {

engine::parallel_delete deletion;
engine::delete_report report;

// The path of the entry the threads stopped at, its names apart, and the
// level each of them is given first at.
char report_names[engine::REPORT_PATH_SIZE + 1];
unsigned name_starts[engine::REPORT_PATH_SIZE / 2 + 1];
unsigned name_count;
unsigned base_level; // the level of the directory handed over
bool on_report_path; // the core has not yet gone past the entry
// The report's kind and errno: a failure is answered at the entry itself
// (the last name of the path), which the core never goes past.
bool report_failed;
int report_error;

// The place in the walk (place_below) of the directory of each level, as
// the scan's problems are kept: the core enters a subdirectory right after
// its parent's level gave it, by that name.
uint64_t places[MAX_LEVELS];

void note_place(unsigned index, const level* parent)
{
    if (index >= MAX_LEVELS)
        return;
    if (index == 0 || parent == nullptr || parent->last.name == nullptr) {
        places[index] = engine::PLACE_OF_ROOT;
        return;
    }
    const char* name = parent->last.name;
    places[index] = engine::place_below(places[index - 1], name, static_cast<unsigned>(strlen(name)));
}

void take_report(unsigned index)
{
    on_report_path = false;
    if (report.kind == engine::delete_report::none || report.length == 0)
        return;
    memcpy(report_names, report.path, report.length);
    report_names[report.length] = 0;
    name_count = 0;
    name_starts[name_count++] = 0;
    for (unsigned i = 0; i < report.length; ++i) {
        if (report_names[i] == '/') {
            report_names[i] = 0;
            name_starts[name_count++] = i + 1;
        }
    }
    base_level = index;
    on_report_path = true;
    report_failed = report.kind == engine::delete_report::failed;
    report_error = report.error;
}

// The name to give first at level `index` on the way down the report's
// path, whose level above gave the path's name before it.
const char* report_name_at(unsigned index, const level* parent)
{
    if (index < base_level || index - base_level >= name_count)
        return nullptr;
    if (index > base_level && (parent == nullptr || !parent->last.given_first))
        return nullptr;
    return report_names + name_starts[index - base_level];
}

// The progress line counts what the threads have removed: `context` holds
// how many files it was told of before.
void tell_removed(void* context, uint64_t files)
{
    uint64_t& told = *static_cast<uint64_t*>(context);
    if (files > told)
        feedback::files_deleted(files - told);
    told = files;
}

// Empties the directory fd with the threads when it may: true when it is
// empty now; false with the report of where they stopped, or with no report
// when they did not run.
bool hand_over(int fd, unsigned index, unsigned pattern_length)
{
    report = engine::delete_report {};
    const engine::problem_set* problems = scanned_problems();
    engine::worker_pool* pool = engine_pool();
    if (problems == nullptr || pool == nullptr)
        return false;
    // The threads do not tell what they remove, and -v tells each removal.
    if (feedback::removals_chosen() == feedback::removals::told)
        return false;
    if (index >= MAX_LEVELS || problems->holds(places[index]))
        return false;
    engine::delete_options options;
    if (!deletion_may_start(fd, &options))
        return false;
    engine::walk_limits limits;
    limits.pattern_length = pattern_length;
    limits.pattern_size = SEARCH_PATH_SIZE;
    limits.max_depth = MAX_LEVELS - index;
    limits.read_only = read_only_limit();
    options.progress.removed = tell_removed;
    uint64_t told = 0;
    options.progress.context = &told;
    static const feedback::threads_removals live = {
        [] { return deletion.files_removed(); },
        [] { return deletion.directories_removed(); },
    };
    feedback::threads_removing(&live);
    bool emptied = deletion.run(*pool, fd, limits, &report, options);
    feedback::threads_removed(deletion.files_removed(), deletion.directories_removed());
    return emptied;
}

} // namespace

void engine_deletion_begins()
{
    on_report_path = false;
}

const char* engine_enter_directory(int fd, unsigned index, const level* parent, unsigned pattern_length)
{
    if (current_walk() != engine_walk::deletion)
        return nullptr;
    note_place(index, parent);
    if (on_report_path)
        return report_name_at(index, parent);
    if (hand_over(fd, index, pattern_length))
        return nullptr;
    // A directory not handed over has no report of its own: the names of an
    // earlier one, at this level too, are not its.
    take_report(index);
    return on_report_path ? report_name_at(index, parent) : nullptr;
}

void engine_leave_entry(const level& l, unsigned index)
{
    if (on_report_path && l.last.given_first && index == base_level + name_count - 1)
        on_report_path = false;
}

bool engine_recorded_failure(const last_entry& entry, unsigned index, int* error)
{
    if (!on_report_path || !report_failed || !entry.given_first || index != base_level + name_count - 1)
        return false;
    *error = report_error;
    return true;
}

} // namespace dos::host
