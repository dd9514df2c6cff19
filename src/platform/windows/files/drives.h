// The drives, the current drive and each drive's current directory as
// Windows keeps them, and the anchor: the directory that validation's test
// change entered, held open so that the walks and the final removal work on
// that very directory.
#pragma once

#include "calls.h"
#include "opening.h"

namespace dos::windows {

// Whether the first length characters of text spell the anchor's path as
// change_directory was given it (separators at the end aside).
bool is_anchor(const char* text, unsigned length);
// The anchor's handle and final path; nullptr when there is none.
handle anchor_handle();
// Under Wine, the bytes of the Unix path of a directory that the walks
// spell by text (length bytes), below the anchor; 0 on Windows, or for a
// directory not below the anchor.
uint32_t unix_bytes_below_anchor(const char* text, unsigned length);
const final_path& anchor_final_path();
// Under Wine, the anchor's Unix path (*bytes long); 0 bytes on Windows or
// without an anchor.
const char* anchor_unix_path(uint32_t* bytes);
// Closes the anchor, so that a directory deleted through it goes.
void drop_anchor();
// Holds the root of a drive from the count on: opened (h, with its final
// path) by the first listing of text's first length characters, where
// validation did not enter it; a root it entered, however spelled, is held
// from then on.
void hold_root(const char* text, unsigned length, handle h, const final_path& final);
// Whether the anchor is a root held so; then 0 when the drive still holds
// the disk that was counted, or why not.
bool anchor_is_held_root();
// The drive letter of the root held so; 0 when the anchor is no such root.
char held_root_letter();
uint32_t check_held_root();
// get_current_directory while validation's test change is in effect.
int where_the_test_led(char* buffer, unsigned size);

} // namespace dos::windows
