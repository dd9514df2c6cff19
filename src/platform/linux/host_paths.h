// DOS paths as the host's paths: the one drive, the separators, the host
// text of a path, and the DOS error code of a host error.
#pragma once

namespace dos::host {

// The host's only drive, C:, whose root is the host's root.
constexpr int DRIVE_C = 3;

bool is_separator(char c);
// "." or "..".
bool is_dot_name(const char* name);

// The drive number of a path's first character, counted as validation counts
// it; 0 when the path has no drive.
int drive_of(const char* path);

// The host's text for the first length characters of a DOS path without its
// drive, in one buffer that the next call overwrites: C:\home\x gives
// /home/x, C:x\y gives x/y. Separators at the end are dropped, a lone "/"
// stays; nothing at all is ".". nullptr, with errno set, when it does not fit.
char* host_text(const char* path, unsigned length);
// The same for a path that may start with a drive: only C: is there.
char* host_path(const char* path, unsigned length);

// The DOS error code for a host errno value; never 0.
int dos_error(int error);
// The same for a call on a directory (3Ah, 3Bh, 47h), where DOS tells a
// missing directory as PATH_NOT_FOUND.
int dos_directory_error(int error);

} // namespace dos::host
