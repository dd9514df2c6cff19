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
#include "working_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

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

} // namespace dos::host

namespace dos {

using host::directory_changed;
using host::start;

int change_directory(const char* path)
{
    if (start.text_known && start.fd >= 0 && strcmp(path, start.text) == 0) {
        if (fchdir(start.fd) != 0)
            return host::dos_directory_error(errno);
        directory_changed = false;
        return 0;
    }
    host::capture_start();
    int fd = host::open_named_directory(path, static_cast<unsigned>(strlen(path)), O_PATH);
    if (fd < 0)
        return host::dos_directory_error(errno);
    if (fchdir(fd) != 0) {
        int error = errno;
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
    if (getcwd(text + 2, sizeof text - 2) == nullptr)
        return errno == ERANGE ? BUFFER_TOO_SMALL : host::dos_directory_error(errno);
    // A directory outside this process's root has no path that leads to it.
    if (text[2] != '/')
        return PATH_NOT_FOUND;
    text[0] = 'C';
    text[1] = ':';
    unsigned length = 2;
    for (; text[length] != 0; ++length)
        if (text[length] == '/')
            text[length] = '\\';
    if (length + 1 > size || length + 1 > sizeof start.text)
        return BUFFER_TOO_SMALL;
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

void select_drive(int)
{
    // C: is the only drive, and it is always current.
}

} // namespace dos
