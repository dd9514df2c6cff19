// An argument in a drive form that is also a name in the working directory.
#pragma once

namespace dos::host {

// Ends the run as a usage error when operand begins with a letter and a
// colon ("C:c", "C:\x", "D:y") and the working directory may hold an entry
// named as its first name, up to the first "/": as a host path the argument
// leads through that entry, on its drive somewhere else. The complaint on
// standard error says how to write each meaning. operand fits the core's
// search path.
void refuse_ambiguous_drive_form(const char* operand);

} // namespace dos::host
