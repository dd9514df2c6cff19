// Key mode: the terminal put in non-canonical mode without echo for the key
// reads, and given back its settings at the next output, at the next line
// read, at the end of the run and on a signal that stops or ends the
// process.
#include "key_mode.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "console_signals.h"

namespace dos::console {

namespace {

termios cooked;
termios keys;
// Whether cooked holds the terminal's settings.
bool settings_taken;
volatile sig_atomic_t in_key_mode;
// Whether something was written since the last key read: keys typed before
// a question appeared on the screen are not taken as its answer.
bool written_since_key = true;
// Between the announcement of the key question and its key read: the
// question's output keeps key mode.
bool question_coming;

termios key_settings(const termios& settings)
{
    termios t = settings;
    // Signals stay on: Ctrl-C is the host's break, as on DOS.
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

} // namespace

bool enter_key_mode()
{
    if (!in_key_mode) {
        if (tcgetattr(0, &cooked) != 0)
            return false;
        settings_taken = true;
        keys = key_settings(cooked);
        signal_fence();
        in_key_mode = 1;
        if (tcsetattr(0, written_since_key ? TCSAFLUSH : TCSANOW, &keys) != 0) {
            in_key_mode = 0;
            return false;
        }
    }
    written_since_key = false;
    return true;
}

void leave_key_mode()
{
    if (!in_key_mode)
        return;
    // Cleared first: a Ctrl-Z from here on must not bring key mode back.
    in_key_mode = 0;
    signal_fence();
    tcsetattr(0, TCSANOW, &cooked);
}

bool is_end_of_file_key(int c)
{
    cc_t key = cooked.c_cc[VEOF];
    return settings_taken && key != _POSIX_VDISABLE && c == key;
}

void note_output()
{
    if (question_coming)
        return;
    leave_key_mode();
    written_since_key = true;
}

void enter_key_mode_for_question()
{
    question_coming = enter_key_mode();
}

void end_of_question()
{
    question_coming = false;
}

bool drop_keys_for_line_question()
{
    leave_key_mode();
    return written_since_key && tcflush(0, TCIFLUSH) == 0;
}

void leave_key_mode_from_handler()
{
    if (in_key_mode) {
        in_key_mode = 0;
        tcsetattr(0, TCSANOW, &cooked);
    }
}

void suspend_key_mode()
{
    if (in_key_mode)
        tcsetattr(0, TCSANOW, &cooked);
}

void resume_key_mode()
{
    if (!in_key_mode)
        return;
    // The terminal's settings are taken anew: they may have been changed
    // while the program was stopped.
    termios now;
    if (tcgetattr(0, &now) == 0 && (now.c_lflag & ICANON) != 0) {
        cooked = now;
        keys = key_settings(now);
    }
    tcsetattr(0, TCSANOW, &keys);
}

} // namespace dos::console
