// The state the feeds of the parallel walks share: the thread count, the
// pool of workers and the walk under way.
#include "engine_state.h"

#include <fcntl.h>
#include <unistd.h>

#include "opening.h"
#include "services.h"

namespace dos::host {

namespace {

unsigned thread_count; // 0 until first asked
::host::worker_pool pool;
bool pool_started;
engine_walk walk_under_way = engine_walk::none;
bool first_search_to_come;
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

namespace {

// Whether `count` descriptors can be had now: taken as duplicates of fd,
// and given back at once.
bool descriptors_to_spare(int fd, unsigned count)
{
    int taken[SPARE_DESCRIPTORS];
    unsigned got = 0;
    while (got < count && (taken[got] = fcntl(fd, F_DUPFD_CLOEXEC, 0)) >= 0)
        ++got;
    for (unsigned i = 0; i < got; ++i)
        close(taken[i]);
    return got == count;
}

} // namespace

bool engines_may_start(int fd, ::host::resolution* how)
{
    raise_descriptor_limit();
    switch (openat2_here(fd)) {
    case openat2_use::available:
        *how = ::host::resolution::openat2;
        break;
    case openat2_use::missing:
        *how = ::host::resolution::openat_and_mount_check;
        break;
    case openat2_use::not_known_yet:
        return false;
    }
    return descriptors_to_spare(fd, SPARE_DESCRIPTORS);
}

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

const ::host::problem_set* scanned_problems()
{
    return problems;
}

void set_scanned_problems(const ::host::problem_set* scanned)
{
    problems = scanned;
}

} // namespace dos::host

namespace dos {

void begin_walk(walk which)
{
    host::walk_under_way = which == walk::scan ? host::engine_walk::scan : host::engine_walk::deletion;
    host::first_search_to_come = true;
}

} // namespace dos
