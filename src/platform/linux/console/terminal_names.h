// Names on a terminal: which bytes of a name are printable characters; the
// others are shown by their escapes (host_text.h).
#pragma once

namespace dos::console {

// The length of the printable character that text starts with, in UTF-8,
// or 0 for a control character (C0, DEL or C1) or a byte that starts no
// well-formed character.
unsigned printable_length(const unsigned char* text);

} // namespace dos::console
