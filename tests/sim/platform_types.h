// The simulated machine has DOS's limits, so that the tests see the buffer
// capacities and the 16-bit counts of the real thing.
#pragma once

#include <stdint.h>

#include "platform_choices.h"

namespace dos {

constexpr unsigned SEARCH_PATH_SIZE = 260;
constexpr unsigned WORK_PATH_SIZE = 273;
constexpr unsigned NAME_SIZE = 13;

// DOS's command line, roots and exit statuses, as the real program has them.
constexpr char SEPARATOR_CHARACTER = '\\';
constexpr argument_forms ARGUMENT_FORMS = argument_forms::drive_letter;
constexpr root_targets ROOT_TARGETS = root_targets::floppies;
constexpr targets TARGETS = targets::first_word;
constexpr deep_trees DEEP_TREES = deep_trees::counted_as_reached;
constexpr level_clears LEVEL_CLEARS = level_clears::whole_buffer;
constexpr int STATUS_DELETED = 1;
constexpr int STATUS_NOT_DELETED = 0;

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
