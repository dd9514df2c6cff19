// What the services test may do to the host's file services beyond the DOS
// interface: the switch is in opening.cpp. Only a build that defines
// PRUNALL_FILE_SYSTEM_TESTING has it; the program does not.
#pragma once

namespace dos::testing {

// false: directories below an open one are opened component by component,
// as on a kernel without openat2; true: as the kernel allows.
void use_openat2(bool allowed);

} // namespace dos::testing
