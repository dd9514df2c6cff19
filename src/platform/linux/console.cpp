// The DOS console services over the host's standard input, standard output
// and terminal.
//
// Output is buffered and goes out at once when standard output is a
// terminal, else when the buffer fills and at the end of the run. "\n" stays
// a line feed, the host's line end; so does the echo of the confirmation.
//
// Input is one buffer that read_key and read_stdin_char share in order. On a
// terminal, read_key reads single keys without echo and without Enter: the
// terminal is put in non-canonical mode for the key reads and given back its
// settings at the next output, at the next line read, at the end of the run,
// and on a signal that stops or ends the process (Ctrl-C ends it with no
// further message, as the host's default handling does).
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "feedback.h"
#include "services.h"

namespace dos {
namespace {

char output[8192];
unsigned output_length;
int output_terminal = -1;

char input[4096];
unsigned input_position;
unsigned input_end;
bool input_ended;
int input_terminal = -1;

bool stdout_is_terminal()
{
    if (output_terminal < 0)
        output_terminal = isatty(1) ? 1 : 0;
    return output_terminal == 1;
}

bool stdin_is_terminal()
{
    if (input_terminal < 0)
        input_terminal = isatty(0) ? 1 : 0;
    return input_terminal == 1;
}

void flush_output()
{
    // The progress line goes before the text that takes its place.
    if (output_length > 0)
        feedback::erase();
    unsigned written = 0;
    while (written < output_length) {
        ssize_t n = write(1, output + written, output_length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // nowhere to write to: the run goes on regardless
        written += static_cast<unsigned>(n);
    }
    output_length = 0;
}

// --- The terminal in key mode ------------------------------------------------

termios cooked;
termios keys;
volatile sig_atomic_t in_key_mode;
// Whether something was written since the last key read: keys typed before
// a question appeared on the screen are not taken as its answer.
bool written_since_key = true;

constexpr int ENDING_SIGNALS[] = { SIGINT, SIGQUIT, SIGTERM, SIGHUP };
struct sigaction previous_ending[sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]];
struct sigaction previous_stop;
bool stop_handled;

extern "C" void end_in_cooked_mode(int signal)
{
    feedback::erase_from_handler();
    tcsetattr(0, TCSANOW, &cooked);
    in_key_mode = 0;
    // The host's own handling of the signal, which ends the process as soon
    // as this handler returns.
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

extern "C" void stop_in_cooked_mode(int)
{
    int error = errno;
    tcsetattr(0, TCSANOW, &cooked);
    struct sigaction stop { };
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction handler;
    sigaction(SIGTSTP, &stop, &handler);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued: back to the key read.
    sigaction(SIGTSTP, &handler, nullptr);
    tcsetattr(0, TCSANOW, &keys);
    errno = error;
}

void install_handlers()
{
    struct sigaction action { };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (unsigned i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; ++i) {
        sigaction(ENDING_SIGNALS[i], nullptr, &previous_ending[i]);
        // A signal the caller had ignored stays ignored.
        if (previous_ending[i].sa_handler == SIG_IGN)
            continue;
        action.sa_handler = end_in_cooked_mode;
        sigaction(ENDING_SIGNALS[i], &action, nullptr);
    }
    sigaction(SIGTSTP, nullptr, &previous_stop);
    stop_handled = previous_stop.sa_handler != SIG_IGN;
    if (stop_handled) {
        action.sa_handler = stop_in_cooked_mode;
        sigaction(SIGTSTP, &action, nullptr);
    }
}

void remove_handlers()
{
    for (unsigned i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; ++i)
        sigaction(ENDING_SIGNALS[i], &previous_ending[i], nullptr);
    if (stop_handled)
        sigaction(SIGTSTP, &previous_stop, nullptr);
}

bool enter_key_mode()
{
    if (in_key_mode)
        return true;
    if (tcgetattr(0, &cooked) != 0)
        return false;
    keys = cooked;
    // Signals stay on: Ctrl-C is the host's break, as on DOS.
    keys.c_lflag &= ~(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    install_handlers();
    in_key_mode = 1;
    if (tcsetattr(0, written_since_key ? TCSAFLUSH : TCSANOW, &keys) != 0) {
        in_key_mode = 0;
        remove_handlers();
        return false;
    }
    return true;
}

void leave_key_mode()
{
    if (!in_key_mode)
        return;
    tcsetattr(0, TCSANOW, &cooked);
    in_key_mode = 0;
    remove_handlers();
}

// --- Input -----------------------------------------------------------------

// Reads more input into the empty buffer; false at the end of input. On a
// terminal an end of input (Ctrl-D) answers one read, not every later one.
bool fill_input()
{
    if (input_ended)
        return false;
    for (;;) {
        ssize_t n = read(0, input, sizeof input);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            input_position = 0;
            input_end = static_cast<unsigned>(n);
            return true;
        }
        if (!stdin_is_terminal())
            input_ended = true;
        return false;
    }
}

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

namespace feedback {

void flush_console()
{
    flush_output();
}

bool output_is_terminal()
{
    return stdout_is_terminal();
}

} // namespace feedback

int read_key()
{
    feedback::answer_awaited();
    key_line_open = !stdin_is_terminal();
    if (input_position < input_end)
        return static_cast<unsigned char>(input[input_position++]);
    if (stdin_is_terminal() && enter_key_mode()) {
        written_since_key = false;
        return next_input_byte();
    }
    return next_input_byte();
}

int read_stdin_char()
{
    feedback::answer_awaited();
    leave_key_mode();
    close_key_line();
    int c = next_input_byte();
    // A CR before an LF is dropped. On a terminal a line ends in its buffer:
    // no read for the character after it.
    if (c == '\r' && (input_position < input_end || (!stdin_is_terminal() && fill_input()))
        && input[input_position] == '\n') {
        ++input_position;
        return '\n';
    }
    return c;
}

void write_stdout_char(char c)
{
    leave_key_mode();
    written_since_key = true;
    if (output_length == sizeof output)
        flush_output();
    output[output_length++] = c;
    feedback::column = c == '\n' ? 0 : feedback::column + 1;
}

void end_of_message()
{
    if (stdout_is_terminal())
        flush_output();
}

void put_console_char(char c)
{
    // The host's line end is the line feed alone.
    if (c == '\r')
        return;
    write_stdout_char(c);
    end_of_message();
}

void terminate(int status)
{
    feedback::erase();
    leave_key_mode();
    flush_output();
    _exit(status & 0xFF);
}

} // namespace dos
