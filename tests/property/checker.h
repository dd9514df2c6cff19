// Runs a case on a fresh simulated machine and checks what must hold for any
// input: the run ends, nothing outside the target changes, the drives'
// current directories stay, the exit status matches the last message, a
// successful deletion leaves only what the listing never shows, the totals are
// those of a plain count of the tree, and a refusal or a no changes nothing.
//
// The expectations come from a model of the tree kept here, apart from the
// program: its own resolution of the argument (drive, absolute or relative
// path, "." and "..") against the drives' current directories, its own count
// under the listing rules, its own reading of the keys.
#pragma once

#include <string>
#include <vector>

#include "run_case.h"

namespace prop {

// How the run ended, for a tally of what the cases reached.
enum class ending {
    help,
    refused,
    nothing_found,
    unreadable,
    declined,
    incomplete,
    successful,
    hung,
    unknown
};
const char* ending_name(ending e);

struct check_result {
    std::vector<std::string> violations;
    ending end = ending::unknown;
    std::string transcript;
    int exit_status = -1;
    std::string trees_before;
    std::string trees_after;
    unsigned calls[sim::SERVICE_COUNT] = {};
    bool fault_fired = false;
};

check_result check(const run_case& c);

// The case, what it violated, its transcript and the trees before and after.
std::string report(const run_case& c, const check_result& result);

} // namespace prop
