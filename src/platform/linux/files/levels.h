// The stack of open listings that follows the walks: one level per search,
// each with its directory's descriptor, its buffer of the host's entries and
// the entry it gave last.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "services.h"

namespace dos::host {

// How many searches can be open at once: one per level of the deepest walk
// whose patterns fit SEARCH_PATH_SIZE. A walk starts from a pattern of at
// least SHORTEST_PATTERN characters (a one-letter host path's, "e/*.*": no
// root is ever walked), and each level below adds a name of at least one
// character and a separator. The search at
// depth d, the target's being depth 0, needs SHORTEST_PATTERN + 2 d
// characters and a terminator, so d is at most
// (SEARCH_PATH_SIZE - 1 - SHORTEST_PATTERN) / 2. The walks never open more;
// a search asked for beyond them finds no path.
constexpr unsigned SHORTEST_PATTERN = sizeof "e/*.*" - 1;
constexpr unsigned MAX_LEVELS = (SEARCH_PATH_SIZE - 1 - SHORTEST_PATTERN) / 2 + 1;

// What a level gives next: "." and ".." come first, then the host's entries.
enum class stage : uint8_t { dot, dot_dot, host_entries };

// How far the host's listing has been read.
enum class reading : uint8_t {
    under_way,
    ended, // the host has given the whole listing
    buffer_full, // read into the buffer up to its end, with more to come
    cannot_finish, // its rest cannot be read
};

// Whether a level holds its descriptor.
enum class holding : uint8_t {
    open,
    parked, // closed for want of descriptors, to be opened again
    lost, // parked, and could not be opened again as the same directory
};

// What the looks at an entry have found since its level gave it.
enum class knowledge : uint8_t {
    nothing,
    mode, // its mode, in last_entry::mode
    mode_and_cleared, // and its read-only attribute has been cleared since
};

// The entry a level gave last.
struct last_entry {
    const char* name = nullptr; // in the level's buffer, or "." or ".."
    knowledge known = knowledge::nothing;
    mode_t mode = 0;
};

// One open listing.
struct level {
    int fd; // -1 unless held open
    uint32_t serial;
    bool lists_directories;
    stage next;
    reading read;
    holding held;
    // The directory's path as the searches spell it, with its separator at
    // the end, in the one buffer of the levels' texts.
    unsigned text_start;
    unsigned text_end;
    // Where the buffer lies: the level's own, or memory mapped for a
    // listing parked whole that does not fit it.
    char* region;
    unsigned region_size;
    bool region_mapped;
    char* buffer;
    unsigned capacity;
    unsigned position;
    unsigned end;
    last_entry last;
    // A name to give before the host's entries, which the hand-over chose
    // as the directory was entered (walk_handover.h): kept at the start of
    // the buffer, given once after "." and "..", and passed over when the
    // host lists it. nullptr when there is none.
    const char* first_name;
    bool first_to_come; // not yet given
    // The directory's identity, kept while it is parked.
    dev_t dev;
    ino_t ino;
};

unsigned open_levels();
level& level_at(unsigned index);
// nullptr when no search is open.
level* top_level();

// A new top level listing fd, whose directory is spelled by the first
// length characters of text, to be kept from text_start on in the text of
// the levels (the end of the text of the level it was opened from, or of the
// level above it for a subdirectory that level has just listed). nullptr,
// with fd closed, when the text does not fit (errno ENAMETOOLONG) or there is
// no memory for the level (ENOMEM).
level* push_level(int fd, bool lists_directories, const char* text, unsigned text_start, unsigned length);
// Closes the top level; a parked level below it is opened again.
void pop_level();

unsigned text_length(const level& l);
// The directory's path, text_length(l) characters, not terminated.
const char* text_of(const level& l);
// Whether path is the top level's directory followed by the name of its
// last entry and `after` more characters.
bool names_last_entry(const level& top, const char* path, unsigned length, unsigned after);
// The deepest open level whose directory holds path. Such a path is only
// ever taken relative to that level's descriptor: looked up by name, it
// could lead through a link that has taken a directory's place.
level* holding_level(const char* path, unsigned length);

// When the descriptors run out on a deep tree, a level above the top one
// reads the rest of its listing and gives up its descriptor; it is opened
// again, and checked to be the same directory, when the walk comes back to
// it. The shallowest whose rest fits its buffer goes first, else the
// shallowest whose rest fits memory mapped for it, however long the
// listing. False when no level can.
bool park_one_level();

// Whether the entry the level gave last is its first name, given before
// the host's entries.
bool gave_first_name(const level& l);

} // namespace dos::host
