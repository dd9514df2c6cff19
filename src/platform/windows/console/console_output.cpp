// Standard output: held in a buffer and written out at the end of every
// message, before every key or line read and at the end of the run. Each
// "\n" goes out as CR LF, as DOS's text mode writes it. On a console the
// text is written as UTF-16 (WriteConsoleW), so that every name shows as
// Windows shows it, and the names in the messages (the %s arguments) show
// their control characters escaped (\033), so that a name cannot move the
// cursor or rewrite the screen; redirected output is UTF-8 and keeps every
// byte.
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

void write_console(const char* text, unsigned n)
{
    static wchar_t wide[sizeof buffer];
    int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(n), wide, sizeof buffer);
    DWORD written = 0;
    for (int done = 0; done < units; done += static_cast<int>(written)) {
        if (!WriteConsoleW(output, wide + done, static_cast<DWORD>(units - done), &written, nullptr)
            || written == 0)
            return;
    }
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
    unsigned keep = output_is_console ? incomplete_tail(buffer, length) : 0;
    if (output_is_console)
        write_console(buffer, length - keep);
    else
        write_file(buffer, length - keep);
    for (unsigned i = 0; i < keep; ++i)
        buffer[i] = buffer[length - keep + i];
    length = keep;
}

void put(char c)
{
    if (length == sizeof buffer)
        flush();
    buffer[length++] = c;
}

} // namespace

void start_output()
{
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    output_is_console = output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode);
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
    if (c == '\n')
        console::flush();
}

void terminate(int status)
{
    console::flush();
    windows::tell_held_reasons();
    console::finish();
    ExitProcess(static_cast<UINT>(status) & 0xFF);
}

} // namespace dos
