// The state the feeds of the parallel walks share: the thread count, the
// pool of workers and the walk under way.
#include "engine_state.h"

#include <fcntl.h>
#include <unistd.h>

#include "opening.h"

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
