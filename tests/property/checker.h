// Runs a case on a fresh simulated machine and checks what must hold for any
// input, whatever the program does on its way:
//
//  - the run ends within its budget of service calls;
//  - without an argument it shows the help screen and nothing else;
//  - it begins with the banner, ends with status 0 or 1, and with status 1
//    exactly when its last message is SUCCESSFUL or NOTHING_FOUND;
//  - nothing changes without a yes at the confirmation, so a refusal or a no
//    changes nothing; nothing outside the target ever changes, nor the root
//    of a drive other than A: and B:; within the target an entry only goes or
//    has its attributes cleared, a read-only one only after its question and
//    a yes, and what no search lists stays;
//  - status 1 means that nothing a search lists is left below the target,
//    and that the target itself is gone unless it is a drive root;
//  - the totals shown are those of a plain count of the tree under the
//    listing rules, modulo 2^16;
//  - the current drive and every current directory are as they were.
//
// The target is the directory that the argument names as the simulated
// machine reads it before the run. Exact transcripts are for the scenario
// tables (tests/scenarios).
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
