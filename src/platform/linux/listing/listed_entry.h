// How an entry of a host listing is read: the one rule of every walk (the
// file services' searches, the parallel count and deletion, the floor of the
// benchmark), so that they all see the same entries.
//
// "." and ".." are no entries to walk. The listing's own type is trusted for a directory; anything else is
// looked at once, without following a link, for its kind, its size and its
// mode. An entry gone since it was listed is passed over. A file without its
// owner's write bit is read-only.
#pragma once

#include <dirent.h>
#include <stdint.h>

namespace listing {

inline bool is_dot_name(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// What one look at an entry found.
enum class entry_kind : uint8_t {
    gone, // it is no longer there: no walk gives it
    directory,
    file, // anything that is not a directory: a file, a link, a device
    unknown, // it is there but could not be looked at (error says why)
};

struct listed_entry {
    entry_kind kind;
    // Whether mode and size are known: false for a directory known from the
    // listing alone and for an entry that could not be looked at.
    bool looked;
    unsigned mode;
    uint64_t size; // a file's; 0 for anything else
    int error; // why an entry of kind unknown could not be looked at
};

// The entry `name` of the directory open as dirfd, looked at once.
listed_entry look_at_entry(int dirfd, const char* name);
// The entry a listing of dirfd gave, read by the rule above.
listed_entry read_listed_entry(int dirfd, const dirent64* entry);

// A file whose owner may not write it: the sequential walk asks about it
// before it deletes it (unless -I).
bool is_read_only(const listed_entry& entry);

} // namespace listing
