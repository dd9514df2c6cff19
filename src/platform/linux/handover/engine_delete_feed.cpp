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
#include <string.h>

#include "delete_feed.h"

namespace dos::host {

namespace {

// The progress line counts what the threads have removed: `context` holds
// how many files it was told of before.
void tell_removed(void* context, uint64_t files)
{
    uint64_t& told = *static_cast<uint64_t*>(context);
    if (files > told)
        feedback::files_deleted(files - told);
    told = files;
}

uint64_t files_removed(const void* deletion)
{
    return static_cast<const engine::parallel_delete*>(deletion)->files_removed();
}

uint64_t directories_removed(const void* deletion)
{
    return static_cast<const engine::parallel_delete*>(deletion)->directories_removed();
}

} // namespace

void delete_feed::note_place(unsigned index, const level* parent)
{
    if (index >= MAX_LEVELS)
        return;
    if (index == 0 || parent == nullptr || parent->last.name == nullptr) {
        places_[index] = engine::PLACE_OF_ROOT;
        return;
    }
    const char* name = parent->last.name;
    places_[index] = engine::place_below(places_[index - 1], name, static_cast<unsigned>(strlen(name)));
}

void delete_feed::take_report(unsigned index)
{
    on_report_path_ = false;
    if (report_.kind == engine::delete_report::none || report_.length == 0)
        return;
    memcpy(report_names_, report_.path, report_.length);
    report_names_[report_.length] = 0;
    name_count_ = 0;
    name_starts_[name_count_++] = 0;
    for (unsigned i = 0; i < report_.length; ++i) {
        if (report_names_[i] == '/') {
            report_names_[i] = 0;
            name_starts_[name_count_++] = i + 1;
        }
    }
    base_level_ = index;
    on_report_path_ = true;
    report_failed_ = report_.kind == engine::delete_report::failed;
    report_error_ = report_.error;
}

// The name to give first at level `index` on the way down the report's
// path, whose level above gave the path's name before it.
const char* delete_feed::report_name_at(unsigned index, const level* parent) const
{
    if (index < base_level_ || index - base_level_ >= name_count_)
        return nullptr;
    if (index > base_level_ && (parent == nullptr || !gave_first_name(*parent)))
        return nullptr;
    return report_names_ + name_starts_[index - base_level_];
}

// Empties the directory fd with the threads when it may: true when it is
// empty now; false with the report of where they stopped, or with no report
// when they did not run.
bool delete_feed::hand_over(engine_resources& resources, const engine::problem_set* problems,
    engine::read_only_files read_only, int fd, unsigned index, unsigned pattern_length)
{
    report_ = engine::delete_report {};
    engine::worker_pool* pool = resources.pool();
    if (problems == nullptr || pool == nullptr)
        return false;
    // The threads do not tell what they remove, and -v tells each removal.
    if (feedback::removals_chosen() == feedback::removals::told)
        return false;
    if (index >= MAX_LEVELS || problems->holds(places_[index]))
        return false;
    engine::delete_options options;
    if (!deletion_may_start(fd, &options))
        return false;
    engine::walk_limits limits;
    limits.pattern_length = pattern_length;
    limits.pattern_size = SEARCH_PATH_SIZE;
    limits.max_depth = MAX_LEVELS - index;
    limits.read_only = read_only;
    options.progress.removed = tell_removed;
    uint64_t told = 0;
    options.progress.context = &told;
    live_ = { &deletion_, files_removed, directories_removed };
    feedback::threads_removing(&live_);
    bool emptied = deletion_.run(*pool, fd, limits, &report_, options);
    feedback::threads_removed(deletion_.files_removed(), deletion_.directories_removed());
    return emptied;
}

const char* delete_feed::enter_directory(engine_resources& resources, const engine::problem_set* problems,
    engine::read_only_files read_only, int fd, unsigned index, const level* parent, unsigned pattern_length)
{
    note_place(index, parent);
    if (on_report_path_)
        return report_name_at(index, parent);
    if (hand_over(resources, problems, read_only, fd, index, pattern_length))
        return nullptr;
    // A directory not handed over has no report of its own: the names of an
    // earlier one, at this level too, are not its.
    take_report(index);
    return on_report_path_ ? report_name_at(index, parent) : nullptr;
}

void delete_feed::leave_entry(const level& l, unsigned index)
{
    if (on_report_path_ && gave_first_name(l) && at_reported_entry(index))
        on_report_path_ = false;
}

bool delete_feed::recorded_failure(const level& l, unsigned index, int* error) const
{
    if (!on_report_path_ || !report_failed_ || !gave_first_name(l) || !at_reported_entry(index))
        return false;
    *error = report_error_;
    return true;
}

} // namespace dos::host
