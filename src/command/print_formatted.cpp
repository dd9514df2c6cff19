// The one formatter of every message: literal text, %s, %c, %u and %.0f,
// written a character at a time through the platform's write_stdout_char;
// the text of a %s argument through its write_stdout_text.
#include "print_formatted.h"

#include <stdarg.h>
#include <stdint.h>

#include "services.h"

namespace prunall {

// Decimal digits of a 64-bit number, using only 32-bit division: the number
// is divided by ten a 16-bit piece at a time, so that 16-bit code needs no
// library routine for 64-bit division.
static void write_decimal(uint64_t value)
{
    char digits[20];
    unsigned count = 0;
    do {
        uint32_t remainder = 0;
        uint64_t quotient = 0;
        for (int shift = 48; shift >= 0; shift -= 16) {
            uint32_t part = (remainder << 16) | static_cast<uint32_t>((value >> shift) & 0xFFFF);
            quotient |= static_cast<uint64_t>(part / 10) << shift;
            remainder = part % 10;
        }
        digits[count++] = static_cast<char>('0' + remainder);
        value = quotient;
    } while (value != 0);
    while (count > 0)
        dos::write_stdout_char(digits[--count]);
}

// The byte total as a whole number. A double is converted only where it is
// the platform's type: on a machine without a coprocessor the total is an
// integer already.
static uint64_t whole_number(dos::byte_total_t total)
{
    constexpr bool floating = dos::byte_total_t(1) / 2 != 0;
    if constexpr (floating) {
        if (!(total > 0))
            return 0;
        if (total >= 18446744073709551616.0)
            return UINT64_MAX;
        // Rounded to the nearest, a tie to the even number, as %.0f does.
        uint64_t whole = static_cast<uint64_t>(total);
        dos::byte_total_t fraction = total - static_cast<dos::byte_total_t>(whole);
        if (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0))
            ++whole;
        return whole;
    } else {
        return total;
    }
}

void print_formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            dos::write_stdout_char(*p);
            continue;
        }
        switch (p[1]) {
        case 's':
            dos::write_stdout_text(va_arg(arguments, const char*));
            ++p;
            break;
        case 'c':
            dos::write_stdout_char(static_cast<char>(va_arg(arguments, int)));
            ++p;
            break;
        case 'u':
            write_decimal(va_arg(arguments, unsigned));
            ++p;
            break;
        case '.':
            if (p[2] == '0' && p[3] == 'f') {
                write_decimal(whole_number(va_arg(arguments, dos::byte_total_t)));
                p += 3;
                break;
            }
            dos::write_stdout_char('%');
            break;
        case '%':
            dos::write_stdout_char('%');
            ++p;
            break;
        default:
            dos::write_stdout_char('%');
            break;
        }
    }
    va_end(arguments);
    dos::end_of_message();
}

} // namespace prunall
