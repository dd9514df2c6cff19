// DOS paths as the host's paths: C: is the host's root and its current
// directory the process's working directory, and on it both "\" and "/"
// separate components. A path that does not begin with a letter and a colon
// is the host's own, relative to the working directory unless it starts with
// "/", and "\" is a character of its names. And the DOS error codes that
// host errors are given as.
#include "host_paths.h"

#include <errno.h>
#include <string.h>

#include "services.h"

namespace dos::host {

namespace {

// The host path of a call, for the calls that look a path up.
char host_buffer[WORK_PATH_SIZE + 2];

} // namespace

bool takes_backslashes(const char* path)
{
    return drive_of(path) != 0;
}

bool is_separator(const char* path, char c)
{
    return c == '/' || (c == '\\' && takes_backslashes(path));
}

int drive_of(const char* path)
{
    int c = static_cast<unsigned char>(path[0]) | 0x20;
    if (c < 'a' || c > 'z' || path[1] != ':')
        return 0;
    return c - 'a' + 1;
}

char* host_text(const char* path, unsigned length, bool backslashes)
{
    if (length + 1 >= sizeof host_buffer) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    for (unsigned i = 0; i < length; ++i)
        host_buffer[i] = path[i] == '\\' && backslashes ? '/' : path[i];
    while (length > 1 && host_buffer[length - 1] == '/')
        --length;
    if (length == 0)
        host_buffer[length++] = '.';
    host_buffer[length] = 0;
    return host_buffer;
}

char* host_path(const char* path, unsigned length)
{
    int drive = drive_of(path);
    if (drive != 0) {
        if (drive != DRIVE_C) {
            errno = ENODEV;
            return nullptr;
        }
        path += 2;
        length -= 2;
    }
    return host_text(path, length, drive != 0);
}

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

int dos_directory_error(int error)
{
    return error == ENOENT ? PATH_NOT_FOUND : dos_error(error);
}

} // namespace dos::host
