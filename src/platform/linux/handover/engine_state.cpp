// The state the feeds of the parallel walks share: the walk under way and
// the problems the count found.
#include "engine_state.h"

#include "engine_walks.h"
#include "feedback.h"
#include "read_only_files.h"
#include "services.h"

namespace dos::host {

namespace {

engine_walk walk_under_way = engine_walk::none;
bool first_search_to_come;
const engine::problem_set* problems;

} // namespace

engine_walk current_walk()
{
    return walk_under_way;
}

bool starts_the_walk()
{
    bool first = first_search_to_come;
    first_search_to_come = false;
    return first;
}

const engine::problem_set* scanned_problems()
{
    return problems;
}

void set_scanned_problems(const engine::problem_set* scanned)
{
    problems = scanned;
}

engine::read_only_files read_only_limit()
{
    return read_only_policy() == read_only_questions::each ? engine::read_only_files::asked_about
                                                           : engine::read_only_files::deleted;
}

} // namespace dos::host

namespace dos {

void begin_walk(walk which)
{
    host::walk_under_way = which == walk::scan ? host::engine_walk::scan : host::engine_walk::deletion;
    host::first_search_to_come = true;
    // A target's count finds its own problems, and its deletion follows no
    // report of an earlier target's.
    if (which == walk::scan) {
        host::problems = nullptr;
    } else {
        host::engine_deletion_begins();
        feedback::deletion_begins();
    }
}

} // namespace dos
