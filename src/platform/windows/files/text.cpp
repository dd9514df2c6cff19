// UTF-8 to UTF-16 and back, lone surrogates kept; drive letters and
// prefixes in capitals.
#include "text.h"

namespace dos::windows {

unsigned length_of(const char16_t* text)
{
    unsigned n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

unsigned length_of(const char* text)
{
    unsigned n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

namespace {

// The code point that starts at text[*i], which advances past it; a byte that
// starts no sequence stands for itself, as Latin-1 would read it.
uint32_t decode(const unsigned char* text, unsigned length, unsigned* i)
{
    unsigned char lead = text[*i];
    unsigned count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // ASCII comes back here too. A sequence is read only if its last byte, at *i + count, lies
    // before length, so one cut off by the end of the text yields its lead byte alone.
    if (lead < 0xC0 || lead >= 0xF8 || *i + count >= length) {
        ++*i;
        return lead;
    }
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three following bytes.
    // E2 82 AC starts as 2 and ends as 0x20AC.
    uint32_t code = lead & (0x3F >> count);
    for (unsigned k = 1; k <= count; ++k) {
        unsigned char c = text[*i + k];
        if ((c & 0xC0) != 0x80) {
            // Only the lead is consumed, so the bytes after it are decoded afresh and none is
            // lost.
            ++*i;
            return lead;
        }
        code = (code << 6) | (c & 0x3F);
    }
    *i += count + 1;
    return code;
}

} // namespace

bool to_utf16(const char* text, unsigned length, char16_t* out, unsigned capacity, unsigned* units)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    unsigned n = 0;
    bool fits = true;
    for (unsigned i = 0; i < length;) {
        uint32_t code = decode(bytes, length, &i);
        unsigned need = code >= 0x10000 ? 2 : 1;
        // The >= keeps one unit free for the terminator, and a surrogate pair goes in whole or not
        // at all.
        if (n + need >= capacity) {
            fits = false;
            break;
        }
        if (code >= 0x10000) {
            // 0x1F600 becomes 0xF600, which splits into D83D and DE00.
            code -= 0x10000;
            out[n++] = static_cast<char16_t>(0xD800 + (code >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(code);
        }
    }
    if (capacity > 0)
        out[n] = 0;
    *units = n;
    // With no capacity, empty text never enters the loop and fits stays true, so capacity is
    // tested again.
    return fits && capacity > 0;
}

bool to_utf8(const char16_t* text, unsigned units, char* out, unsigned capacity, unsigned* bytes)
{
    unsigned n = 0;
    bool fits = true;
    for (unsigned i = 0; i < units; ++i) {
        uint32_t code = text[i];
        // Only a high unit directly followed by a low one is joined; any other surrogate keeps its
        // value and takes three bytes below.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00
            && text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        unsigned need = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (n + need >= capacity) {
            fits = false;
            break;
        }
        if (need == 1) {
            out[n++] = static_cast<char>(code);
            continue;
        }
        static const unsigned char LEADS[] = { 0, 0, 0xC0, 0xE0, 0xF0 };
        // Filled from the last byte back, six bits at a time, which leaves the lead's bits in
        // code: 0x20AC gives AC, then 82, then E0 | 2.
        for (unsigned k = need; k-- > 1;) {
            out[n + k] = static_cast<char>(0x80 | (code & 0x3F));
            code >>= 6;
        }
        out[n] = static_cast<char>(LEADS[need] | code);
        n += need;
    }
    if (capacity > 0)
        out[n] = 0;
    *bytes = n;
    return fits && capacity > 0;
}

char16_t fold(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 0x20);
    // à to þ, but not ÷.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 0x20);
    // ß and ÿ end up here unchanged, as their capitals lie outside Latin-1.
    return c;
}

} // namespace dos::windows
