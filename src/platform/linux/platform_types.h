// The host's limits: paths of up to 4096 bytes, names of up to 255, counts that
// do not wrap on the trees a host has.
#pragma once

#include <stdint.h>

namespace dos {

constexpr unsigned SEARCH_PATH_SIZE = 4096;
constexpr unsigned WORK_PATH_SIZE = 4096 + 256;
constexpr unsigned NAME_SIZE = 256;

using count_t = uint32_t;
using byte_total_t = double;

struct find_record {
    int handle; // the platform's open listing
    uint8_t attribute;
    uint64_t size;
    char name[NAME_SIZE];
};

} // namespace dos
