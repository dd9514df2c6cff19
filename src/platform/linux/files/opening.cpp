// Opening directories beneath an open one, as openat2 with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS and RESOLVE_NO_XDEV opens them, or one component at a
// time where the kernel has no openat2; and the descriptors those opens need.
#include "opening.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host_paths.h"
#include "levels.h"
#include "services.h"

#ifdef PRUNALL_FILE_SYSTEM_TESTING
#include "file_system_testing.h"
#endif

namespace dos::host {

namespace {

bool limit_raised;

} // namespace

bool raise_descriptor_limit()
{
    if (limit_raised)
        return false;
    limit_raised = true;
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

namespace {

// The mount that fd lies on, by its id: statx gives it since Linux 5.8,
// name_to_handle_at since 2.6.39 on a file system that makes handles. A bind
// mount keeps the st_dev of the file system it shows, so only the mount's id
// tells that a step has entered one. False when neither call tells.
bool mount_of(int fd, uint64_t* id)
{
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0
        && (sx.stx_mask & STATX_MNT_ID) != 0) {
        *id = sx.stx_mnt_id;
        return true;
    }
    alignas(file_handle) char room[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(room);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount;
    if (name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) != 0)
        return false;
    *id = static_cast<uint64_t>(mount);
    return true;
}

// Whether this process can use openat2.
openat2_use openat2_state;

int open_with_openat2(int dirfd, const char* relative, int flags)
{
    open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    return open_retrying(
        [&] { return static_cast<int>(syscall(SYS_openat2, dirfd, relative, &how, sizeof how)); });
}

// Decides once whether openat2 is there, by opening dirfd's own "." with
// O_PATH: no permission, file system or security module is asked about such
// an open, so only the system call itself can fail it. ENOSYS means a kernel
// before 5.6 or a seccomp filter that answers so; EPERM a filter that answers
// EPERM for the calls it does not know, as container runtimes did before
// openat2. Then, and only then, open_beneath takes the components one by one
// itself. Any error of a real open -- EXDEV, ELOOP, ENOENT, EACCES, EPERM from
// the file system -- is that open's answer, never a reason to try another way.
void decide_openat2(int dirfd)
{
    int fd = open_with_openat2(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        openat2_state = openat2_use::available;
    } else if (errno == ENOSYS || errno == EPERM) {
        openat2_state = openat2_use::missing;
    }
    // Anything else (no descriptor or no memory to spare): openat2 is tried,
    // and the question asked again next time.
}

// One step of open_by_components: the component name below current, opened
// with flags and checked to lie on the mount `mount`.
int open_step(int current, const char* name, int flags, uint64_t mount)
{
    int next = open_retrying([&] { return openat(current, name, flags); });
    uint64_t next_mount;
    // A mount whose id cannot be read is taken for another mount.
    if (next >= 0 && (!mount_of(next, &next_mount) || next_mount != mount)) {
        close(next);
        errno = EXDEV;
        return -1;
    }
    return next;
}

// Without openat2: one component at a time, each opened without following a
// link and checked to lie on the mount of dirfd, and no "..". This refuses
// what RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS and RESOLVE_NO_XDEV refuse.
int open_by_components(int dirfd, char* relative, int flags)
{
    uint64_t mount;
    if (!mount_of(dirfd, &mount)) {
        errno = EXDEV;
        return -1;
    }
    int current = dirfd;
    for (char* component = relative;;) {
        char* slash = strchr(component, '/');
        if (slash != nullptr)
            *slash = 0;
        bool last = slash == nullptr;
        if (!last && (component[0] == 0 || strcmp(component, ".") == 0)) {
            component = slash + 1;
            continue;
        }
        int next = -1;
        if (strcmp(component, "..") == 0) {
            errno = EXDEV;
        } else {
            const char* name = component[0] == 0 ? "." : component;
            next = open_step(
                current, name, last ? flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, mount);
        }
        if (current != dirfd)
            close(current);
        if (next < 0 || last)
            return next;
        current = next;
        component = slash + 1;
    }
}

} // namespace

bool make_room_for_a_descriptor()
{
    int error = errno;
    if (error == EMFILE && raise_descriptor_limit())
        return true;
    if (park_one_level())
        return true;
    errno = error;
    return false;
}

openat2_use openat2_here(int dirfd)
{
    if (openat2_state == openat2_use::not_known_yet)
        decide_openat2(dirfd);
    return openat2_state;
}

int open_beneath(int dirfd, char* relative, int flags)
{
    flags |= O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (openat2_state == openat2_use::not_known_yet)
        decide_openat2(dirfd);
    if (openat2_state != openat2_use::missing)
        return open_with_openat2(dirfd, relative, flags);
    return open_by_components(dirfd, relative, flags);
}

int open_subdirectory(int dirfd, const char* name)
{
    char copy[NAME_SIZE];
    unsigned length = static_cast<unsigned>(strlen(name));
    if (length >= sizeof copy || strchr(name, '/') != nullptr) {
        errno = ENOENT;
        return -1;
    }
    memcpy(copy, name, length + 1);
    return open_beneath(dirfd, copy, O_RDONLY);
}

int open_named_directory(const char* path, unsigned length, int flags)
{
    const char* host = host_path(path, length);
    if (host == nullptr)
        return -1;
    return open_retrying(
        [&] { return openat(AT_FDCWD, host, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

} // namespace dos::host

#ifdef PRUNALL_FILE_SYSTEM_TESTING
void dos::testing::use_openat2(bool allowed)
{
    using dos::host::openat2_use;
    dos::host::openat2_state = allowed ? openat2_use::not_known_yet : openat2_use::missing;
}
#endif
