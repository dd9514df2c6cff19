// Names on a terminal: which bytes of a name are printable characters, and
// the escapes that show the others.
#pragma once

namespace dos::console {

// The length of the printable character that text starts with, in UTF-8,
// or 0 for a control character (C0, DEL or C1) or a byte that starts no
// well-formed character.
unsigned printable_length(const unsigned char* text);

// The escape of such a byte as `ls -b` writes it (\t, \033, \177), in
// escape, which has room for 4 characters; gives its length.
unsigned escape(unsigned char c, char* escape);

} // namespace dos::console
