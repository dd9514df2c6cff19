// The read-only files of a run: whether the deletion asks about each of
// them, as DOS does, or deletes them as any other file (-I), and how many
// the scan found, which the user learns before the question about the
// whole tree.
#pragma once

#include <stdint.h>

namespace dos::host {

enum class read_only_questions : uint8_t {
    each, // a question before each read-only file: the default
    none, // the question about the whole tree is the only one
};

void set_read_only_questions(read_only_questions questions);
read_only_questions read_only_policy();

// The scan has found `count` more files that are read-only: by the host
// listing's look at each entry, or by the parallel count's.
void count_read_only(uint64_t count);
// A new target: none found yet.
void forget_read_only_files();
// How many the scan has found so far.
uint64_t read_only_found();
// One line on standard error when the scan found any: how many, and
// whether each will be asked about.
void tell_read_only_files();

} // namespace dos::host
