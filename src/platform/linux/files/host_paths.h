// DOS paths and the host's own as the host's paths: the one drive, the
// separators, the host text of a path, and the DOS error code of a host
// error.
#pragma once

#include "listed_entry.h"

namespace dos::host {

// The host's only drive, C:, whose root is the host's root.
constexpr int DRIVE_C = 3;

// Whether "\" separates the components of path: only when it begins with a
// drive. A host path, which does not, may have "\" in its names.
bool takes_backslashes(const char* path);
// Whether c separates components of path: "/", and on a drive "\" too.
bool is_separator(const char* path, char c);
// "." or "..", as every listing is read.
using listing::is_dot_name;

// The drive number of a path that begins with a letter and a colon, as
// validation counts it; 0 for a host path, which has no drive.
int drive_of(const char* path);

// The host's text for the first length characters of a path without its
// drive, in one buffer that the next call overwrites: C:\home\x gives
// /home/x, C:x\y gives x/y; with backslashes false, each "\" stays a
// character of its name. Separators at the end are dropped, a lone "/"
// stays; nothing at all is ".". nullptr, with errno set, when it does not fit.
char* host_text(const char* path, unsigned length, bool backslashes);
// The same for a whole path, a host path or one that starts with a drive:
// only C: is there.
char* host_path(const char* path, unsigned length);

// The words for a host errno value on standard error: the host's own, or the
// platform's for the refusals that are its own (a link not followed, a mount
// not entered, a directory that is no longer the one listed).
const char* reason_for(int error);

// The DOS error code for a host errno value; never 0.
int dos_error(int error);
// The same for a call on a directory (3Ah, 3Bh, 47h), where DOS tells a
// missing directory as PATH_NOT_FOUND.
int dos_directory_error(int error);

} // namespace dos::host
