// The host's limits: names of up to 255 bytes, paths as long as the trees a
// host holds, counts that do not wrap on them.
#pragma once

#include <stdint.h>

#include "platform_choices.h"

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

// Paths are the host's: "/" between names, absolute or relative, and "C:"
// for those who type DOS's forms. The host's root is never a target: there is
// no floppy to empty, and "/" is what a Unix tool must never delete.
constexpr char SEPARATOR_CHARACTER = '/';
constexpr argument_forms ARGUMENT_FORMS = argument_forms::drive_letter_or_host_path;
constexpr root_targets ROOT_TARGETS = root_targets::none;
constexpr targets TARGETS = targets::every_word;
// A tree deeper than the walks reach is refused before the question, with
// the reason on standard error (files/reach.cpp).
constexpr deep_trees DEEP_TREES = deep_trees::refused;
constexpr level_clears LEVEL_CLEARS = level_clears::text;

// A shell's convention: 0 is success (the tree is gone, or there was nothing
// to delete), anything else failure.
constexpr int STATUS_DELETED = 0;
constexpr int STATUS_NOT_DELETED = 1;

// unsigned int on every Linux target: %u reads it as it is passed.
using count_t = uint32_t;
using byte_total_t = double;

// Where a search's entries come from: a listing of the host's, or the
// parallel count (whose searches answer the scan from its summaries).
enum class search_source : uint8_t { listing, parallel_count };

struct find_record {
    search_source source;
    // Which open listing (or search of the count) this search is, and which
    // use of that slot: a record whose listing has ended or been given up
    // finds no further entry.
    uint32_t level;
    uint32_t serial;
    uint8_t attribute;
    uint64_t size;
    char name[NAME_SIZE];
};

} // namespace dos
