// What the host platforms write alike in their own lines beside the core's
// messages: a control character of a name as an escape, and a number in
// decimal. The core writes its figures itself, in the widths of each
// platform's counts (src/command/print_formatted.cpp).
#pragma once

#include <stdint.h>

namespace dos::host_text {

// Room for any escape that escape_control gives.
constexpr unsigned ESCAPE_SIZE = 4;

// A control character (C0 or DEL) as `ls -b` and the shell's $'...' write
// it: \a to \r by their letters, any other in octal (\033, \177). Gives the
// length written to out, which has room for ESCAPE_SIZE characters.
inline unsigned escape_control(unsigned char c, char* out)
{
    static const char LETTERS[] = "abtnvfr"; // \a is 7, \r is 13
    out[0] = '\\';
    if (c >= '\a' && c <= '\r') {
        out[1] = LETTERS[c - '\a'];
        return 2;
    }
    out[1] = static_cast<char>('0' + (c >> 6));
    out[2] = static_cast<char>('0' + ((c >> 3) & 7));
    out[3] = static_cast<char>('0' + (c & 7));
    return 4;
}

// Room for any number that decimal gives: 2^64 - 1 has 20 digits.
constexpr unsigned DECIMAL_SIZE = 20;

// value in decimal, without leading zeros, in out, which has room for
// DECIMAL_SIZE characters. Gives the length written.
inline unsigned decimal(uint64_t value, char* out)
{
    char reversed[DECIMAL_SIZE];
    unsigned count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (unsigned i = 0; i < count; ++i)
        out[i] = reversed[count - 1 - i];
    return count;
}

} // namespace dos::host_text
