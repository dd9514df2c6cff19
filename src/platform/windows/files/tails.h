// Under Wine, names that end in dots or blanks, which a Windows path cannot
// spell: which entry an open by such a name reached.
#pragma once

#include "calls.h"

namespace dos::windows {

// The units of name without the dots and blanks at its end, which Windows
// drops from the end of a path, and Wine from the end of a handle's final
// path.
unsigned stem_units(const char16_t* name, unsigned units);

// Whether another entry of the directory from, whose name differs from
// name's only in the dots and blanks at its end, is the very file that h
// is (or that cannot be told): a link from one of the two to the other has
// the final path the real entry has, so neither can be taken for itself.
bool tail_neighbour_is(handle from, handle h, const char16_t* name, unsigned units);

// Whether the directory from holds an entry whose name is name with one dot
// more, or less, at its end ("d." beside "d"): inside a path Wine takes one
// dot from a name, so the entries of the two directories have the same
// final paths. Wine finds such a name in other letters too, which is taken
// for one as well.
bool has_one_dot_neighbour(handle from, const char16_t* name, unsigned units);

} // namespace dos::windows
