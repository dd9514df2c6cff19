// What MS-DOS itself sets: 260-byte paths, 16-bit counts, the 43-byte find
// record that INT 21h fills through the disk transfer address. Reached
// through services.h, after the names it declares first.
#pragma once

#include <stdint.h>

#include "platform_choices.h"

namespace dos {

constexpr unsigned SEARCH_PATH_SIZE = 260;
// Room for any search path with its "*.*" replaced by an 8.3 name.
constexpr unsigned WORK_PATH_SIZE = 273;
constexpr unsigned NAME_SIZE = 13;

constexpr char SEPARATOR_CHARACTER = '\\';
constexpr argument_forms ARGUMENT_FORMS = argument_forms::drive_letter;
constexpr root_targets ROOT_TARGETS = root_targets::floppies;
constexpr targets TARGETS = targets::first_word;
// DOS's own limit on a path, well below the path buffer, makes a tree deeper
// than the walks reach the common case on a disk written elsewhere: such a
// tree is counted as far as DOS reaches (a search DOS refuses lists
// nothing), and its deletion stops there.
constexpr deep_trees DEEP_TREES = deep_trees::counted_as_reached;
constexpr level_clears LEVEL_CLEARS = level_clears::whole_buffer;

// What a batch file tests with IF ERRORLEVEL 1: the tree is gone (or there
// was nothing to delete), or it is not.
constexpr int STATUS_DELETED = 1;
constexpr int STATUS_NOT_DELETED = 0;

using count_t = uint16_t;
// A 386 need not have a coprocessor: the total is an exact integer, which
// holds every total a DOS disk can have.
using byte_total_t = uint64_t;

struct [[gnu::packed]] find_record {
    uint8_t reserved[21]; // DOS's own search state
    uint8_t attribute;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    char name[NAME_SIZE];
};
static_assert(sizeof(find_record) == 43, "DOS fills exactly 43 bytes");

// Announcements that DOS has nothing to do for (services.h): no code at all.
// A directory beyond reach is named by row 16 alone.
inline void begin_target(const char*) { }
inline void begin_walk(walk) { }
inline void begin_key_question() { }
inline void begin_line_question() { }
inline void beyond_reach(walk, const char*) { }

} // namespace dos
