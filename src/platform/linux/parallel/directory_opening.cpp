// The steps the parallel walks take between directories: a subdirectory
// opened by its name below its parent, never through a link or onto another
// mount, a parent opened again from its child, a listing read, and the
// identity of what was opened.
#include "directory_handles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stddef.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace engine {

namespace {

// A device number never equals a mount id: mount ids are small counters.
constexpr uint64_t DEVICE_MARK = uint64_t(1) << 63;

} // namespace

ssize_t read_listing(int fd, char* buffer, size_t size, listing_end* end)
{
    size_t length = 0;
    *end = listing_end::more;
    while (size - length >= LISTING_ENTRY_ROOM) {
        ssize_t got;
        do
            got = getdents64(fd, buffer + length, size - length);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            *end = got == 0 ? listing_end::ended : listing_end::broken;
            break;
        }
        length += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(length);
}

int identify(int fd, uint64_t* mount, uint64_t* ino)
{
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) == 0) {
        *ino = sx.stx_ino;
        if ((sx.stx_mask & STATX_MNT_ID) != 0)
            *mount = sx.stx_mnt_id;
        else
            *mount = DEVICE_MARK | (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
        return 0;
    }
    if (errno != ENOSYS)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    *ino = st.st_ino;
    *mount = DEVICE_MARK | (uint64_t(major(st.st_dev)) << 32) | minor(st.st_dev);
    return 0;
}

namespace {

// A directory just opened, kept when it lies on the mount `mount` (its inode
// number in *ino): fd; else closed, and -errno (EXDEV for another mount).
int kept_on_mount(int fd, uint64_t mount, uint64_t* ino)
{
    uint64_t opened_mount;
    int error = identify(fd, &opened_mount, ino);
    if (error == 0 && opened_mount != mount)
        error = EXDEV;
    if (error != 0) {
        close(fd);
        return -error;
    }
    return fd;
}

} // namespace

int open_subdirectory_below(int dirfd, const char* name, resolution how, uint64_t mount, uint64_t* ino)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    if (how == resolution::openat2) {
        open_how beneath {};
        beneath.flags = flags;
        beneath.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
        do
            fd = static_cast<int>(syscall(SYS_openat2, dirfd, name, &beneath, sizeof beneath));
        while (fd < 0 && errno == EINTR);
    } else {
        // No openat2 here: O_NOFOLLOW refuses a link, and the mount is
        // checked below.
        do
            fd = openat(dirfd, name, flags);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0)
        return -errno;
    return kept_on_mount(fd, mount, ino);
}

int open_parent_of(int fd, uint64_t mount, uint64_t* ino)
{
    int parent;
    do
        parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (parent < 0 && errno == EINTR);
    if (parent < 0)
        return -errno;
    return kept_on_mount(parent, mount, ino);
}

} // namespace engine
