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
const final_path& anchor_final_path();
// Closes the anchor, so that a directory deleted through it goes.
void drop_anchor();
// get_current_directory while validation's test change is in effect.
int where_the_test_led(char* buffer, unsigned size);

} // namespace dos::windows
