// Standard input, the single key of the first question, and Ctrl-C.
//
// On a console the key is read as it is typed, without Enter and without
// echo (ReadConsoleInputW, with line input and echo switched off for the
// read), and the read-only question's answer is a line typed and echoed as
// the console edits it. From a pipe or a file both read the next character
// of the one stream. The end of input counts as no.
//
// On a console, keys typed before a question shows are not its answer: the
// rest of a "yes" typed at the first question would otherwise answer the
// read-only question, and a key typed while the count runs would approve
// figures never seen. Each question drops them as it is announced. A pipe
// or a file keeps every byte for the questions that follow.
//
// Under Wine on a terminal, Wine's console takes the terminal's keys in
// only from the first request that reads or peeks at its input; until then
// they wait in the terminal, where FlushConsoleInputBuffer does not reach
// them, and the question's own read took them in as its answer. So the
// input is peeked at as the program starts. Even then a key reaches Wine's
// console a while after it is typed (50 to 250 ms were seen), so under Wine
// a question also drops what comes in during a short grace before it reads.
//
// Ctrl-C stays the console's: it ends the program at a question, as DOS
// does, and the handler installed here only puts the console's input mode
// back as it was found before the default handling ends the process.
#include <windows.h>

#include "console.h"
#include "reasons_held.h"
#include "services.h"

namespace dos::console {

namespace {

HANDLE input = INVALID_HANDLE_VALUE;
bool input_is_console;
bool under_wine;
// Under Wine: how long a key typed before the question may take to reach
// the console, and how many rounds of it are dropped at most (a key held
// down would come again and again).
constexpr DWORD KEY_IN_FLIGHT_MS = 300;
constexpr unsigned KEY_IN_FLIGHT_ROUNDS = 64;
DWORD found_mode;
// Set while the key is read with the mode changed.
volatile LONG mode_changed;

// The bytes read ahead: a console's line as UTF-8, or a pipe's or a file's
// bytes as they came.
char pending[4 * 1024];
unsigned pending_start;
unsigned pending_end;
bool input_ended;
// A CR was given as the end of its line: an LF right after it belongs to it.
bool after_cr;
// Ctrl-Z (1Ah) ends standard input, as it does on DOS.
bool ctrl_z_seen;

void restore_mode()
{
    if (InterlockedExchange(&mode_changed, 0) != 0)
        SetConsoleMode(input, found_mode);
}

BOOL WINAPI on_break(DWORD)
{
    restore_mode();
    return FALSE;
}

// Reads more of standard input into pending; false at its end.
bool fill()
{
    if (input_ended)
        return false;
    pending_start = 0;
    pending_end = 0;
    if (input_is_console) {
        static wchar_t line[1024];
        DWORD units = 0;
        // A read broken off by Ctrl-C gives nothing: the process is ending.
        while (units == 0) {
            if (!ReadConsoleW(input, line, sizeof line / sizeof line[0], &units, nullptr)) {
                input_ended = true;
                return false;
            }
        }
        int bytes = WideCharToMultiByte(
            CP_UTF8, 0, line, static_cast<int>(units), pending, sizeof pending, nullptr, nullptr);
        pending_end = bytes > 0 ? static_cast<unsigned>(bytes) : 0;
        return pending_end > 0;
    }
    DWORD read = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE
        || !ReadFile(input, pending, sizeof pending, &read, nullptr) || read == 0) {
        input_ended = true;
        return false;
    }
    pending_end = read;
    return true;
}

// The next byte of standard input as it came, or END_OF_INPUT.
int next_byte()
{
    if (pending_start == pending_end && !fill())
        return END_OF_INPUT;
    return static_cast<unsigned char>(pending[pending_start++]);
}

int read_console_key()
{
    DWORD mode
        = (found_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
    InterlockedExchange(&mode_changed, 1);
    SetConsoleMode(input, mode);
    int key = END_OF_INPUT;
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputW(input, &record, 1, &count))
            break;
        if (count == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
        // A key without a character (Shift, an arrow) is no answer, and
        // neither is one beyond what DOS's keys give.
        if (c == 0 || c > 0xFF)
            continue;
        key = c;
        break;
    }
    restore_mode();
    return key;
}

// Under Wine, what reaches the console during the grace, dropped.
void drop_keys_in_flight()
{
    for (unsigned round = 0; round < KEY_IN_FLIGHT_ROUNDS; ++round) {
        if (WaitForSingleObject(input, KEY_IN_FLIGHT_MS) != WAIT_OBJECT_0)
            return;
        FlushConsoleInputBuffer(input);
    }
}

} // namespace

void start()
{
    start_output();
    input = GetStdHandle(STD_INPUT_HANDLE);
    input_is_console
        = input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &found_mode);
    SetConsoleCtrlHandler(on_break, TRUE);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    under_wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    // Under Wine, from now on the terminal's keys are the console's.
    INPUT_RECORD record;
    DWORD count = 0;
    if (input_is_console)
        PeekConsoleInputW(input, &record, 1, &count);
}

void finish()
{
    flush_output();
    restore_mode();
}

} // namespace dos::console

namespace dos {

// Drops what a console holds typed and what was read ahead of it.
static void drop_typed_ahead()
{
    if (!console::input_is_console)
        return;
    FlushConsoleInputBuffer(console::input);
    if (console::under_wine)
        console::drop_keys_in_flight();
    console::pending_start = console::pending_end;
    console::after_cr = false;
}

void begin_key_question()
{
    // The count is done, its figures shown: what it found to say comes
    // before the question.
    windows::tell_held_reasons();
    drop_typed_ahead();
    console::mirror_question(console::question_kind::key, console::input_is_console);
}

void begin_line_question()
{
    drop_typed_ahead();
    console::mirror_question(console::question_kind::line, console::input_is_console);
}

int read_key()
{
    console::flush_output();
    if (console::input_is_console)
        return console::read_console_key();
    return console::next_byte();
}

int read_stdin_char()
{
    console::flush_output();
    console::answer_read();
    if (console::ctrl_z_seen)
        return END_OF_INPUT;
    for (;;) {
        int c = console::next_byte();
        bool follows_cr = console::after_cr;
        console::after_cr = false;
        if (c == '\n' && follows_cr)
            continue;
        if (c == 0x1A) {
            console::ctrl_z_seen = true;
            return END_OF_INPUT;
        }
        if (c == '\r') {
            console::after_cr = true;
            return '\n';
        }
        return c;
    }
}

} // namespace dos
