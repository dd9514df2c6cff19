// Whether a target is, or holds, the directory the process works in.
#pragma once

#include <stdint.h>

#include "opening.h"

namespace dos::windows {

// Takes where the process works now, before anything changes it.
void take_working_directory();
// 0 when the target (its final path) and the working directory are apart;
// IS_WORKING_DIRECTORY or HOLDS_WORKING_DIRECTORY otherwise.
uint32_t relation_to_working_directory(const final_path& target);

} // namespace dos::windows
