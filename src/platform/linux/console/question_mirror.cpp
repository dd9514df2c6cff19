// The figures and the questions on the terminal when standard output is
// redirected: `prunall old > log` at a terminal would otherwise wait for a
// key in front of a blank screen. When standard input and standard error
// are the terminal and standard output is not, the line before each
// question (the figures, or the read-only file) and the question itself go
// to standard error too, as `rm -i` asks there, and so does the echo of the
// key that answers; the line typed at the read-only question the terminal
// echoes itself. Once a target's dialogue has asked, its closing row
// (successful, aborted, NOT completely successful) follows there too, so
// that the screen ends with the outcome. Standard output keeps the
// transcript as it is. With standard
// error redirected as well there is no terminal to ask on, and a log of
// reasons is no place for questions: nothing is mirrored.
#include "question_mirror.h"

#include <errno.h>
#include <stdint.h>
#include <unistd.h>

#include "console_signals.h"
#include "feedback.h"
#include "services.h"

namespace dos::console {

namespace {

enum class mirroring : uint8_t { not_known, off, on };
mirroring mode;

bool is_on()
{
    if (mode == mirroring::not_known)
        mode = isatty(0) && !isatty(1) && isatty(2) ? mirroring::on : mirroring::off;
    return mode == mirroring::on;
}

// The last whole line written and the line being written, as the terminal
// shows them: room for a message with the longest path, every byte of it
// escaped in four characters. Only a run that mirrors touches their pages.
constexpr unsigned LINE_SIZE = 4 * WORK_PATH_SIZE + 128;
struct shown_line {
    char text[LINE_SIZE];
    unsigned length;
};
shown_line lines[2];
unsigned current;
// Whether something was written since the last question was shown: a
// question that reads more than once (keys that are no answer, the
// character after the line's first) is shown once.
bool written_since_shown;
// Whether the line before the question to come is shown already.
bool lead_in_shown;
// Whether a question of the current target's dialogue was shown.
bool asked;

// What the program's next characters do on standard error.
enum class answer_echo : uint8_t {
    none,
    key, // the program's echo of the key, up to its line end, goes there
    line, // the terminal has echoed the typed line; the program's line end
          // only ends it where the terminal's did not (Ctrl-D)
};
answer_echo echo;
// Whether standard error's last line is a question whose answer has not
// ended the line.
bool line_open;

void write_error(const char* text, unsigned length)
{
    feedback::write_out(2, text, length);
}

void end_open_line()
{
    if (line_open)
        write_error("\n", 1);
    line_open = false;
}

void echo_answer(char c)
{
    if (echo == answer_echo::key) {
        write_error(&c, 1);
        if (c == '\n') {
            line_open = false;
            echo = answer_echo::none;
        }
    } else if (echo == answer_echo::line) {
        if (c == '\n')
            end_open_line();
        echo = answer_echo::none;
    }
}

void remember(char c)
{
    shown_line& line = lines[current];
    if (line.length < LINE_SIZE)
        line.text[line.length++] = c;
    if (c == '\n') {
        current ^= 1;
        lines[current].length = 0;
    }
}

} // namespace

void mirror_char(char c)
{
    if (!is_on())
        return;
    written_since_shown = true;
    echo_answer(c);
    remember(c);
}

void mirror_lead_in()
{
    if (!is_on() || !written_since_shown || lines[current].length != 0)
        return;
    end_open_line();
    const shown_line& before = lines[current ^ 1];
    write_error(before.text, before.length);
    lead_in_shown = true;
}

void mirror_question(answer_kind kind)
{
    if (!is_on() || !written_since_shown)
        return;
    written_since_shown = false;
    end_open_line();
    const shown_line& before = lines[current ^ 1];
    const shown_line& question = lines[current];
    if (!lead_in_shown)
        write_error(before.text, before.length);
    lead_in_shown = false;
    asked = true;
    // A Ctrl-C or Ctrl-Z right after the question reached the terminal
    // finds its line open: the report of the interruption goes on a line of
    // its own, and the question is drawn again after fg.
    handlers_held held;
    write_error(question.text, question.length);
    line_open = question.length > 0;
    echo = kind == answer_kind::key ? answer_echo::key : answer_echo::line;
}

void mirror_closing_row()
{
    if (!is_on() || !asked)
        return;
    asked = false;
    end_open_line();
    const shown_line& last = lines[current ^ 1];
    write_error(last.text, last.length);
}

bool mirrored_line_open()
{
    return line_open;
}

void mirror_line_input(int c)
{
    if (is_on() && c == '\n')
        line_open = false;
}

void mirror_line_again()
{
    if (!is_on() || !line_open)
        return;
    const shown_line& question = lines[current];
    write_error(question.text, question.length);
}

} // namespace dos::console
