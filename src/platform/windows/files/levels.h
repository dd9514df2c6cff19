// The stack of open directory handles that follows the walks: one level per
// search, each with its directory's handle, where that directory really is
// (its final path), its buffer of the listing and the entry it gave last.
#pragma once

#include <stdint.h>

#include "calls.h"
#include "services.h"

namespace dos::windows {

// A final path holds at most 32,767 units, and each level below the target
// adds a separator and a name of at least one unit to it: no walk is ever
// deeper.
constexpr unsigned FINAL_PATH_SIZE = 32768;
constexpr unsigned MAX_LEVELS = FINAL_PATH_SIZE / 2;

// The entry a level gave last: its name in the level's buffer (or "." and
// ".."), and its attributes as listed.
struct listed_entry {
    const char16_t* name = nullptr;
    unsigned units = 0;
    uint32_t attributes = 0;
    uint32_t tag = 0; // a reparse point's
    uint64_t size = 0;
};

struct level {
    handle directory = nullptr;
    uint32_t serial = 0;
    bool lists_directories = false;
    bool ended = false; // the listing has given its last record
    bool started = false; // a read of the listing has been made
    // The directory as the core spells it, its separator at the end, in the
    // one buffer of the levels' texts; and its final path, in the one buffer
    // of the levels' final paths. Each extends the text of the level it was
    // opened from.
    unsigned text_start = 0;
    unsigned text_end = 0;
    unsigned final_start = 0;
    unsigned final_end = 0;
    // Under Wine, its Unix path, when known, in the one buffer of the
    // levels' Unix paths, extending its parent's as its text does.
    bool unix_known = false;
    unsigned unix_start = 0;
    unsigned unix_end = 0;
    unsigned char* buffer = nullptr;
    unsigned capacity = 0;
    unsigned position = 0;
    unsigned end = 0;
    listed_entry last;
};

unsigned open_levels();
level& level_at(unsigned index);
// nullptr when no search is open.
level* top_level();

// A new top level listing directory, spelled by the first length characters
// of text, kept from text_start on, whose final path is final (units long),
// kept from final_start on. nullptr, with the handle closed, when either
// does not fit or no level is left.
level* push_level(handle directory, bool lists_directories, const char* text, unsigned text_start,
    unsigned length, const char16_t* final, unsigned final_start, unsigned units);
// Whether the system gave, or gives now, the listing buffer of a level
// above the top one.
bool has_buffer_for_next_level();
// Closes the top level.
void pop_level();

unsigned text_length(const level& l);
const char* text_of(const level& l);
unsigned final_length(const level& l);
const char16_t* final_of(const level& l);

// Under Wine, a level's Unix path: the one Wine gave (bytes long), or its
// parent's followed by "/" and the name the parent listed it by. Left
// unknown where it does not fit, or where Wine's Unix name would not be
// the listed one (a name with a character Windows cannot spell, which Wine
// shows in its private range of units).
void take_unix_path(level& l, const char* text, unsigned bytes);
void extend_unix_path(level& l, const level& parent, const char16_t* name, unsigned units);
// The Unix path of the entry `name` of the level, terminated, into out:
// false when it is not known or does not fit.
bool unix_path_of(const level& l, const char16_t* name, unsigned units, char* out, unsigned capacity);

// Whether path (length bytes) is the level's directory followed by the name
// of its last entry and `after` more characters.
bool names_last_entry(const level& l, const char* path, unsigned length, unsigned after);
// The deepest open level whose directory holds path.
level* holding_level(const char* path, unsigned length);

// The next record of the level's listing, read ahead when its buffer is
// given out: 0 with it in l.last, WIN32_NO_MORE_FILES at the end, or the
// error that cut the listing short.
uint32_t next_listed(level& l);

} // namespace dos::windows
