// Why an entry stayed, one line on standard error for each failure the file
// services meet, with the reason Windows gave (FormatMessageW) or the
// platform's own: standard output keeps the DOS program's transcript.
#pragma once

#include <stdint.h>

namespace dos::windows {

// "prunall: <what> '<path>': <reason>", path as the core spelled it.
void report(const char* what, const char* path, uint32_t error);
void report(const char* what, const char* path, unsigned length, uint32_t error);

// The DOS error code for a Win32 error: DOS's own codes, which Win32 kept,
// pass; every other failure is one like any other, ACCESS_DENIED.
int dos_error(uint32_t error);

// From now on reasons are held until tell_held_reasons (reasons_held.h).
void hold_reasons();

} // namespace dos::windows
