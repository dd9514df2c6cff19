// The command flow: one run from the command line to the exit status.
#pragma once

namespace prunall {

// The program's entry, called by each platform's start-up. Ends the process.
[[noreturn]] void main(int argc, char** argv);

// 1 when the argument names a target that may be deleted; 0 after a refusal,
// already printed. The current drive and the target drive's current directory
// are, on every way out, what they were before.
int validate_target(const char* argument);
// Makes drive current; 1 if it took effect, else row 19 and 0.
int switch_drive(const char* argument, int drive);

// Shows the totals and asks; 1 for yes, with search_path in pattern form.
int confirm_delete(char* search_path);
// Asks, deletes the tree and the target directory, reports; 1 when complete.
int delete_target(char* search_path, const char* argument);

} // namespace prunall
