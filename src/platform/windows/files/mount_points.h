// Under Wine, the Unix mount points, which a walk never enters.
#pragma once

#include "calls.h"

namespace dos::windows {

// Reads the Unix mount table once (under Wine; on Windows there is none to
// read, a mount point being a reparse point there).
void take_mount_points();
// Whether the open directory is a Unix mount point, or what one shows.
bool is_mount_point(handle directory);

} // namespace dos::windows
