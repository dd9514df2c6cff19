// What the parallel walks must know of the sequential walk they stand in
// for, so that they walk exactly the directories it would.
#pragma once

#include <stdint.h>

#include "pattern_room.h"

namespace engine {

// A file without its owner's write permission: one that the sequential walk
// must meet itself, for the question before it, or one to delete as any
// other (the program's -I).
enum class read_only_files : uint8_t { asked_about, deleted };

struct walk_limits {
    // The length of the root's search pattern ("C:\old\*.*" is 10). A
    // subdirectory's pattern is its parent's, its name and a separator.
    unsigned pattern_length = 0;
    // A subdirectory is walked only while its pattern is shorter than this
    // (the search path's capacity, terminator included).
    unsigned pattern_size = 4096;
    // How many listings the walk may open, the root's included: a directory
    // at depth max_depth (the root is depth 0) cannot be listed.
    unsigned max_depth = 2048;
    read_only_files read_only = read_only_files::asked_about;
};

// Whether the walk lists a directory whose pattern is pattern_length long
// (prunall::pattern_below) at depth `depth`; a subdirectory it does not list
// it still counts.
constexpr bool walks_into(const walk_limits& limits, unsigned pattern_length, unsigned depth)
{
    return prunall::pattern_fits(pattern_length, limits.pattern_size) && depth < limits.max_depth;
}

} // namespace engine
