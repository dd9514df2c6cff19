// The host's limits: paths of up to 4096 bytes, names of up to 255, counts that
// do not wrap on the trees a host has.
#pragma once

#include <stdint.h>

namespace dos {

constexpr unsigned SEARCH_PATH_SIZE = 4096;
// Room for any search path with its "*.*" replaced by a host name.
constexpr unsigned WORK_PATH_SIZE = 4096 + 256;
constexpr unsigned NAME_SIZE = 256;

// unsigned int on every Linux target: %u reads it as it is passed.
using count_t = uint32_t;
using byte_total_t = double;

struct find_record {
    // Which open listing of the platform this search is, and which use of
    // that slot: a record whose listing has ended or been given up finds no
    // further entry.
    uint32_t level;
    uint32_t serial;
    uint8_t attribute;
    uint64_t size;
    char name[NAME_SIZE];
};

} // namespace dos
