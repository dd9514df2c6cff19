// The trees of the file-system tests beyond those of tests/linux/harness.h:
// a plain count of a tree to hold the program's figures against, the state
// of a folder that must not change, big trees made quickly, and what a run
// that stops at an entry leaves.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

#include "harness.h"

namespace fs_test {

using entries = std::vector<std::string>;

struct totals {
    unsigned files = 0;
    unsigned dirs = 0; // the top folder included, as the program counts it
    uint64_t bytes = 0;

    bool operator==(const totals&) const = default;
};

std::ostream& operator<<(std::ostream& out, const totals& t);

// The files, folders and bytes of the tree at top, as a plain walk sees
// them through the file system: every entry looked at where it is, a link
// not followed and counted as a file of its text's length, and every other
// entry that is no folder as a file of its size.
totals plain_count(const std::string& top);

// Every entry below root with its kind, mode, size, owner, the time of its
// last change and, for a link, its text: two states are equal only if
// nothing below root was changed in between.
entries state_of(const std::string& root);

// The nodes with folder put before each path (and each hard link's file).
std::vector<host_test::node> under(const std::string& folder, const std::vector<host_test::node>& tree);

// The entries of listing whose path starts with prefix.
entries starting_with(const entries& listing, const std::string& prefix);
// listing without the entries below folder/ (folder/ itself included).
entries without(const entries& listing, const std::string& folder);

// What a depth-first deletion of the folder parent that stops at its
// entry stop leaves of before (a listing relative to the same place as
// parent): the entries that the folder lists before stop are gone with
// everything below them; stop and those after it stay. order is the
// folder's listing in the host's order.
entries left_after_stop(
    const entries& before, const std::string& parent, const entries& order, const std::string& stop);

// Makes count files named f0, f1, ... in the folder dirfd, each of the
// size that size_of gives its number: sparse, so that a big tree takes
// little room. Gives the bytes made.
uint64_t make_files(int dirfd, unsigned count, uint64_t (*size_of)(unsigned number));

} // namespace fs_test
