// Standard input: one buffer that read_key and read_stdin_char share in
// order. An input that cannot be read ends like an exhausted one. On a
// terminal, read_key reads single keys in key mode, without echo and without
// Enter, where the terminal's end-of-file key (Ctrl-D) is the end of input,
// as it is to a line; read_stdin_char reads a line as the terminal gives it.
// From a pipe or a file, where a key comes with its line, the line end right
// after the key that answered goes with it: `yes | prunall old` answers
// every question. On a terminal what was typed before a question shows is
// not its answer: a "yes" typed at the key question answers that one alone.
// There the end of input (Ctrl-D) at the read-only question ends its line
// too: one Ctrl-D is the answer, as at the key question; a line typed
// there, which the terminal echoes, goes to a standard output that is not
// the terminal too; and a question that the program waits at when it is
// continued in the foreground (fg, after Ctrl-Z, and after bg) is drawn
// again below what the shell wrote meanwhile.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "console_output.h"
#include "console_signals.h"
#include "feedback.h"
#include "key_mode.h"
#include "question_mirror.h"
#include "services.h"

namespace dos::console {

namespace {

int input_terminal = -1;

bool stdin_is_terminal()
{
    if (input_terminal < 0)
        input_terminal = isatty(0) ? 1 : 0;
    return input_terminal == 1;
}

// Waits until the terminal has input for a read. A poll, unlike the read,
// is never restarted after a signal's handler: a continuation interrupts
// it, and once the program has the terminal again the question it waits
// at is written anew; so is one that the program was stopped amid or after
// writing, before it came to wait (the question's announcement forgets the
// stops before it).
void wait_for_terminal_input()
{
    for (;;) {
        if (continued_since_asked() && tcgetpgrp(0) == getpgrp()) {
            feedback::draw_line_again();
            mirror_line_again();
        }
        pollfd p { 0, POLLIN, 0 };
        if (poll(&p, 1, -1) >= 0 || errno != EINTR)
            return;
    }
}

char input[4096];
unsigned input_position;
unsigned input_end;
bool input_ended;
// Whether the input read now is the line that answers a question.
bool reading_line;

// Reads more input into the empty buffer; false at the end of input. On a
// terminal an end of input (Ctrl-D) answers one question, not every later
// one;
// an input that cannot be read (a directory, a terminal that has hung up)
// has ended for good.
bool fill_input()
{
    if (input_ended)
        return false;
    for (;;) {
        if (stdin_is_terminal())
            wait_for_terminal_input();
        ssize_t n = read(0, input, sizeof input);
        if (n > 0) {
            input_position = 0;
            input_end = static_cast<unsigned>(n);
            if (reading_line && stdin_is_terminal())
                log_typed_line(input, input_end);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p { 0, POLLIN, 0 };
            if (poll(&p, 1, -1) > 0 || errno == EINTR)
                continue;
        }
        if (n < 0 || !stdin_is_terminal())
            input_ended = true;
        return false;
    }
}

// Whether the line question being answered met the end of input on a
// terminal: the rest of its line is the end of input too, without another
// read that would wait for a second Ctrl-D.
bool line_ended;

int next_input_byte()
{
    if (input_position == input_end && !fill_input())
        return END_OF_INPUT;
    return static_cast<unsigned char>(input[input_position++]);
}

int peek_input_byte()
{
    if (input_position == input_end && !fill_input())
        return END_OF_INPUT;
    return static_cast<unsigned char>(input[input_position]);
}

// Whether the last input read was a key that answered, from a pipe or a file.
// There a key comes with the rest of its line, and `yes` or a file of "y"
// lines ends each answer with a line end: the one right after the key
// belongs to it, not to the next question.
bool key_line_open;

void close_key_line()
{
    if (!key_line_open)
        return;
    key_line_open = false;
    int c = peek_input_byte();
    if (c == '\r') {
        ++input_position;
        c = peek_input_byte();
    }
    if (c == '\n')
        ++input_position;
}

} // namespace

} // namespace dos::console

namespace dos {

using namespace console;

int read_key()
{
    prepare();
    feedback::answer_awaited();
    key_line_open = !stdin_is_terminal();
    flush_output();
    mirror_question(answer_kind::key);
    int key;
    if (input_position < input_end) {
        key = static_cast<unsigned char>(input[input_position++]);
    } else {
        if (stdin_is_terminal())
            enter_key_mode();
        key = next_input_byte();
    }
    end_of_question();
    return stdin_is_terminal() && is_end_of_file_key(key) ? END_OF_INPUT : key;
}

void begin_key_question()
{
    prepare();
    continued_since_asked();
    // What the deletion will ask besides goes after the figures, on the
    // terminal as in a mirrored question.
    mirror_lead_in();
    feedback::before_key_question();
    if (stdin_is_terminal())
        enter_key_mode_for_question();
}

void begin_line_question()
{
    prepare();
    continued_since_asked();
    line_ended = false;
    // With the terminal's queue goes what was read from it ahead: the rest
    // of the line that answered the key question.
    if (stdin_is_terminal() && drop_keys_for_line_question())
        input_position = input_end;
}

int read_stdin_char()
{
    prepare();
    feedback::answer_awaited();
    leave_key_mode();
    flush_output();
    mirror_question(answer_kind::line);
    close_key_line();
    reading_line = true;
    int c = line_ended ? END_OF_INPUT : next_input_byte();
    reading_line = false;
    if (c == END_OF_INPUT && stdin_is_terminal())
        line_ended = true;
    // A CR before an LF is dropped. On a terminal a line ends in its buffer:
    // no read for the character after it.
    if (c == '\r' && (input_position < input_end || (!stdin_is_terminal() && fill_input()))
        && input[input_position] == '\n') {
        ++input_position;
        c = '\n';
    }
    mirror_line_input(c);
    return c;
}

} // namespace dos
