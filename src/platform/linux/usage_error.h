// A command line that cannot be run, as GNU tools end it: the status, and
// the line after the complaint that says where to read how it goes.
#pragma once

namespace dos::host {

constexpr int USAGE_ERROR = 2;
constexpr char USAGE_HINT[] = "Try 'prunall --help' for more information.";

} // namespace dos::host
