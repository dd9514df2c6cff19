// What Windows sets: paths of up to 32,767 UTF-16 units and names of up to
// 255, carried through the core as UTF-8; counts that do not wrap on the
// trees a disk holds; and DOS's drive letters, roots and exit statuses, so
// that batch files written for PRUNALL.COM run unchanged.
#pragma once

#include <stdint.h>

#include "platform_choices.h"

namespace dos {

// A UTF-16 unit takes at most three bytes of UTF-8 (a pair of them, four).
constexpr unsigned UTF8_PER_UNIT = 3;
constexpr unsigned NAME_SIZE = 255 * UTF8_PER_UNIT + 1;
// The longest path Windows takes, 32,767 units. The walks open every entry
// relative to its parent's handle, so only the target's own path is ever
// handed to Windows whole; a buffer that no walk reaches costs no memory, its
// pages are never touched.
constexpr unsigned SEARCH_PATH_SIZE = 32768 * UTF8_PER_UNIT;
// Room for any search path with its "*.*" replaced by a name.
constexpr unsigned WORK_PATH_SIZE = SEARCH_PATH_SIZE + NAME_SIZE;

// "C:\TEMP", "C:TEMP" (relative to that drive's current directory), and, as
// a Windows user expects, "old-build" or "\\server\share\dir"; a colon
// after any first character names a drive, as on DOS. Only the roots of A:
// and B: are emptied, however they are spelled; every other root, a share's
// included, is refused.
constexpr char SEPARATOR_CHARACTER = '\\';
constexpr argument_forms ARGUMENT_FORMS = argument_forms::drive_form_or_host_path;
constexpr root_targets ROOT_TARGETS = root_targets::floppies_by_place;
constexpr targets TARGETS = targets::first_word;
// A tree deeper than the walks reach (under Wine, whose Unix paths end at
// 4,096 bytes, long before Windows' paths do) is refused once counted:
// the figures would leave out what lies below, and the deletion could not
// end.
constexpr deep_trees DEEP_TREES = deep_trees::refused;
constexpr level_clears LEVEL_CLEARS = level_clears::text;

// What a batch file tests with IF ERRORLEVEL 1, as for PRUNALL.COM.
constexpr int STATUS_DELETED = 1;
constexpr int STATUS_NOT_DELETED = 0;

// unsigned int on Windows too: %u reads it as it is passed.
using count_t = uint32_t;
using byte_total_t = double;

struct find_record {
    // Which open listing this search is, and which use of that slot: a record
    // whose listing has ended finds no further entry.
    uint32_t level;
    uint32_t serial;
    uint8_t attribute;
    uint64_t size;
    char name[NAME_SIZE];
};

// The first word alone is a target: nothing to start afresh for it.
inline void begin_target(const char*) { }

// The walk is announced (files/searches.cpp): the scan reports why a
// directory goes uncounted. So are both questions (console/console_input.cpp):
// on a console, what was typed before a question shows is not its answer.

} // namespace dos
