// The file services on one entry named by a path: its attributes, its
// deletion and, for a directory, its removal.
//
// An entry that the top search has just listed is looked at, deleted or
// removed relative to that search's descriptor and by its name there, and
// one below an open search relative to that search's descriptor: so a
// directory that is swapped for a link while the program runs cannot lead a
// walk outside the tree. Any other path is looked up from the root or from
// the working directory, following links in every component but the last.
//
// A file is read-only when its owner has no write permission. Linux unlinks
// a file whatever its mode, so the read-only attribute is kept the way DOS
// keeps it: delete_file refuses a file that is read-only, or whose mode could
// not be read, until set_file_attributes has cleared its attribute. Clearing
// it never changes the file's mode: the file may have other names, outside
// the tree, that must keep their protection. The mode the refusal goes by is
// the one the last look at the entry found, the listing's or
// get_file_attributes', so the refusal costs no call of its own.
//
// With -I there is no question before a read-only file: no file has the
// attribute, and delete_file refuses none for its mode.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "feedback.h"
#include "host_paths.h"
#include "levels.h"
#include "opening.h"
#include "read_only_files.h"
#include "services.h"
#include "walk_handover.h"
#include "working_directory.h"

namespace dos::host {

namespace {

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

// An entry named by a path: the open directory that holds it and its name
// there.
struct entry_place {
    int directory = -1;
    const char* name = nullptr;
    last_entry* listed = nullptr; // when it is the entry a level gave last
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

// The directory that holds the entry named by host text, and its name:
// below dirfd (AT_FDCWD: the working directory) unless the path is absolute.
bool place_entry(int dirfd, char* host, entry_place& place)
{
    char* slash = strrchr(host, '/');
    char* name = slash != nullptr ? slash + 1 : host;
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
        const char* parent = slash == host ? "/" : host;
        fd = open_retrying([&] { return openat(AT_FDCWD, parent, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    } else {
        fd = open_beneath(dirfd, host, O_PATH);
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
    level* top = top_level();
    if (top != nullptr && names_last_entry(*top, path, length, 0)) {
        place.directory = top->fd;
        place.name = top->last.name;
        place.listed = &top->last;
        return true;
    }
    if (level* holder = holding_level(path, length)) {
        unsigned prefix = text_length(*holder);
        if (holder->fd < 0) {
            errno = ENOENT;
            return false;
        }
        char* relative = host_text(path + prefix, length - prefix, takes_backslashes(path));
        return relative != nullptr && place_entry(holder->fd, relative, place);
    }
    // The directory holding a path given by name is found following links
    // in every component; only the entry itself is never followed.
    char* host = host_path(path, length);
    return host != nullptr && place_entry(AT_FDCWD, host, place);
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
    last_entry* listed = place.listed;
    if (listed != nullptr && listed->known != knowledge::nothing) {
        *look = { listed->mode, listed->known == knowledge::mode_and_cleared };
        return 0;
    }
    struct stat here;
    if (st == nullptr)
        st = &here;
    if (fstatat(place.directory, place.name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return dos_error(errno);
    if (listed != nullptr) {
        listed->known = knowledge::mode;
        listed->mode = st->st_mode;
        *look = { st->st_mode, false };
    } else {
        *look = { st->st_mode, is_cleared_entry(*st) };
    }
    return 0;
}

bool is_read_only(const entry_look& look)
{
    return (look.mode & S_IWUSR) == 0 && !look.cleared && read_only_policy() == read_only_questions::each;
}

// The entry a path names and what a look at it finds: 0, or a DOS error
// code.
int locate_and_look(const char* path, entry_place& place, entry_look* look, struct stat* st = nullptr)
{
    if (!locate_entry(path, place))
        return dos_error(errno);
    return look_at(place, look, st);
}

// The failure that the hand-over recorded for this entry, which stands for
// the call the core now makes: 0 when there is none. Only the entry the top
// level gave last can have one.
int recorded_failure(const entry_place& place)
{
    int error = 0;
    if (place.listed != nullptr && handover().recorded_failure(*top_level(), open_levels() - 1, &error))
        return error;
    return 0;
}

// After an entry is gone: its name in a listing knows nothing more, and an
// attribute cleared for its inode lapses.
void forget(const entry_place& place, const struct stat* st)
{
    if (place.listed != nullptr)
        place.listed->known = knowledge::nothing;
    else if (st != nullptr && is_cleared_entry(*st))
        cleared_entry.known = false;
}

} // namespace

} // namespace dos::host

namespace dos {

using host::entry_look;
using host::entry_place;

int get_file_attributes(const char* path, unsigned* attributes)
{
    entry_place place;
    entry_look look {};
    int error = host::locate_and_look(path, place, &look);
    if (error != 0)
        return error;
    *attributes = (S_ISDIR(look.mode) ? DIRECTORY : ARCHIVE) | (host::is_read_only(look) ? READ_ONLY : 0);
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
    entry_look look {};
    struct stat st;
    int error = host::locate_and_look(path, place, &look, &st);
    if (error != 0) {
        feedback::report_error("cannot clear the read-only attribute of", path, errno);
        return error;
    }
    // A link has no permissions of its own: what would be changed is the
    // file it points to, which may lie outside the tree.
    if (S_ISLNK(look.mode)) {
        feedback::report("cannot clear the read-only attribute of", path, host::reason_for(ELOOP));
        return ACCESS_DENIED;
    }
    bool clear = (attributes & READ_ONLY) == 0;
    if (!clear && (look.mode & S_IWUSR) != 0)
        return ACCESS_DENIED;
    if (place.listed != nullptr)
        place.listed->known = clear ? host::knowledge::mode_and_cleared : host::knowledge::mode;
    else if (clear)
        host::cleared_entry = { true, st.st_dev, st.st_ino, st.st_ctim };
    else if (host::is_cleared_entry(st))
        host::cleared_entry.known = false;
    return 0;
}

namespace {

// A removal that failed, with the host's reason on standard error, and its
// DOS error code.
int removal_failed(const char* path, int error, int code)
{
    feedback::report("cannot remove", path, host::reason_for(error));
    return code;
}

int removal_refused(const char* path, const char* reason, int code)
{
    feedback::report("cannot remove", path, reason);
    return code;
}

} // namespace

int delete_file(const char* path)
{
    entry_place place;
    if (!host::locate_entry(path, place))
        return removal_failed(path, errno, host::dos_error(errno));
    if (int failure = host::recorded_failure(place); failure != 0)
        return removal_failed(path, failure, host::dos_error(failure));
    // A file whose mode cannot be read may be read-only: it is refused.
    entry_look look {};
    struct stat st;
    if (int error = host::look_at(place, &look, &st); error != 0)
        return removal_failed(path, errno, error);
    if (host::is_read_only(look))
        return removal_refused(path, "it is read-only", ACCESS_DENIED);
    if (unlinkat(place.directory, place.name, 0) != 0)
        return removal_failed(path, errno, host::dos_error(errno));
    host::forget(place, &st);
    feedback::file_deleted();
    feedback::count_removed(feedback::removed_kind::file);
    feedback::removed(feedback::removed_kind::file, path);
    return 0;
}

int remove_directory(const char* path)
{
    entry_place place;
    if (!host::locate_entry(path, place))
        return removal_failed(path, errno, host::dos_directory_error(errno));
    if (int failure = host::recorded_failure(place); failure != 0)
        return removal_failed(path, failure, host::dos_directory_error(failure));
    struct stat st;
    if (fstatat(place.directory, place.name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return removal_failed(path, errno, host::dos_directory_error(errno));
    if (S_ISLNK(st.st_mode))
        return removal_refused(
            path, "it has been replaced by a symbolic link, which is never followed", PATH_NOT_FOUND);
    if (!S_ISDIR(st.st_mode))
        return removal_failed(path, ENOTDIR, PATH_NOT_FOUND);
    // DOS refuses to remove a current directory; the host would not.
    if (host::may_be_working_directory(st))
        return removal_refused(path, "it is, or may be, the working directory", CURRENT_DIRECTORY);
    // The target, spelled as it was checked, must still be that directory.
    if (place.listed == nullptr && host::is_replaced_anchor(path, st))
        return removal_refused(path, "it is no longer the directory that was checked", ACCESS_DENIED);
    if (unlinkat(place.directory, place.name, AT_REMOVEDIR) != 0)
        return removal_failed(path, errno, host::dos_directory_error(errno));
    host::forget(place, nullptr);
    feedback::count_removed(feedback::removed_kind::directory);
    feedback::removed(feedback::removed_kind::directory, path);
    return 0;
}

} // namespace dos
