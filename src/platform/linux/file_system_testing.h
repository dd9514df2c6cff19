// What the services test may do to file_system.cpp beyond the DOS interface.
// Only a build that defines PRUNALL_FILE_SYSTEM_TESTING has it; the program
// does not.
#pragma once

namespace dos::testing {

// false: directories below an open one are opened component by component,
// as on a kernel without openat2; true: as the kernel allows.
void use_openat2(bool allowed);

} // namespace dos::testing
