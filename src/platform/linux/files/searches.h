// What the searches give, for anyone who answers a search in their place:
// one entry's record, and the reason a directory could not be read.
#pragma once

#include <stdint.h>

#include "services.h"

namespace dos::host {

// "cannot read directory" on standard error for the directory of a search,
// the first `length` characters of its pattern; during the scan, counted
// among the directories it could not read.
void report_unreadable(const char* pattern, unsigned length, int error);
// Fills in what a search gives for one entry, its name cut to what a record
// holds.
void give(find_record* record, const char* name, uint8_t attribute, uint64_t size);

} // namespace dos::host
