// Memory for the parallel walks' bookkeeping.
//
// The count keeps its summaries within a budget far below what any host
// has, so running out of memory there means the machine is failing; the run
// ends before anything has been deleted, with status 0, as a refused one
// does. The deletion allocates with plain malloc and hands the rest of its
// subtree back to the sequential walk when that fails.
#pragma once

#include <stddef.h>

namespace host {

void* allocate_or_die(size_t size);
void* reallocate_or_die(void* memory, size_t size);

} // namespace host
