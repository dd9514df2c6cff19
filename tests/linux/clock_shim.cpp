// Preloaded into prunall: a monotonic clock that the test drives. Each time
// the main thread reads CLOCK_MONOTONIC, the clock moves on by
// PRUNALL_SHIM_CLOCK_STEP_MS milliseconds (10 when unset), however long the
// program took in fact: what the program does by its clock then depends on
// how often it looks, not on how loaded the machine is. Other clocks, and
// other threads, get the host's.
//
// With PRUNALL_SHIM_CLOCK_HOLD naming a fifo and PRUNALL_SHIM_CLOCK_HOLD_AT
// a number N, the Nth look waits until the test writes a byte to that fifo:
// the program stands still in the middle of its walk for as long as the
// test likes, and signals reach it there.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

long long step_nanoseconds()
{
    static long long step = [] {
        const char* text = getenv("PRUNALL_SHIM_CLOCK_STEP_MS");
        return (text != nullptr ? atoll(text) : 10) * 1'000'000LL;
    }();
    return step;
}

unsigned long hold_at()
{
    static unsigned long at = [] {
        const char* text = getenv("PRUNALL_SHIM_CLOCK_HOLD_AT");
        return text != nullptr ? strtoul(text, nullptr, 10) : 0UL;
    }();
    return at;
}

// Opened for reading and writing, the fifo does not wait for a writer; the
// read waits for the byte. It goes through the C library, whose read a
// sanitizer's runtime knows for a call that blocks, so that a signal is
// handled while it waits.
void hold()
{
    const char* fifo = getenv("PRUNALL_SHIM_CLOCK_HOLD");
    if (fifo == nullptr)
        return;
    int fd = open(fifo, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    char byte;
    while (read(fd, &byte, 1) < 0) { }
    close(fd);
}

unsigned long looks;
long long now = 1'000'000'000LL;

} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* time)
{
    if (clock != CLOCK_MONOTONIC || syscall(SYS_gettid) != getpid())
        return static_cast<int>(syscall(SYS_clock_gettime, clock, time));
    if (++looks == hold_at())
        hold();
    now += step_nanoseconds();
    time->tv_sec = static_cast<time_t>(now / 1'000'000'000LL);
    time->tv_nsec = static_cast<long>(now % 1'000'000'000LL);
    return 0;
}
