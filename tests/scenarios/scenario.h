// What the scenario tests share: the program's texts (expected.h), and views
// of a simulated machine that a run must leave as it was.
#pragma once

#include <string>
#include <vector>

#include "expected.h"
#include "machine.h"

namespace scenario {

using namespace expected;

// The current drive and every drive's current directory: "A: | A:\ C:\WORK".
std::string places(const sim::machine& m);

// machine::trees() without the lines of the entries whose paths begin with
// prefix ("C:\TEMP\" drops C:\TEMP itself and all below it; "A:\" a whole
// drive's contents).
std::string trees_outside(const sim::machine& m, const std::string& prefix);

// A machine with drives A:, C: and D:, each empty at its root, C: current.
sim::machine drives_acd();

// Adds directories from parent down, one per name; gives the deepest path.
std::string add_chain(sim::machine& m, std::string parent, const std::vector<std::string>& names);

// Names for add_chain whose chain, below a directory path of base_length
// characters, ends in a directory whose search pattern ("...\*.*") has exactly
// pattern_length characters. Names have at most 12 characters, as on DOS.
std::vector<std::string> chain_names(size_t base_length, size_t pattern_length);

} // namespace scenario
