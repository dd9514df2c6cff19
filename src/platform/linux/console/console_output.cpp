// Standard output: held in a buffer and written out at the end of every
// message, before every key or line read and at the end of the run. A run
// prints only a handful of messages, so a pipe or a file gets each one as
// soon as a terminal would: `prunall C:x | tee log` shows the question before
// the key is read, and a run ended by a signal leaves everything it printed.
// "\n" stays a line feed, the host's line end; so does the echo of the
// confirmation. On a terminal the names in the messages (the %s arguments)
// show their control characters as `ls -b` does; redirected output keeps
// every byte. A write error is reported once on standard error and the rest
// of the output is dropped; the run goes on, and its exit status still tells
// how the deletion ended. The spaces that a message puts right before a line
// end are left out (the DOS banner has one after its version), as no line of
// a Unix tool ends in a blank; a question's space before the answer stays.
#include "console_output.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "console_signals.h"
#include "feedback.h"
#include "host_text.h"
#include "key_mode.h"
#include "question_mirror.h"
#include "services.h"
#include "terminal_names.h"

namespace dos::console {

namespace {

int output_terminal = -1;

bool stdout_is_terminal()
{
    if (output_terminal < 0)
        output_terminal = isatty(1) ? 1 : 0;
    return output_terminal == 1;
}

// The buffer and its length are read by the signal handlers: every byte is
// stored before the length that covers it.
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

// Spaces of the message being written that no other character has followed
// yet: a line end drops them, anything else puts them out first.
unsigned held_spaces;

void write_output();

void put_output(char c)
{
    if (output_length == static_cast<sig_atomic_t>(sizeof output))
        write_output();
    output[output_length] = c;
    signal_fence();
    output_length = output_length + 1;
    feedback::shown_on_line(c);
}

// A character of a message that a terminal shows as it is, for standard
// output and for the questions mirrored on standard error.
void put_shown(char c)
{
    put_output(c);
    mirror_char(c);
}

void release_held_spaces()
{
    for (; held_spaces > 0; --held_spaces)
        put_shown(' ');
}

// One character of a message as the core writes it.
void put_message_char(char c)
{
    if (c == ' ') {
        ++held_spaces;
        return;
    }
    if (c == '\n')
        held_spaces = 0;
    release_held_spaces();
    put_shown(c);
}

void start_output()
{
    prepare();
    note_output();
}

// Writes out the buffer.
void write_output()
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

} // namespace

void flush_output()
{
    release_held_spaces();
    write_output();
}

void log_typed_line(const char* text, unsigned length)
{
    if (stdout_is_terminal())
        return;
    for (unsigned i = 0; i < length; ++i)
        put_output(text[i]);
}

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

} // namespace dos::console

namespace dos::feedback {

void flush_console()
{
    console::flush_output();
}

bool output_is_terminal()
{
    return console::stdout_is_terminal();
}

} // namespace dos::feedback

namespace dos {

using console::put_output;

void write_stdout_char(char c)
{
    console::start_output();
    console::put_message_char(c);
}

void write_stdout_text(const char* text)
{
    console::start_output();
    console::release_held_spaces();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool escaped_here = console::stdout_is_terminal();
    while (*p != 0) {
        unsigned length = console::printable_length(p);
        if (length == 0) {
            char escaped[host_text::ESCAPE_SIZE];
            unsigned escaped_length = host_text::escape_control(*p, escaped);
            if (!escaped_here)
                put_output(static_cast<char>(*p));
            for (unsigned i = 0; i < escaped_length; ++i) {
                if (escaped_here)
                    put_output(escaped[i]);
                console::mirror_char(escaped[i]);
            }
            ++p;
        }
        while (length-- > 0)
            console::put_shown(static_cast<char>(*p++));
    }
}

void end_of_message()
{
    console::flush_output();
}

void put_console_char(char c)
{
    // The host's line end is the line feed alone.
    if (c == '\r')
        return;
    write_stdout_char(c);
    end_of_message();
}

} // namespace dos
