// The simulated machine has DOS's limits, so that the tests see the buffer
// capacities and the 16-bit counts of the real thing.
#pragma once

#include <stdint.h>

namespace dos {

constexpr unsigned SEARCH_PATH_SIZE = 260;
constexpr unsigned WORK_PATH_SIZE = 273;
constexpr unsigned NAME_SIZE = 13;

using count_t = uint16_t;
using byte_total_t = double;

struct find_record {
    // Where the search stands: the directory listed and the next slot of its
    // listing. Opaque to the walks.
    const void* directory;
    unsigned position;
    unsigned search_attributes;
    uint8_t attribute;
    uint32_t size;
    char name[NAME_SIZE];
};

} // namespace dos
