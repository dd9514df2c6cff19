// Preloaded into prunall: a file that is busy for a moment. The first
// unlinkat of an entry named PRUNALL_SHIM_BUSY_NAME, by whichever thread,
// fails with EBUSY; every later one goes through. So a test can tell a
// failure that the program reports from one that it tries again.
#include <atomic>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

std::atomic<bool> failed;

bool fails_now(const char* path)
{
    const char* busy = getenv("PRUNALL_SHIM_BUSY_NAME");
    if (busy == nullptr || path == nullptr)
        return false;
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    return strcmp(name, busy) == 0 && !failed.exchange(true);
}

} // namespace

extern "C" int unlinkat(int dirfd, const char* path, int flags)
{
    static auto real = reinterpret_cast<int (*)(int, const char*, int)>(dlsym(RTLD_NEXT, "unlinkat"));
    if (fails_now(path)) {
        errno = EBUSY;
        return -1;
    }
    return real(dirfd, path, flags);
}
