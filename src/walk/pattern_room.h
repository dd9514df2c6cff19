// Whether a subdirectory's search pattern fits the search path: the one
// rule for how deep by its names the walks go, kept by the core's walk and
// by every walk below the seam that stands in for it. It needs nothing of
// the platform, so that those can keep it too.
#pragma once

namespace prunall {

// The length of the pattern of a subdirectory whose name is name_length
// long, below a directory whose pattern is parent_length long: the parent's
// directory part, the name, a separator and the wildcard again.
constexpr unsigned pattern_below(unsigned parent_length, unsigned name_length)
{
    return parent_length + name_length + 1;
}

// Whether a pattern pattern_length long fits a buffer of size bytes with
// its terminator.
constexpr bool pattern_fits(unsigned pattern_length, unsigned size)
{
    return pattern_length < size;
}

} // namespace prunall
