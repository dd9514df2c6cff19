// Preloaded into prunall: a system whose table of open files is full. Once
// the process holds PRUNALL_SHIM_OPEN_LIMIT descriptors, every further open
// fails with ENFILE, whatever the process's own limit.
//
// The kernel gives the lowest free number, so a descriptor numbered at or
// above the limit means that many are open: such an open is undone and
// reported as ENFILE. The first failure given is noted in the file named by
// PRUNALL_SHIM_REPORT, so that a test can tell the shim was in effect.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int open_limit()
{
    static int limit = [] {
        const char* text = getenv("PRUNALL_SHIM_OPEN_LIMIT");
        return text != nullptr ? atoi(text) : 0;
    }();
    return limit;
}

void note_first_failure()
{
    static bool noted;
    const char* report = getenv("PRUNALL_SHIM_REPORT");
    if (noted || report == nullptr)
        return;
    noted = true;
    // Straight to the kernel: this open is the shim's own.
    int fd = static_cast<int>(
        ::syscall(SYS_openat, AT_FDCWD, report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd >= 0) {
        ssize_t written = write(fd, "ENFILE\n", 7);
        (void)written;
        close(fd);
    }
}

// The result of a real open, as the full table makes it.
long limited(long fd)
{
    int limit = open_limit();
    if (fd < 0 || limit <= 0 || fd < limit)
        return fd;
    close(static_cast<int>(fd));
    note_first_failure();
    errno = ENFILE;
    return -1;
}

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool takes_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The mode argument is there only when the flags ask for one.
mode_t mode_of(int flags, va_list arguments)
{
    return takes_mode(flags) ? va_arg(arguments, mode_t) : 0;
}

} // namespace

extern "C" {

// Every way the C library opens a file by name: the plain calls and the
// checked ones that _FORTIFY_SOURCE builds call instead.
#define PRUNALL_SHIM_OPEN(name)                                                                              \
    int name(const char* path, int flags, ...)                                                               \
    {                                                                                                        \
        static auto real = next<int (*)(const char*, int, ...)>(#name);                                      \
        va_list arguments;                                                                                   \
        va_start(arguments, flags);                                                                          \
        mode_t mode = mode_of(flags, arguments);                                                             \
        va_end(arguments);                                                                                   \
        return static_cast<int>(limited(real(path, flags, mode)));                                           \
    }
#define PRUNALL_SHIM_OPENAT(name)                                                                            \
    int name(int dirfd, const char* path, int flags, ...)                                                    \
    {                                                                                                        \
        static auto real = next<int (*)(int, const char*, int, ...)>(#name);                                 \
        va_list arguments;                                                                                   \
        va_start(arguments, flags);                                                                          \
        mode_t mode = mode_of(flags, arguments);                                                             \
        va_end(arguments);                                                                                   \
        return static_cast<int>(limited(real(dirfd, path, flags, mode)));                                    \
    }

PRUNALL_SHIM_OPEN(open)
PRUNALL_SHIM_OPEN(open64)
PRUNALL_SHIM_OPEN(__open_2)
PRUNALL_SHIM_OPEN(__open64_2)
PRUNALL_SHIM_OPENAT(openat)
PRUNALL_SHIM_OPENAT(openat64)
PRUNALL_SHIM_OPENAT(__openat_2)
PRUNALL_SHIM_OPENAT(__openat64_2)

// openat2 has no wrapper in the C library: it is called through syscall.
long syscall(long number, ...) noexcept
{
    static auto real = next<long (*)(long, ...)>("syscall");
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long& argument : a)
        argument = va_arg(arguments, long);
    va_end(arguments);
    long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    return number == SYS_openat2 ? limited(result) : result;
}

} // extern "C"
