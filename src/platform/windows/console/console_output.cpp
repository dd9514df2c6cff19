// Standard output: held in a buffer and written out at the end of every
// message, before every key or line read and at the end of the run. Each
// "\n" goes out as CR LF, as DOS's text mode writes it. On a console the
// text is written as UTF-16 (WriteConsoleW), so that every name shows as
// Windows shows it, and the names in the messages (the %s arguments) show
// their control characters escaped (\033), so that a name cannot move the
// cursor or rewrite the screen; redirected output is UTF-8 and keeps every
// byte.
//
// With standard output redirected while standard input is the console
// (`prunall old > log` typed at cmd), the program would wait for a key in
// front of a blank screen: the line before each question (the figures, or
// the read-only file's), the question and the echo of its key go to the
// console too, by standard error when it is the console, as the Linux
// program does it, or else by the console's own output; the line typed at
// the read-only question the console echoes itself.
#include <windows.h>

#include "console.h"
#include "host_text.h"
#include "reasons_held.h"
#include "services.h"

namespace dos::console {

namespace {

HANDLE output = INVALID_HANDLE_VALUE;
bool output_is_console;

char buffer[16 * 1024];
unsigned length;

// The mirror on standard error's console: off, or showing what is written
// until the key's echo ends its line, or until a line's answer is read.
enum class mirroring { off, to_key_echo, to_line_read };
mirroring mirror;
HANDLE mirror_console = INVALID_HANDLE_VALUE;
char mirrored[16 * 1024];
unsigned mirrored_length;
// The last line written whole, and the one being written, of a run that
// may mirror: the figures that lead to the first question are one.
constexpr unsigned LINE_SIZE = 4 * 1024;
char last_line[LINE_SIZE];
unsigned last_line_length;
char this_line[LINE_SIZE];
unsigned this_line_length;
bool may_mirror;

// The bytes at the end of text that begin a UTF-8 sequence not yet
// complete: they wait for the rest of it.
unsigned incomplete_tail(const char* text, unsigned n)
{
    for (unsigned back = 1; back <= 3 && back <= n; ++back) {
        auto c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        unsigned needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return needed > back ? back : 0;
    }
    return 0;
}

void write_console_of(HANDLE console, const char* text, unsigned n)
{
    static wchar_t wide[sizeof buffer];
    int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), wide, sizeof buffer);
    DWORD written = 0;
    for (int done = 0; done < units; done += static_cast<int>(written)) {
        if (!WriteConsoleW(console, wide + done, static_cast<DWORD>(units - done), &written, nullptr)
            || written == 0)
            return;
    }
}

// Writes what a buffer holds to a console but a character whose last bytes
// are still to come, which moves to the buffer's start to go out with them;
// returns how much the buffer still holds.
unsigned write_whole_characters(HANDLE console, char* text, unsigned n)
{
    unsigned keep = incomplete_tail(text, n);
    write_console_of(console, text, n - keep);
    for (unsigned i = 0; i < keep; ++i)
        text[i] = text[n - keep + i];
    return keep;
}

void flush_mirror()
{
    mirrored_length = write_whole_characters(mirror_console, mirrored, mirrored_length);
}

void put_mirrored(char c)
{
    if (mirrored_length == sizeof mirrored)
        flush_mirror();
    mirrored[mirrored_length++] = c;
}

// Keeps the line being written, for a question that follows it.
void follow_line(char c)
{
    if (c == '\r')
        return;
    if (c == '\n') {
        for (unsigned i = 0; i < this_line_length; ++i)
            last_line[i] = this_line[i];
        last_line_length = this_line_length;
        this_line_length = 0;
        return;
    }
    if (this_line_length < LINE_SIZE)
        this_line[this_line_length++] = c;
}

void write_file(const char* text, unsigned n)
{
    DWORD written = 0;
    for (unsigned done = 0; done < n; done += written) {
        if (!WriteFile(output, text + done, n - done, &written, nullptr) || written == 0)
            return;
    }
}

void flush()
{
    if (output == INVALID_HANDLE_VALUE || output == nullptr) {
        length = 0;
        return;
    }
    if (mirror != mirroring::off)
        flush_mirror();
    if (output_is_console) {
        length = write_whole_characters(output, buffer, length);
        return;
    }
    write_file(buffer, length);
    length = 0;
}

void put(char c)
{
    if (length == sizeof buffer)
        flush();
    buffer[length++] = c;
    if (!may_mirror)
        return;
    follow_line(c);
    if (mirror != mirroring::off)
        put_mirrored(c);
}

} // namespace

void start_output()
{
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    output_is_console = output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode);
    // Standard error when it is the console; else the console itself, which
    // standard input may be.
    mirror_console = GetStdHandle(STD_ERROR_HANDLE);
    bool error_is_console = mirror_console != nullptr && mirror_console != INVALID_HANDLE_VALUE
        && GetConsoleMode(mirror_console, &mode);
    // Only when standard input is the console too: the console's own output
    // is opened only for a dialogue at it (under Wine, opening it from a
    // program run without one disturbs the programs around it).
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    bool input_is_console = input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
    if (!error_is_console && !output_is_console && input_is_console)
        mirror_console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    may_mirror = !output_is_console && mirror_console != INVALID_HANDLE_VALUE
        && GetConsoleMode(mirror_console, &mode);
}

void mirror_question(question_kind kind, bool input_is_console)
{
    if (!may_mirror || !input_is_console)
        return;
    // The figures were written before the key question is announced; the
    // read-only file's line comes after the line question is.
    if (kind == question_kind::key) {
        for (unsigned i = 0; i < last_line_length; ++i)
            put_mirrored(last_line[i]);
        put_mirrored('\r');
        put_mirrored('\n');
    }
    mirror = kind == question_kind::key ? mirroring::to_key_echo : mirroring::to_line_read;
}

void answer_read()
{
    if (mirror != mirroring::to_line_read)
        return;
    flush_mirror();
    mirror = mirroring::off;
}

void end_key_echo()
{
    if (mirror != mirroring::to_key_echo)
        return;
    flush_mirror();
    mirror = mirroring::off;
}

void flush_output()
{
    flush();
}

} // namespace dos::console

namespace dos {

void write_stdout_char(char c)
{
    if (c == '\n')
        console::put('\r');
    console::put(c);
}

void write_stdout_text(const char* text)
{
    if (!console::output_is_console) {
        for (; *text != 0; ++text)
            write_stdout_char(*text);
        return;
    }
    for (; *text != 0; ++text) {
        auto c = static_cast<unsigned char>(*text);
        if (c >= 0x20 && c != 0x7F) {
            console::put(static_cast<char>(c));
            continue;
        }
        char escape[host_text::ESCAPE_SIZE];
        unsigned length = host_text::escape_control(c, escape);
        for (unsigned i = 0; i < length; ++i)
            console::put(escape[i]);
    }
}

void end_of_message()
{
    console::flush();
}

// The echo of the confirmation: the core gives the CR and the LF itself.
void put_console_char(char c)
{
    console::put(c);
    if (c == '\n') {
        console::flush();
        console::end_key_echo();
    }
}

void terminate(int status)
{
    console::flush();
    windows::tell_held_reasons();
    console::finish();
    ExitProcess(static_cast<UINT>(status) & 0xFF);
}

} // namespace dos
