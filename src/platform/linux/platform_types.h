// The host's limits: names of up to 255 bytes, paths as long as the trees a
// host holds, counts that do not wrap on them.
#pragma once

#include <stdint.h>

namespace dos {

constexpr unsigned NAME_SIZE = 256;
// The walks never hand a whole path to the kernel: every step is taken from
// an open directory, so PATH_MAX (4096) bounds no tree here, and a tree made
// relative to its own directories may go as deep as its creator liked. 32 KiB
// hold over 16,000 levels of one-character names, nearly 3,000 of ten. A
// buffer that no walk reaches costs no memory: its pages are never touched.
constexpr unsigned SEARCH_PATH_SIZE = 32 * 1024;
// Room for any search path with its "*.*" replaced by a host name.
constexpr unsigned WORK_PATH_SIZE = SEARCH_PATH_SIZE + NAME_SIZE;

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
