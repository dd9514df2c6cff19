// The program's hand-over: the walk the core announced, and each call of the
// file services passed to the feed of that walk (engine_handover.h says in
// which order).
#include "engine_handover.h"

#include "read_only_files.h"

namespace dos::host {

namespace {

engine_handover the_handover;

// How both parallel walks take a read-only file, as the command line chose
// (read_only_files.h): one the core must meet for its question, or one to
// delete as any other.
engine::read_only_files read_only_limit()
{
    return read_only_policy() == read_only_questions::each ? engine::read_only_files::asked_about
                                                           : engine::read_only_files::deleted;
}

} // namespace

walk_handover& handover()
{
    return the_handover;
}

void engine_handover::walk_begins(walk which)
{
    walk_ = which == walk::scan ? walk_under_way::scan : walk_under_way::deletion;
    first_search_to_come_ = true;
    // A target's count finds its own problems, and its deletion follows no
    // report of an earlier target's.
    if (which == walk::scan)
        scan_.forget_problems();
    else
        deletion_.begins();
}

bool engine_handover::search_begins()
{
    bool first = first_search_to_come_;
    first_search_to_come_ = false;
    return first;
}

bool engine_handover::answers_search(
    const char* pattern, unsigned length, unsigned, find_record* record, int* error)
{
    if (!scan_.feeding())
        return false;
    *error = scan_.find_first(pattern, length, record);
    return true;
}

bool engine_handover::takes_target(
    int fd, const char* pattern, unsigned length, unsigned attributes, find_record* record, int* error)
{
    if (open_levels() != 0 || resources_.threads() < 2 || walk_ != walk_under_way::scan
        || (attributes & DIRECTORY) == 0)
        return false;
    return scan_.start(resources_, read_only_limit(), fd, pattern, length, record, error);
}

int engine_handover::next_answered(find_record* record)
{
    return scan_.find_next(record);
}

const char* engine_handover::enters_directory(
    int fd, unsigned index, const level* parent, unsigned pattern_length)
{
    if (walk_ != walk_under_way::deletion)
        return nullptr;
    return deletion_.enter_directory(
        resources_, scan_.problems(), read_only_limit(), fd, index, parent, pattern_length);
}

void engine_handover::leaves_entry(const level& l, unsigned index)
{
    deletion_.leave_entry(l, index);
}

bool engine_handover::recorded_failure(const level& l, unsigned index, int* error)
{
    return deletion_.recorded_failure(l, index, error);
}

bool engine_handover::gives_back_memory()
{
    bool held = resources_.stop_pool();
    if (scan_.give_back_problems())
        held = true;
    return held;
}

} // namespace dos::host
