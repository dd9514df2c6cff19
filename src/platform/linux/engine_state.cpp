// The state the feeds of the parallel walks share: the thread count, the
// pool of workers and the walk under way.
#include "engine_state.h"

namespace dos::host {

namespace {

unsigned thread_count; // 0 until first asked
::host::worker_pool pool;
bool pool_started;
unsigned target_walks;
engine_walk walk = engine_walk::none;
const ::host::problem_set* problems;

} // namespace

unsigned engine_threads()
{
    if (thread_count == 0)
        thread_count = ::host::engine_thread_count();
    return thread_count;
}

::host::worker_pool* engine_pool()
{
    if (!pool_started) {
        pool_started = true;
        pool.start(engine_threads() - 1);
    }
    return pool.workers() > 0 ? &pool : nullptr;
}

engine_walk begin_target_walk()
{
    ++target_walks;
    walk = target_walks == 1 ? engine_walk::scan
        : target_walks == 2  ? engine_walk::deletion
                             : engine_walk::other;
    return walk;
}

engine_walk current_walk()
{
    return walk;
}

const ::host::problem_set* scanned_problems()
{
    return problems;
}

void set_scanned_problems(const ::host::problem_set* scanned)
{
    problems = scanned;
}

} // namespace dos::host
