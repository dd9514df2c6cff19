// The working directory as C:'s current directory: change_directory, the
// current directory and drive, and what the other services need to know of
// the directories these have been.
//
// The directory that change_directory last entered, which validation
// checked, is the anchor: the walks and the final removal of a path spelled
// the same work on this very directory, whatever has been renamed since. The
// working directory the program started in, and the text
// get_current_directory gave for it, are kept too: a change to that text
// comes back to this directory exactly, whatever the text would name now.
// Its identity is taken once, before validation changes directories: the
// shell that started the program stays in it, so it is never removed.
//
// The first change is validation's test of the target, and refuses a target
// that is the start directory or holds it, or whose name ends in "." or "..",
// before anything is counted: a deletion that could not remove its target in
// the end would leave half a tree. Each refusal tells its reason on standard
// error.
#include "working_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "feedback.h"
#include "host_paths.h"
#include "opening.h"
#include "services.h"

namespace dos::host {

namespace {

struct {
    char text[SEARCH_PATH_SIZE];
    unsigned length;
    int fd = -1;
    dev_t dev;
    ino_t ino;
} anchor;

// How much is known of the directory the program started in.
enum class identity : uint8_t {
    not_taken, // nothing yet
    unknown, // it could not be opened or looked at
    known, // its dev and ino
};

struct {
    int fd = -1;
    identity taken;
    dev_t dev;
    ino_t ino;
    char text[SEARCH_PATH_SIZE];
    bool text_known;
} start;

// Whether change_directory has left the start directory.
bool directory_changed;
// Whether a change of directory has been asked for: the first is
// validation's test of the target, the ones after it go back to where the
// run started, or test once more.
bool change_tried;

void capture_start()
{
    if (start.taken != identity::not_taken)
        return;
    start.taken = identity::unknown;
    start.fd = open_retrying([] { return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    struct stat st;
    if (start.fd >= 0 && fstat(start.fd, &st) == 0) {
        start.taken = identity::known;
        start.dev = st.st_dev;
        start.ino = st.st_ino;
    }
}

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

bool is_anchor(const char* text, unsigned length)
{
    return anchor.fd >= 0 && length == anchor.length && memcmp(text, anchor.text, length) == 0;
}

int open_anchor()
{
    return open_retrying(
        [] { return openat(anchor.fd, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

bool is_replaced_anchor(const char* path, const struct stat& st)
{
    return anchor.fd >= 0 && strcmp(path, anchor.text) == 0
        && (st.st_dev != anchor.dev || st.st_ino != anchor.ino);
}

bool may_be_working_directory(const struct stat& st)
{
    capture_start();
    if (start.taken != identity::known || (st.st_dev == start.dev && st.st_ino == start.ino))
        return true;
    if (directory_changed)
        return anchor.fd < 0 || (st.st_dev == anchor.dev && st.st_ino == anchor.ino);
    return false;
}

namespace {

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

// The reasons for which a directory that can be entered is no target.
bool refused_as_target(const char* path, int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        feedback::report_error("cannot access", path, errno);
        return true;
    }
    // Validation refuses every root itself, with its own message; the
    // reason is told here, where the target is known.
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
    const char* host
        = error == ELOOP || error == ENOTDIR ? host_path(path, static_cast<unsigned>(strlen(path))) : nullptr;
    if (host != nullptr && lstat(host, &st) == 0 && S_ISLNK(st.st_mode))
        feedback::report("cannot access", path, reason_for(ELOOP));
    else
        feedback::report_error("cannot access", path, error);
}

} // namespace

} // namespace dos::host

namespace dos {

using host::directory_changed;
using host::start;

int change_directory(const char* path)
{
    bool returning = host::change_tried && start.text_known && start.fd >= 0 && strcmp(path, start.text) == 0;
    host::change_tried = true;
    if (returning) {
        if (fchdir(start.fd) != 0)
            return host::dos_directory_error(errno);
        directory_changed = false;
        return 0;
    }
    host::capture_start();
    int fd = -1;
    if (path[0] == 0)
        errno = ENOENT; // an empty path names nothing, not "."
    else
        fd = host::open_named_directory(path, static_cast<unsigned>(strlen(path)), O_PATH);
    if (fd < 0) {
        int error = errno;
        host::report_inaccessible(path, error);
        return host::dos_directory_error(error);
    }
    if (host::refused_as_target(path, fd)) {
        close(fd);
        return ACCESS_DENIED;
    }
    if (fchdir(fd) != 0) {
        int error = errno;
        feedback::report_error("cannot access", path, error);
        close(fd);
        return host::dos_directory_error(error);
    }
    directory_changed = true;
    host::set_anchor(path, fd);
    return 0;
}

int get_current_directory(char* buffer, unsigned size)
{
    static char text[SEARCH_PATH_SIZE + 2];
    if (getcwd(text + 2, sizeof text - 2) == nullptr) {
        int error = errno;
        feedback::report_line().text("cannot read the working directory: ").error(error).send();
        return error == ERANGE ? BUFFER_TOO_SMALL : host::dos_directory_error(error);
    }
    // A directory outside this process's root has no path that leads to it.
    if (text[2] != '/') {
        feedback::report_line().text("cannot read the working directory: ").error(ENOENT).send();
        return PATH_NOT_FOUND;
    }
    text[0] = 'C';
    text[1] = ':';
    unsigned length = 2;
    for (; text[length] != 0; ++length)
        if (text[length] == '/')
            text[length] = '\\';
    if (length + 1 > size || length + 1 > sizeof start.text) {
        feedback::report_line().text("cannot read the working directory: ").error(ENAMETOOLONG).send();
        return BUFFER_TOO_SMALL;
    }
    memcpy(buffer, text, length + 1);
    if (!directory_changed && !start.text_known) {
        host::capture_start();
        memcpy(start.text, text, length + 1);
        start.text_known = true;
    }
    return 0;
}

int get_current_drive()
{
    return host::DRIVE_C;
}

void select_drive(int drive)
{
    // C: is the only drive, and it is always current.
    if (drive == host::DRIVE_C)
        return;
    char letter[] = { static_cast<char>(drive >= 1 && drive <= 26 ? 'A' + drive - 1 : '?'), 0 };
    feedback::report_line()
        .text("there is no drive ")
        .text(letter)
        .text(": here (C: is the only one, and its root is '/')")
        .send();
}

} // namespace dos
