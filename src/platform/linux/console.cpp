// The DOS console services over the host's standard input, standard output
// and terminal.
//
// Output is held in a buffer and written out at the end of every message,
// before every key or line read and at the end of the run. A run prints only
// a handful of messages, so a pipe or a file gets each one as soon as a
// terminal would: `prunall C:x | tee log` shows the question before the key
// is read, and a run ended by a signal leaves everything it printed. "\n"
// stays a line feed, the host's line end; so does the echo of the
// confirmation. On a terminal the names in the messages (the %s arguments)
// show their control characters as `ls -b` does (\033, \t, \177), so that a
// name cannot move the cursor or rewrite the screen; redirected output keeps
// every byte. A write error is reported once on standard error and the rest
// of the output is dropped; the run goes on, and its exit status still tells
// how the deletion ended.
//
// Input is one buffer that read_key and read_stdin_char share in order. An
// input that cannot be read ends like an exhausted one. On a terminal,
// read_key reads single keys without echo and without Enter: the terminal is
// put in non-canonical mode for the key reads and given back its settings at
// the next output, at the next line read and at the end of the run. From a
// pipe or a file, where a key comes with its line, the line end right after
// the key that answered goes with it: `yes | prunall old` answers every
// question.
//
// Signals: one that ends the process (Ctrl-C, SIGTERM, a hang-up) first
// writes out what is pending and gives the terminal back, then ends the
// process by the host's own handling, which prints nothing more. Ctrl-Z
// gives the terminal back while the program is stopped and takes key mode
// again on `fg` if the program was waiting for a key. A signal that the
// caller ignored stays ignored.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "feedback.h"
#include "services.h"

namespace dos {
namespace {

// The buffer and its length are read by the signal handlers: every byte is
// stored before the length that covers it.
inline void signal_fence()
{
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

bool prepared;
int output_terminal = -1;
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

// --- Output ------------------------------------------------------------------

char output[8192];
volatile sig_atomic_t output_length;
// Set while flush_output writes: a handler that interrupts it leaves the
// buffer alone rather than write a part of it twice.
volatile sig_atomic_t output_busy;
// After a write error nothing more is written to standard output.
volatile sig_atomic_t output_failed;

void write_error_text(const char* text)
{
    (void)!write(2, text, strlen(text));
}

void report_write_error(int error)
{
    output_failed = 1;
    write_error_text("prunall: write error: ");
    write_error_text(strerror(error));
    write_error_text("\n");
}

// A standard output that the caller made non-blocking is waited for, not
// polled in a loop.
bool wait_until_writable()
{
    pollfd p { 1, POLLOUT, 0 };
    return poll(&p, 1, -1) > 0 || errno == EINTR;
}

void flush_output()
{
    // The progress line goes before the text that takes its place.
    if (output_length > 0)
        feedback::erase();
    output_busy = 1;
    signal_fence();
    unsigned length = static_cast<unsigned>(output_length);
    unsigned written = 0;
    if (output_failed)
        written = length;
    while (written < length) {
        ssize_t n = write(1, output + written, length - written);
        if (n > 0) {
            written += static_cast<unsigned>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && wait_until_writable())
            continue;
        // Nowhere to write to: the run goes on regardless.
        report_write_error(n < 0 ? errno : EIO);
        break;
    }
    output_length = 0;
    signal_fence();
    output_busy = 0;
}

// From a handler that ends the process: only async-signal-safe calls, and
// no report.
void flush_output_from_handler()
{
    if (output_busy || output_failed)
        return;
    unsigned length = static_cast<unsigned>(output_length);
    unsigned written = 0;
    while (written < length) {
        ssize_t n = write(1, output + written, length - written);
        if (n > 0)
            written += static_cast<unsigned>(n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    output_length = 0;
}

void put_output(char c)
{
    if (output_length == static_cast<sig_atomic_t>(sizeof output))
        flush_output();
    output[output_length] = c;
    signal_fence();
    output_length = output_length + 1;
    feedback::column = c == '\n' ? 0 : feedback::column + 1;
}

// --- Names on a terminal -----------------------------------------------------

// The length of the printable character that text starts with, in UTF-8,
// or 0 for a control character (C0, DEL or C1) or a byte that starts no
// well-formed character.
unsigned printable_length(const unsigned char* text)
{
    unsigned char lead = text[0];
    if (lead < 0x20 || lead == 0x7F)
        return 0;
    if (lead < 0x80)
        return 1;
    unsigned length;
    uint32_t code;
    uint32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0xA0; // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    for (unsigned i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void put_escaped(unsigned char c)
{
    static const char LETTERS[] = "abtnvfr"; // \a is 7, \r is 13
    put_output('\\');
    if (c >= '\a' && c <= '\r') {
        put_output(LETTERS[c - '\a']);
        return;
    }
    put_output(static_cast<char>('0' + (c >> 6)));
    put_output(static_cast<char>('0' + ((c >> 3) & 7)));
    put_output(static_cast<char>('0' + (c & 7)));
}

// --- The terminal in key mode ------------------------------------------------

termios cooked;
termios keys;
volatile sig_atomic_t in_key_mode;
// Whether something was written since the last key read: keys typed before
// a question appeared on the screen are not taken as its answer.
bool written_since_key = true;

termios key_settings(const termios& settings)
{
    termios t = settings;
    // Signals stay on: Ctrl-C is the host's break, as on DOS.
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

constexpr int ENDING_SIGNALS[] = { SIGINT, SIGQUIT, SIGTERM, SIGHUP };

extern "C" void end_in_cooked_mode(int signal)
{
    feedback::erase_from_handler();
    if (in_key_mode) {
        in_key_mode = 0;
        tcsetattr(0, TCSANOW, &cooked);
    }
    flush_output_from_handler();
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
    // What is pending is a message being printed: it goes out at its end,
    // once the program continues.
    if (in_key_mode)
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
    // Continued (in a process group that cannot be stopped, at once). The
    // terminal's settings are taken anew: they may have been changed
    // meanwhile.
    sigaction(SIGTSTP, &handler, nullptr);
    if (in_key_mode) {
        termios now;
        if (tcgetattr(0, &now) == 0 && (now.c_lflag & ICANON) != 0) {
            cooked = now;
            keys = key_settings(now);
        }
        tcsetattr(0, TCSANOW, &keys);
    }
    errno = error;
}

// Once, before the first console service does anything: the handlers stay
// for the whole run.
void prepare()
{
    if (prepared)
        return;
    prepared = true;
    // A closed pipe is a write error like any other, not the end of the run.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    // A handler is not interrupted by another one.
    struct sigaction action { };
    sigemptyset(&action.sa_mask);
    for (int signal : ENDING_SIGNALS)
        sigaddset(&action.sa_mask, signal);
    sigaddset(&action.sa_mask, SIGTSTP);
    action.sa_flags = SA_RESTART;
    for (int signal : ENDING_SIGNALS) {
        struct sigaction previous;
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = end_in_cooked_mode;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction previous;
    sigaction(SIGTSTP, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) {
        action.sa_handler = stop_in_cooked_mode;
        sigaction(SIGTSTP, &action, nullptr);
    }
}

bool enter_key_mode()
{
    if (in_key_mode)
        return true;
    if (tcgetattr(0, &cooked) != 0)
        return false;
    keys = key_settings(cooked);
    signal_fence();
    in_key_mode = 1;
    if (tcsetattr(0, written_since_key ? TCSAFLUSH : TCSANOW, &keys) != 0) {
        in_key_mode = 0;
        return false;
    }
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

// --- Input -----------------------------------------------------------------

char input[4096];
unsigned input_position;
unsigned input_end;
bool input_ended;

// Reads more input into the empty buffer; false at the end of input. On a
// terminal an end of input (Ctrl-D) answers one read, not every later one;
// an input that cannot be read (a directory, a terminal that has hung up)
// has ended for good.
bool fill_input()
{
    if (input_ended)
        return false;
    for (;;) {
        ssize_t n = read(0, input, sizeof input);
        if (n > 0) {
            input_position = 0;
            input_end = static_cast<unsigned>(n);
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
    prepare();
    feedback::answer_awaited();
    key_line_open = !stdin_is_terminal();
    flush_output();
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
    prepare();
    feedback::answer_awaited();
    leave_key_mode();
    flush_output();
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

namespace {

void start_output()
{
    prepare();
    leave_key_mode();
    written_since_key = true;
}

} // namespace

void write_stdout_char(char c)
{
    start_output();
    put_output(c);
}

void write_stdout_text(const char* text)
{
    start_output();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (!stdout_is_terminal()) {
        while (*p != 0)
            put_output(static_cast<char>(*p++));
        return;
    }
    while (*p != 0) {
        unsigned length = printable_length(p);
        if (length == 0)
            put_escaped(*p++);
        while (length-- > 0)
            put_output(static_cast<char>(*p++));
    }
}

void end_of_message()
{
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
    prepare();
    feedback::erase();
    leave_key_mode();
    flush_output();
    _exit(status & 0xFF);
}

} // namespace dos
