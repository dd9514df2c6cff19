// The moment up to which a thread of the parallel walks waits when it must
// look up again before anyone wakes it.
#pragma once

#include <time.h>

namespace engine {

// `milliseconds` after `now`, as the timed waits take a moment: its
// nanoseconds below a second, or the wait refuses it at once (EINVAL) and
// its thread spins instead of waiting.
inline timespec later_by(timespec now, unsigned milliseconds)
{
    now.tv_sec += milliseconds / 1000;
    now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000l;
    if (now.tv_nsec >= 1000000000l) {
        now.tv_nsec -= 1000000000l;
        ++now.tv_sec;
    }
    return now;
}

} // namespace engine
