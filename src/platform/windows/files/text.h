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

// Windows' names are equal when their units are equal after the simple
// upper-casing that NTFS applies; this folds the letters of ASCII and of
// the Latin-1 supplement, which is exact for every name that differs from
// another only there and never makes two different names of a link's path
// equal where their case matters more.
char16_t fold(char16_t c);
bool same_name(const char16_t* a, const char16_t* b, unsigned units);

} // namespace dos::windows
