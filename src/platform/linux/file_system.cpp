// The DOS file and drive services over the host's file system.
//
// The host is a machine with one drive, C:, whose root is the host's root
// and whose current directory is the process's working directory. A path
// that begins with a letter and a colon is on a drive, and both "\" and "/"
// separate its components; any other path is the host's own, relative to the
// working directory unless it starts with "/", and "\" is a character of its
// names. A listing gives "." and ".." first, then the
// host's entries in the host's order: directories as 10h, everything else
// (files, symbolic links, fifos, sockets, devices) as 20h with the size that
// lstat gives. A file is read-only when its owner has no write permission.
//
// Linux unlinks a file whatever its mode, so the read-only attribute is kept
// the way DOS keeps it: delete_file refuses a file that is read-only, or
// whose mode could not be read, until set_file_attributes has cleared its
// attribute. Clearing it never changes the file's mode: the file may have
// other names, outside the tree, that must keep their protection. The mode
// the refusal goes by is the one the last look at the entry found, the
// listing's or get_file_attributes', so the refusal costs no call of its own.
//
// Every search is one level of a stack of open directories that follows the
// walks: a search for the entries of the subdirectory that the level above
// has just listed is opened relative to that level's descriptor, never by
// path, without following a link and without crossing onto another mount
// (a bind mount of this file system too). A file, link or subdirectory
// named by the entry the top level has just listed is looked at, deleted or
// removed relative to that descriptor and by its name there. So a directory
// that is swapped for a link while the program runs cannot lead a walk
// outside the tree, and a walk costs one open, two reads and one close per
// directory, no look-up from the root.
// Any other path is looked up from the root or from the working directory,
// following links in every component but the last.
//
// A failure tells its host reason on standard error (feedback.h), with the
// path as the caller gave it: the DOS error codes say too little to act on.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "feedback.h"
#include "services.h"

#ifdef PRUNALL_FILE_SYSTEM_TESTING
#include "file_system_testing.h"
#endif

namespace dos {
namespace {

constexpr int DRIVE_C = 3;
constexpr int ACCESS_DENIED = 0x05;
constexpr int INVALID_DRIVE = 0x0F;
constexpr int GENERAL_FAILURE = 0x1F;

// How many searches can be open at once: one per level of the deepest walk
// whose patterns fit SEARCH_PATH_SIZE. A walk starts from a pattern of at
// least SHORTEST_PATTERN characters (a one-letter host path's, "e/*.*": no
// root is ever walked), and each level
// below adds a name of at least one character and a separator. The search at
// depth d, the target's being depth 0, needs SHORTEST_PATTERN + 2 d
// characters and a terminator, so d is at most
// (SEARCH_PATH_SIZE - 1 - SHORTEST_PATTERN) / 2. The walks never open more;
// a search asked for beyond them finds no path.
constexpr unsigned SHORTEST_PATTERN = sizeof "e/*.*" - 1;
constexpr unsigned MAX_LEVELS = (SEARCH_PATH_SIZE - 1 - SHORTEST_PATTERN) / 2 + 1;

// The listings near the top of a tree get large buffers, so that a wide
// directory is read in few calls; the levels below share the cost of deep
// trees, where directories are small, with buffers that still take several
// entries of the longest name.
constexpr unsigned WIDE_LEVELS = 8;
constexpr unsigned WIDE_BUFFER = 64 * 1024;
constexpr unsigned NARROW_BUFFER = 2 * 1024;
// A read needs room for at least one entry of the longest name.
constexpr unsigned ENTRY_ROOM = offsetof(dirent64, d_name) + NAME_SIZE + 8;

alignas(8) char wide_buffers[WIDE_LEVELS][WIDE_BUFFER];
alignas(8) char narrow_buffers[MAX_LEVELS - WIDE_LEVELS][NARROW_BUFFER];

const char DOT[] = ".";
const char DOT_DOT[] = "..";

// One open listing.
struct level {
    int fd; // -1 when parked (closed for want of descriptors) or lost
    uint32_t serial;
    bool include_directories;
    bool at_end; // the host has given the whole listing
    bool parked;
    bool lost; // parked, and could not be opened again as the same directory
    bool unparkable;
    uint8_t phase; // 0: "." is next, 1: ".." is next, 2: the host's entries
    // The directory's path as the searches spell it, with its separator at
    // the end, in level_text.
    unsigned text_start;
    unsigned text_end;
    char* buffer;
    unsigned capacity;
    unsigned position;
    unsigned end;
    // The entry last given: its name, its mode when a look at it has found
    // one, and whether its read-only attribute has been cleared since.
    const char* last_name;
    bool mode_known;
    mode_t last_mode;
    bool cleared;
    // The directory's identity, kept while it is parked.
    dev_t dev;
    ino_t ino;
};

level levels[MAX_LEVELS];
unsigned depth;
uint32_t next_serial = 1;
// The paths of the open levels: each level's text extends the one of the
// level it was opened from, so one buffer holds them all.
char level_text[2 * SEARCH_PATH_SIZE + NAME_SIZE];

// The host path of a call, for the calls that look a path up.
char host_path[WORK_PATH_SIZE + 2];

// The directory that change_directory last entered, which validation
// checked: the walks and the final removal of a path spelled the same work
// on this very directory, whatever has been renamed since.
struct {
    char text[SEARCH_PATH_SIZE];
    unsigned length;
    int fd = -1;
    dev_t dev;
    ino_t ino;
} anchor;

// The working directory the program started in, and the text
// get_current_directory gave for it: a change to that text comes back to
// this directory exactly, whatever the text would name now. Its identity is
// taken once, before validation changes directories: the shell that started
// the program stays in it, so it is never removed.
struct {
    int fd = -1;
    bool captured;
    bool identity_known;
    dev_t dev;
    ino_t ino;
    char text[SEARCH_PATH_SIZE];
    bool text_known;
} start;
bool directory_changed;

// The entry named by a path, outside any listing, whose read-only attribute
// set_file_attributes cleared last. An inode number is used again once its
// file is gone, so the time of the inode's last change goes with it: a file
// that has since been changed, or made anew, is read-only again.
struct {
    bool known;
    dev_t dev;
    ino_t ino;
    timespec changed;
} cleared_entry;

bool takes_backslashes(const char* path);

// A separator of path's components: "/", and on a drive "\" too.
bool is_separator(const char* path, char c)
{
    return c == '/' || (c == '\\' && takes_backslashes(path));
}

bool is_dot_name(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int dos_error(int error)
{
    switch (error) {
    case ENOENT:
        return FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EXDEV:
        return PATH_NOT_FOUND;
    case ENODEV:
        return INVALID_DRIVE;
    default:
        return ACCESS_DENIED;
    }
}

// --- Descriptors -----------------------------------------------------------

bool limit_raised;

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

// Reads a level's listing to its end into its buffer, keeping the entry last
// given, whose name is still needed. False when it does not fit.
bool read_to_end(level& l)
{
    if (l.at_end)
        return true;
    if (l.unparkable)
        return false;
    unsigned keep = l.position;
    if (l.last_name >= l.buffer && l.last_name < l.buffer + l.capacity)
        keep = static_cast<unsigned>(l.last_name - l.buffer) - offsetof(dirent64, d_name);
    memmove(l.buffer, l.buffer + keep, l.end - keep);
    if (l.last_name >= l.buffer && l.last_name < l.buffer + l.capacity)
        l.last_name -= keep;
    l.position -= keep;
    l.end -= keep;
    for (;;) {
        if (l.capacity - l.end < ENTRY_ROOM) {
            l.unparkable = true;
            return false;
        }
        ssize_t n = getdents64(l.fd, l.buffer + l.end, l.capacity - l.end);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            l.unparkable = true;
            return false;
        }
        if (n == 0) {
            l.at_end = true;
            return true;
        }
        l.end += static_cast<unsigned>(n);
    }
}

// When the descriptors run out on a deep tree, the shallowest level that
// holds its whole listing gives up its descriptor; it is opened again, and
// checked to be the same directory, when the walk comes back to it.
bool park_one_level()
{
    for (unsigned i = 0; i + 1 < depth; ++i) {
        level& l = levels[i];
        if (l.fd < 0 || !read_to_end(l))
            continue;
        struct stat st;
        if (fstat(l.fd, &st) != 0)
            continue;
        l.dev = st.st_dev;
        l.ino = st.st_ino;
        close(l.fd);
        l.fd = -1;
        l.parked = true;
        return true;
    }
    return false;
}

// Runs an open; when the descriptors run out, raises the soft limit to the
// hard one or parks a level, and tries again.
template <typename Open> int open_retrying(Open open)
{
    for (;;) {
        int fd = open();
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE))
            return fd;
        int error = errno;
        if (error == EMFILE && raise_descriptor_limit())
            continue;
        if (!park_one_level()) {
            errno = error;
            return -1;
        }
    }
}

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

// Whether this process can use openat2: 1 yes, -1 no, 0 not known yet.
int openat2_state;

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
        openat2_state = 1;
    } else if (errno == ENOSYS || errno == EPERM) {
        openat2_state = -1;
    }
    // Anything else (no descriptor or no memory to spare): openat2 is tried,
    // and the question asked again next time.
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
    char* component = relative;
    for (;;) {
        char* slash = strchr(component, '/');
        if (slash != nullptr)
            *slash = 0;
        bool last = slash == nullptr;
        if (strcmp(component, "..") == 0) {
            errno = EXDEV;
        } else if ((component[0] == 0 || strcmp(component, ".") == 0) && !last) {
            component = slash + 1;
            continue;
        } else {
            const char* name = component[0] == 0 ? "." : component;
            int step = last ? flags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int next = open_retrying([&] { return openat(current, name, step); });
            uint64_t next_mount;
            // A mount whose id cannot be read is taken for another mount.
            if (next >= 0 && (!mount_of(next, &next_mount) || next_mount != mount)) {
                close(next);
                next = -1;
                errno = EXDEV;
            }
            if (current != dirfd)
                close(current);
            current = next;
            if (next >= 0 && !last) {
                component = slash + 1;
                continue;
            }
            return current;
        }
        if (current != dirfd)
            close(current);
        return -1;
    }
}

} // namespace

#ifdef PRUNALL_FILE_SYSTEM_TESTING
void testing::use_openat2(bool allowed)
{
    openat2_state = allowed ? 0 : -1;
}
#endif

namespace {

// A directory below dirfd, by a relative host path, opened with flags: no
// link is followed, no component leads above dirfd or onto another mount.
int open_beneath(int dirfd, char* relative, int flags)
{
    flags |= O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (openat2_state == 0)
        decide_openat2(dirfd);
    if (openat2_state >= 0)
        return open_with_openat2(dirfd, relative, flags);
    return open_by_components(dirfd, relative, flags);
}

// The subdirectory name of the directory dirfd, opened for listing.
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

// --- Paths -----------------------------------------------------------------

// The drive number of a path that begins with a letter and a colon, as
// validation counts it; 0 for a host path, which has no drive.
int drive_of(const char* path)
{
    int c = static_cast<unsigned char>(path[0]) | 0x20;
    if (c < 'a' || c > 'z' || path[1] != ':')
        return 0;
    return c - 'a' + 1;
}

// Whether "\" separates the components of path: only on a drive.
bool takes_backslashes(const char* path)
{
    return drive_of(path) != 0;
}

// The host's path for the first length characters of a path, in host_path:
// C:\home\x is /home/x, C:x\y is x/y below the working directory and C:
// alone is "."; with backslashes false, each "\" stays a character of its
// name. Separators at the end are dropped, a lone "/" stays; nothing at all
// is ".".
bool to_host_text(const char* path, unsigned length, bool backslashes)
{
    if (length + 1 >= sizeof host_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (unsigned i = 0; i < length; ++i)
        host_path[i] = path[i] == '\\' && backslashes ? '/' : path[i];
    while (length > 1 && host_path[length - 1] == '/')
        --length;
    if (length == 0)
        host_path[length++] = '.';
    host_path[length] = 0;
    return true;
}

bool to_host_path(const char* path, unsigned length)
{
    int drive = drive_of(path);
    if (drive != 0) {
        if (drive != DRIVE_C) {
            errno = ENODEV;
            return false;
        }
        path += 2;
        length -= 2;
    }
    return to_host_text(path, length, drive != 0);
}

// A directory named by a path, opened with flags; the last component is
// never followed.
int open_named_directory(const char* path, unsigned length, int flags)
{
    if (!to_host_path(path, length))
        return -1;
    return open_retrying(
        [&] { return openat(AT_FDCWD, host_path, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

// An entry named by a path: the open directory that holds it and its name
// there.
struct entry_place {
    int directory = -1;
    const char* name = nullptr;
    level* listed = nullptr; // the level whose last entry it is
    int owned = -1; // a descriptor opened for this call alone
    entry_place() = default;
    entry_place(const entry_place&) = delete;
    entry_place& operator=(const entry_place&) = delete;
    ~entry_place()
    {
        if (owned >= 0)
            close(owned);
    }
};

unsigned text_length(const level& l)
{
    return l.text_end - l.text_start;
}

// Whether path is the top level's directory followed by the name of its
// last entry and `after` more characters.
bool names_last_entry(const level& top, const char* path, unsigned length, unsigned after)
{
    if (top.fd < 0 || top.last_name == nullptr || is_dot_name(top.last_name))
        return false;
    unsigned prefix = text_length(top);
    unsigned name = static_cast<unsigned>(strlen(top.last_name));
    return length == prefix + name + after && memcmp(path, level_text + top.text_start, prefix) == 0
        && memcmp(path + prefix, top.last_name, name) == 0;
}

// The deepest open level whose directory holds path. Such a path is only
// ever taken relative to that level's descriptor: looked up by name, it
// could lead through a link that has taken a directory's place.
level* holding_level(const char* path, unsigned length)
{
    for (unsigned i = depth; i-- > 0;) {
        unsigned prefix = text_length(levels[i]);
        if (length >= prefix && memcmp(path, level_text + levels[i].text_start, prefix) == 0)
            return &levels[i];
    }
    return nullptr;
}

// The directory that holds the entry named by host_path, and its name:
// below dirfd (AT_FDCWD: the working directory) unless the path is absolute.
bool place_entry(int dirfd, entry_place& place)
{
    char* slash = strrchr(host_path, '/');
    char* name = slash != nullptr ? slash + 1 : host_path;
    if (name[0] == 0 || is_dot_name(name)) {
        errno = EINVAL;
        return false;
    }
    if (slash == nullptr) {
        place.directory = dirfd;
        place.name = name;
        return true;
    }
    *slash = 0;
    int fd;
    if (dirfd == AT_FDCWD) {
        const char* parent = slash == host_path ? "/" : host_path;
        fd = open_retrying([&] { return openat(AT_FDCWD, parent, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    } else {
        fd = open_beneath(dirfd, host_path, O_PATH);
    }
    if (fd < 0)
        return false;
    place.owned = fd;
    place.directory = fd;
    place.name = name;
    return true;
}

bool locate_entry(const char* path, entry_place& place)
{
    unsigned length = static_cast<unsigned>(strlen(path));
    if (depth > 0) {
        level& top = levels[depth - 1];
        if (names_last_entry(top, path, length, 0)) {
            place.directory = top.fd;
            place.name = top.last_name;
            place.listed = &top;
            return true;
        }
    }
    if (level* holder = holding_level(path, length)) {
        unsigned prefix = text_length(*holder);
        if (holder->fd < 0) {
            errno = ENOENT;
            return false;
        }
        return to_host_text(path + prefix, length - prefix, takes_backslashes(path))
            && place_entry(holder->fd, place);
    }
    // The directory holding a path given by name is found following links
    // in every component; only the entry itself is never followed.
    return to_host_path(path, length) && place_entry(AT_FDCWD, place);
}

// What a look at an entry finds: its mode, and whether its read-only
// attribute counts as cleared.
struct entry_look {
    mode_t mode;
    bool cleared;
};

bool is_cleared_entry(const struct stat& st)
{
    return cleared_entry.known && cleared_entry.dev == st.st_dev && cleared_entry.ino == st.st_ino
        && cleared_entry.changed.tv_sec == st.st_ctim.tv_sec
        && cleared_entry.changed.tv_nsec == st.st_ctim.tv_nsec;
}

// The mode of a listed entry is the one its last look found, and a look made
// here is kept for the calls that follow. st is filled only by a look made
// here at an entry outside the listings.
int look_at(const entry_place& place, entry_look* look, struct stat* st)
{
    level* listed = place.listed;
    if (listed != nullptr && listed->mode_known) {
        *look = { listed->last_mode, listed->cleared };
        return 0;
    }
    struct stat here;
    if (st == nullptr)
        st = &here;
    if (fstatat(place.directory, place.name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return dos_error(errno);
    if (listed != nullptr) {
        listed->mode_known = true;
        listed->last_mode = st->st_mode;
        *look = { st->st_mode, listed->cleared };
    } else {
        *look = { st->st_mode, is_cleared_entry(*st) };
    }
    return 0;
}

bool is_read_only(const entry_look& look)
{
    return (look.mode & S_IWUSR) == 0 && !look.cleared;
}

void capture_start()
{
    if (start.captured)
        return;
    start.captured = true;
    start.fd = open_retrying([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    struct stat st;
    if (start.fd >= 0 && fstat(start.fd, &st) == 0) {
        start.identity_known = true;
        start.dev = st.st_dev;
        start.ino = st.st_ino;
    }
}

// Whether a directory is, or may be, a current directory: the one the
// program started in, or the one change_directory has entered since. When
// either is not known, every directory may be it.
bool may_be_working_directory(const struct stat& st)
{
    capture_start();
    if (!start.identity_known || (st.st_dev == start.dev && st.st_ino == start.ino))
        return true;
    if (directory_changed)
        return anchor.fd < 0 || (st.st_dev == anchor.dev && st.st_ino == anchor.ino);
    return false;
}

// --- Levels ----------------------------------------------------------------

// Opens a parked level again, from the level above it or the one below, and
// checks that it is still the same directory.
void reopen(unsigned index)
{
    level& l = levels[index];
    int fd = -1;
    if (index + 1 < depth && levels[index + 1].fd >= 0) {
        int child = levels[index + 1].fd;
        fd = open_retrying(
            [&] { return openat(child, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    } else if (index > 0 && levels[index - 1].fd >= 0 && levels[index - 1].last_name != nullptr) {
        fd = open_subdirectory(levels[index - 1].fd, levels[index - 1].last_name);
    }
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino) {
        l.fd = fd;
        l.parked = false;
        return;
    }
    if (fd >= 0)
        close(fd);
    l.lost = true;
}

void pop_level()
{
    level& l = levels[depth - 1];
    if (depth >= 2) {
        level& below = levels[depth - 2];
        if (below.parked && !below.lost)
            reopen(depth - 2);
    }
    if (l.fd >= 0)
        close(l.fd);
    l.fd = -1;
    l.serial = 0;
    --depth;
}

char* buffer_of(unsigned index, unsigned* capacity)
{
    if (index < WIDE_LEVELS) {
        *capacity = WIDE_BUFFER;
        return wide_buffers[index];
    }
    *capacity = NARROW_BUFFER;
    return narrow_buffers[index - WIDE_LEVELS];
}

// The host's reason why a directory cannot be opened or listed, in words for
// the refusals that are this platform's own.
const char* reason_for(int error)
{
    switch (error) {
    case EXDEV:
        return "another file system is mounted there, and it is not entered";
    case ELOOP:
        return "it is a symbolic link, which is never followed";
    case ESTALE:
        return "it is no longer the directory that was listed";
    default:
        return strerror(error);
    }
}

// "cannot read directory" and the directory of a search: the first length
// characters of its pattern, without the separator before "*.*".
void report_unreadable(const char* pattern, unsigned length, int error)
{
    static char directory[SEARCH_PATH_SIZE];
    if (length > 1 && is_separator(pattern, pattern[length - 1]))
        --length;
    if (length >= sizeof directory)
        length = sizeof directory - 1;
    memcpy(directory, pattern, length);
    directory[length] = 0;
    feedback::report("cannot read directory", length > 0 ? directory : ".", reason_for(error));
}

void give(find_record* record, const char* name, uint8_t attribute, uint64_t size)
{
    record->attribute = attribute;
    record->size = size;
    unsigned i = 0;
    for (; name[i] != 0 && i + 1 < NAME_SIZE; ++i)
        record->name[i] = name[i];
    record->name[i] = 0;
}

int next_entry(level& l, find_record* record)
{
    while (l.phase < 2) {
        const char* name = l.phase == 0 ? DOT : DOT_DOT;
        ++l.phase;
        if (!l.include_directories)
            continue;
        l.last_name = name;
        l.mode_known = false;
        l.cleared = false;
        give(record, name, DIRECTORY, 0);
        return 0;
    }
    for (;;) {
        // A level that could not be opened again as the directory it was
        // lists nothing more: its entries are no longer known to be in it.
        // That is a failure, not the end of the listing.
        if (l.fd < 0) {
            l.last_name = nullptr;
            report_unreadable(level_text + l.text_start, l.text_end - l.text_start, ESTALE);
            return GENERAL_FAILURE;
        }
        if (l.position >= l.end) {
            l.last_name = nullptr;
            l.mode_known = false;
            l.cleared = false;
            if (l.at_end)
                return NO_MORE_FILES;
            ssize_t n = getdents64(l.fd, l.buffer, l.capacity);
            if (n < 0 && errno == EINTR)
                continue;
            // A listing that cannot be read further has not ended: entries
            // may be left that the walks never saw, and the caller must not
            // take the directory for empty.
            if (n < 0) {
                report_unreadable(level_text + l.text_start, l.text_end - l.text_start, errno);
                return GENERAL_FAILURE;
            }
            if (n == 0) {
                l.at_end = true;
                return NO_MORE_FILES;
            }
            l.position = 0;
            l.end = static_cast<unsigned>(n);
        }
        auto* entry = reinterpret_cast<dirent64*>(l.buffer + l.position);
        l.position += entry->d_reclen;
        if (is_dot_name(entry->d_name))
            continue;
        // The listing's own type is enough for a directory; anything else is
        // looked at once, for its size and its mode.
        struct stat st;
        bool looked = false;
        if (entry->d_type != DT_DIR) {
            if (fstatat(l.fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                looked = true;
            else if (errno == ENOENT)
                continue; // gone since it was listed
        }
        bool directory = looked ? S_ISDIR(st.st_mode) : entry->d_type == DT_DIR;
        if (directory && !l.include_directories)
            continue;
        l.last_name = entry->d_name;
        l.mode_known = looked;
        l.last_mode = looked ? st.st_mode : 0;
        l.cleared = false;
        uint64_t size = looked && !directory ? static_cast<uint64_t>(st.st_size) : 0;
        give(record, entry->d_name, directory ? DIRECTORY : ARCHIVE, size);
        feedback::listed(directory, size);
        return 0;
    }
}

bool is_match_all(const char* names)
{
    return strcmp(names, "*.*") == 0 || strcmp(names, "*") == 0;
}

} // namespace

int find_first(const char* pattern, unsigned attributes, find_record* record)
{
    record->level = MAX_LEVELS;
    record->serial = 0;
    unsigned length = static_cast<unsigned>(strlen(pattern));
    unsigned names = length;
    while (names > 0 && !is_separator(pattern, pattern[names - 1]) && !(names == 2 && drive_of(pattern) != 0))
        --names;
    // Only the pattern that matches every name is ever asked for.
    if (!is_match_all(pattern + names))
        return FILE_NOT_FOUND;
    if (depth == MAX_LEVELS)
        return PATH_NOT_FOUND;

    int fd;
    unsigned text_start;
    level* top = depth > 0 ? &levels[depth - 1] : nullptr;
    if (top != nullptr && names > 0 && is_separator(pattern, pattern[names - 1])
        && names_last_entry(*top, pattern, names, 1)) {
        fd = open_subdirectory(top->fd, top->last_name);
        text_start = top->text_start;
    } else if (level* holder = holding_level(pattern, names)) {
        unsigned prefix = text_length(*holder);
        text_start = top->text_end;
        fd = -1;
        errno = ESTALE;
        if (holder->fd >= 0 && to_host_text(pattern + prefix, names - prefix, takes_backslashes(pattern)))
            fd = open_beneath(holder->fd, host_path, O_RDONLY);
    } else {
        text_start = top != nullptr ? top->text_end : 0;
        unsigned directory = names;
        if (directory > 0 && is_separator(pattern, pattern[directory - 1]))
            --directory;
        if (anchor.fd >= 0 && directory == anchor.length && memcmp(pattern, anchor.text, directory) == 0)
            fd = open_retrying(
                [&] { return openat(anchor.fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        else
            fd = open_named_directory(pattern, names, O_RDONLY);
    }
    if (fd < 0) {
        // The scan tells why a directory goes uncounted; the deletion takes
        // such a directory for one without entries, and its removal tells
        // why it stays.
        if (feedback::scanning())
            report_unreadable(pattern, names, errno);
        return PATH_NOT_FOUND;
    }
    feedback::opened();
    if (text_start + names > sizeof level_text) {
        close(fd);
        return PATH_NOT_FOUND;
    }

    unsigned index = depth++;
    level& l = levels[index];
    l = level {};
    l.fd = fd;
    l.serial = next_serial++;
    l.include_directories = (attributes & DIRECTORY) != 0;
    l.text_start = text_start;
    l.text_end = text_start + names;
    memcpy(level_text + text_start, pattern, names);
    l.buffer = buffer_of(index, &l.capacity);
    record->level = index;
    record->serial = l.serial;
    int error = next_entry(l, record);
    if (error != 0)
        pop_level();
    return error;
}

int find_next(find_record* record)
{
    if (record->level >= depth || levels[record->level].serial != record->serial)
        return NO_MORE_FILES;
    // Going on with an outer search gives up every search opened inside it.
    while (depth - 1 > record->level)
        pop_level();
    int error = next_entry(levels[record->level], record);
    if (error != 0)
        pop_level();
    return error;
}

// The entry a path names and what a look at it finds: 0, or a DOS error
// code.
static int locate_and_look(const char* path, entry_place& place, entry_look* look, struct stat* st = nullptr)
{
    if (!locate_entry(path, place))
        return dos_error(errno);
    return look_at(place, look, st);
}

int get_file_attributes(const char* path, unsigned* attributes)
{
    entry_place place;
    entry_look look;
    int error = locate_and_look(path, place, &look);
    if (error != 0)
        return error;
    *attributes = (S_ISDIR(look.mode) ? DIRECTORY : ARCHIVE) | (is_read_only(look) ? READ_ONLY : 0);
    return 0;
}

// Only the read-only attribute has a meaning here, and only as the refusal
// of delete_file: clearing it lifts the refusal for this entry, setting it
// again puts the refusal back on a file that its mode makes read-only. The
// mode itself is never changed: a file of several names would change under
// all of them, and Linux needs no write permission on a file to unlink it.
int set_file_attributes(const char* path, unsigned attributes)
{
    if ((attributes & (DIRECTORY | VOLUME_LABEL)) != 0)
        return ACCESS_DENIED;
    entry_place place;
    entry_look look;
    struct stat st;
    int error = locate_and_look(path, place, &look, &st);
    if (error != 0) {
        feedback::report_error("cannot clear the read-only attribute of", path, errno);
        return error;
    }
    // A link has no permissions of its own: what would be changed is the
    // file it points to, which may lie outside the tree.
    if (S_ISLNK(look.mode)) {
        feedback::report("cannot clear the read-only attribute of", path, reason_for(ELOOP));
        return ACCESS_DENIED;
    }
    bool clear = (attributes & READ_ONLY) == 0;
    if (!clear && (look.mode & S_IWUSR) != 0)
        return ACCESS_DENIED;
    if (place.listed != nullptr) {
        place.listed->cleared = clear;
    } else if (clear) {
        cleared_entry = { true, st.st_dev, st.st_ino, st.st_ctim };
    } else if (is_cleared_entry(st)) {
        cleared_entry.known = false;
    }
    return 0;
}

namespace {

int removal_failed(const char* path, int error)
{
    feedback::report_error("cannot remove", path, error);
    return FAILED;
}

int removal_refused(const char* path, const char* reason)
{
    feedback::report("cannot remove", path, reason);
    return FAILED;
}

} // namespace

int delete_file(const char* path)
{
    entry_place place;
    if (!locate_entry(path, place))
        return removal_failed(path, errno);
    // A file whose mode cannot be read may be read-only: it is refused.
    entry_look look;
    struct stat st;
    if (look_at(place, &look, &st) != 0)
        return removal_failed(path, errno);
    if (is_read_only(look))
        return removal_refused(path, "it is read-only");
    if (unlinkat(place.directory, place.name, 0) != 0)
        return removal_failed(path, errno);
    feedback::file_deleted();
    if (place.listed != nullptr) {
        place.listed->mode_known = false;
        place.listed->cleared = false;
    } else if (is_cleared_entry(st)) {
        cleared_entry.known = false;
    }
    return 0;
}

int remove_directory(const char* path)
{
    entry_place place;
    if (!locate_entry(path, place))
        return removal_failed(path, errno);
    struct stat st;
    if (fstatat(place.directory, place.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return removal_failed(path, errno);
    if (S_ISLNK(st.st_mode))
        return removal_refused(path, "it has been replaced by a symbolic link, which is never followed");
    if (!S_ISDIR(st.st_mode))
        return removal_failed(path, ENOTDIR);
    // DOS refuses to remove a current directory; the host would not.
    if (may_be_working_directory(st))
        return removal_refused(path, "it is, or may be, the working directory");
    // The target, spelled as it was checked, must still be that directory.
    if (place.listed == nullptr && anchor.fd >= 0 && strcmp(path, anchor.text) == 0
        && (st.st_dev != anchor.dev || st.st_ino != anchor.ino))
        return removal_refused(path, "it is no longer the directory that was checked");
    if (unlinkat(place.directory, place.name, AT_REMOVEDIR) != 0)
        return removal_failed(path, errno);
    if (place.listed != nullptr) {
        place.listed->mode_known = false;
        place.listed->cleared = false;
    }
    return 0;
}

namespace {

void set_anchor(const char* path, int fd)
{
    if (anchor.fd >= 0)
        close(anchor.fd);
    anchor.fd = -1;
    unsigned length = static_cast<unsigned>(strlen(path));
    struct stat st;
    if (length >= sizeof anchor.text || fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    memcpy(anchor.text, path, length + 1);
    anchor.length = length;
    anchor.fd = fd;
    anchor.dev = st.st_dev;
    anchor.ino = st.st_ino;
}

} // namespace

namespace {

// Whether a change of directory has been asked for: the first is
// validation's test of the target, the ones after it go back to where the
// run started, or test once more.
bool change_tried;

bool same_directory(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_root_directory(const struct stat& st)
{
    struct stat root;
    return stat("/", &root) == 0 && same_directory(root, st);
}

enum class relation { apart, is_start, holds_start };

// How a directory stands to the one the program started in, walking up from
// the start by "..", each step opened from the one below it, until the root,
// whose ".." is itself. False, with the error, when a step cannot be taken.
bool relation_to_start(const struct stat& target, relation* found, int* error)
{
    capture_start();
    struct stat here;
    if (start.fd < 0 || fstat(start.fd, &here) != 0) {
        *error = start.fd < 0 ? EBADF : errno;
        return false;
    }
    if (same_directory(here, target)) {
        *found = relation::is_start;
        return true;
    }
    int current = start.fd;
    for (;;) {
        int parent = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        *error = errno;
        if (current != start.fd)
            close(current);
        if (parent < 0)
            return false;
        struct stat up;
        if (fstat(parent, &up) != 0) {
            *error = errno;
            close(parent);
            return false;
        }
        if (same_directory(up, target) || same_directory(up, here)) {
            close(parent);
            *found = same_directory(up, target) ? relation::holds_start : relation::apart;
            return true;
        }
        here = up;
        current = parent;
    }
}

// Whether the last component of path is "." or "..": no directory can be
// removed by such a name.
bool ends_in_dots(const char* path)
{
    unsigned end = static_cast<unsigned>(strlen(path));
    while (end > 0 && is_separator(path, path[end - 1]))
        --end;
    unsigned begin = end;
    while (begin > 0 && !is_separator(path, path[begin - 1]) && !(begin == 2 && drive_of(path) != 0))
        --begin;
    unsigned length = end - begin;
    return (length == 1 || length == 2) && path[begin] == '.' && path[end - 1] == '.';
}

// The reasons for which a directory that can be entered is no target. The
// root is refused by validation itself, which refuses every root, so its
// reason is told and the change goes ahead.
bool refused_as_target(const char* path, int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        feedback::report_error("cannot access", path, errno);
        return true;
    }
    if (is_root_directory(st)) {
        feedback::report_line line;
        line.text("it is dangerous to operate recursively on ").name(path);
        if (strcmp(path, "/") != 0)
            line.text(" (same as '/')");
        line.send();
        return false;
    }
    relation found;
    int error;
    if (!relation_to_start(st, &found, &error)) {
        feedback::report_line()
            .text("cannot tell whether ")
            .name(path)
            .text(" holds the working directory: ")
            .error(error)
            .send();
        return true;
    }
    if (found != relation::apart) {
        feedback::report("refusing to remove", path,
            found == relation::is_start ? "it is the working directory" : "it holds the working directory");
        return true;
    }
    if (ends_in_dots(path)) {
        feedback::report_line().text("refusing to remove '.' or '..' directory: skipping ").name(path).send();
        return true;
    }
    return false;
}

// Why a target could not be opened as a directory: a link is never
// followed, whatever the error that says so.
void report_inaccessible(const char* path, int error)
{
    struct stat st;
    if ((error == ELOOP || error == ENOTDIR) && host_path[0] != 0 && lstat(host_path, &st) == 0
        && S_ISLNK(st.st_mode))
        feedback::report("cannot access", path, reason_for(ELOOP));
    else
        feedback::report_error("cannot access", path, error);
}

} // namespace

int change_directory(const char* path)
{
    bool returning = change_tried && start.text_known && start.fd >= 0 && strcmp(path, start.text) == 0;
    change_tried = true;
    if (returning) {
        if (fchdir(start.fd) != 0)
            return FAILED;
        directory_changed = false;
        return 0;
    }
    capture_start();
    host_path[0] = 0;
    int fd = -1;
    if (path[0] == 0)
        errno = ENOENT; // an empty path names nothing, not "."
    else
        fd = open_named_directory(path, static_cast<unsigned>(strlen(path)), O_PATH);
    if (fd < 0) {
        report_inaccessible(path, errno);
        return FAILED;
    }
    if (refused_as_target(path, fd)) {
        close(fd);
        return FAILED;
    }
    if (fchdir(fd) != 0) {
        feedback::report_error("cannot access", path, errno);
        close(fd);
        return FAILED;
    }
    directory_changed = true;
    set_anchor(path, fd);
    return 0;
}

void get_current_directory(char* buffer, unsigned size)
{
    static char text[SEARCH_PATH_SIZE + 2];
    // A working directory outside the process's root has no path from it.
    bool found = getcwd(text + 2, sizeof text - 2) != nullptr;
    int error = found ? ENOENT : errno;
    if (!found || text[2] != '/') {
        feedback::report_line().text("cannot read the working directory: ").error(error).send();
        return;
    }
    text[0] = 'C';
    text[1] = ':';
    unsigned length = 2;
    for (; text[length] != 0; ++length)
        if (text[length] == '/')
            text[length] = '\\';
    if (length + 1 > size || length + 1 > sizeof start.text) {
        feedback::report_line().text("cannot read the working directory: ").error(ENAMETOOLONG).send();
        return;
    }
    memcpy(buffer, text, length + 1);
    if (!directory_changed && !start.text_known) {
        capture_start();
        memcpy(start.text, text, length + 1);
        start.text_known = true;
    }
}

int get_current_drive()
{
    return DRIVE_C;
}

void select_drive(int drive)
{
    // C: is the only drive, and it is always current.
    if (drive == DRIVE_C)
        return;
    char letter[] = { static_cast<char>(drive >= 1 && drive <= 26 ? 'A' + drive - 1 : '?'), 0 };
    feedback::report_line()
        .text("there is no drive ")
        .text(letter)
        .text(": here (C: is the only one, and its root is '/')")
        .send();
}

} // namespace dos
