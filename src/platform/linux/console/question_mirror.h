// The figures and the questions shown on the terminal when standard output
// is redirected.
#pragma once

namespace dos::console {

// How the answer to a question is read.
enum class answer_kind {
    key, // one key, without echo: the program echoes the answer
    line, // a line, which the terminal echoes
};

// A character of a message, as a terminal shows it: a name's control
// characters come escaped.
void mirror_char(char c);
// The line before the next question (the figures) is complete: it is shown
// now, so that a line on standard error can follow it before the question.
void mirror_lead_in();
// The program is about to wait for an answer to the question just written.
void mirror_question(answer_kind kind);
// A target's dialogue has ended with the last line written, its closing
// row: shown too when the dialogue asked a question.
void mirror_closing_row();
// The terminal gave c as a character of the answer's line.
void mirror_line_input(int c);
// Whether standard error's last line is a mirrored question that its answer
// has not ended; a signal handler may ask.
bool mirrored_line_open();
// The question being answered is shown again (the program is in the
// terminal's foreground again after a stop).
void mirror_line_again();

} // namespace dos::console
