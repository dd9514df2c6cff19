// The working directory: the directory the program started in, and the
// anchor, the directory that change_directory last entered.
#pragma once

#include <sys/stat.h>

namespace dos::host {

// Whether the first length characters of text spell the anchor's path as
// change_directory was given it.
bool is_anchor(const char* text, unsigned length);
// The anchor, opened for listing.
int open_anchor();
// Whether path is the anchor's path and st no longer the anchor: the
// directory validation checked has been replaced since.
bool is_replaced_anchor(const char* path, const struct stat& st);

// Whether a directory is, or may be, a current directory: the one the
// program started in, or the one change_directory has entered since. When
// either is not known, every directory may be it.
bool may_be_working_directory(const struct stat& st);

} // namespace dos::host
