// The terminal of standard input in key mode, for read_key: single keys,
// without echo and without Enter.
#pragma once

namespace dos::console {

// Puts the terminal in key mode, if it is not already; false when it cannot
// be. Keys typed before the last output are dropped: they were not typed as
// the answer to the question that output asked.
bool enter_key_mode();
// Gives the terminal back its own settings.
void leave_key_mode();
// Whether c is the terminal's end-of-file key (VEOF, normally Ctrl-D), which
// key mode delivers as a key like any other.
bool is_end_of_file_key(int c);
// Something is about to be written: out of key mode, and keys typed from
// now on answer the next question; unless that something is the question
// that read_key answers, announced by enter_key_mode_for_question.
void note_output();
// The question that read_key answers is about to be written: key mode now,
// dropping the keys typed before it, and kept while the question is written,
// so that a key typed as soon as it shows is neither echoed by the terminal
// nor thrown away. The next key read ends the question.
void enter_key_mode_for_question();
void end_of_question();
// The question that read_stdin_char answers is about to be written: the
// terminal's own settings, and the keys typed before the last output
// dropped, as key mode drops them; true when they were.
bool drop_keys_for_line_question();

// For the signal handlers. Before the process ends: out of key mode for
// good.
void leave_key_mode_from_handler();
// Before the process stops (Ctrl-Z): the terminal's own settings, key mode
// kept in mind.
void suspend_key_mode();
// Once it continues: key mode again if it was on, on top of the terminal's
// settings as they are now.
void resume_key_mode();

} // namespace dos::console
