// The console and standard input and output, as the start-up and the end of
// the run need them, and what input and output need of each other.
#pragma once

namespace dos::console {

// Looks once at what standard input and output are, and sets Ctrl-C to
// leave the console's input mode as it was found.
void start();
// Writes out what is pending and gives the console back as it was found.
void finish();

// console_output.cpp
void start_output();
void flush_output();
// The question to come, when standard output is redirected while standard
// input is the console: it is shown there too.
enum class question_kind { key, line };
void mirror_question(question_kind kind, bool input_is_console);
// The answer is being read: a line's echo is the console's own.
void answer_read();

} // namespace dos::console
