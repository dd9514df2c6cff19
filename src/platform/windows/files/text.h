// Names and paths between the core's UTF-8 and Windows' UTF-16. A Windows
// name may hold a surrogate without its pair; it is carried as the three
// bytes that UTF-8 would give the lone unit, so that every name read from a
// listing comes back to Windows exactly as it was.
#pragma once

#include <stdint.h>

namespace dos::windows {

// Units written to out, terminated; false when out is too small (out then
// holds a terminated part). length in bytes.
bool to_utf16(const char* text, unsigned length, char16_t* out, unsigned capacity, unsigned* units);
// Bytes written to out, terminated; false when out is too small.
bool to_utf8(const char16_t* text, unsigned units, char* out, unsigned capacity, unsigned* bytes);

unsigned length_of(const char16_t* text);
unsigned length_of(const char* text);

// Whether the first n units of a and b are the same, unit for unit: for
// paths and their prefixes as the program holds them, in UTF-8 or UTF-16.
template <typename Unit> bool same_units(const Unit* a, const Unit* b, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The capital of an ASCII or Latin-1 letter: for drive letters and the
// prefixes of paths. Names are compared by Windows (calls.h).
char16_t fold(char16_t c);

} // namespace dos::windows
