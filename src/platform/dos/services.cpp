// The DOS services on MS-DOS itself: INT 21h, called from 16-bit code.
//
// The program is a .COM: CS, DS, ES and SS all hold the segment of its PSP,
// so a pointer's low 16 bits are its offset in that segment.
#include <stdint.h>

#include "services.h"

namespace dos {

namespace {

struct registers {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
};

uint16_t offset_of(const void* pointer)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Calls INT 21h with ax, bx, cx and dx (DS:DX for a pointer) and gives back
// what DOS left in them. True when DOS set the carry flag: the call failed
// and ax holds the error code.
bool int21(registers& r)
{
    bool carry;
    asm volatile("int $0x21" : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx) : : "memory");
    return carry;
}

// DOS puts the disk transfer address in the PSP at start; searches borrow it
// for their own record and give it back, so no search ever writes into
// another one's record.
constexpr uint16_t START_DTA = 0x80;

constexpr uint16_t STDIN = 0;
constexpr uint16_t STDOUT = 1;

// A DOS error code, or 0.
int result(bool failed, const registers& r)
{
    return failed ? r.ax : 0;
}

// A call on one path in DS:DX.
int path_call(uint16_t function, const char* path)
{
    registers r { function, 0, 0, offset_of(path) };
    return result(int21(r), r);
}

void set_dta(uint16_t address)
{
    registers r { 0x1A00, 0, 0, address };
    int21(r);
}

int search(uint16_t function, const char* pattern, unsigned attributes, find_record* record)
{
    set_dta(offset_of(record));
    registers r { function, 0, static_cast<uint16_t>(attributes), offset_of(pattern) };
    bool failed = int21(r);
    set_dta(START_DTA);
    return result(failed, r);
}

} // namespace

int find_first(const char* pattern, unsigned attributes, find_record* record)
{
    return search(0x4E00, pattern, attributes, record);
}

int find_next(find_record* record)
{
    return search(0x4F00, nullptr, 0, record);
}

int get_file_attributes(const char* path, unsigned* attributes)
{
    registers r { 0x4300, 0, 0, offset_of(path) };
    bool failed = int21(r);
    *attributes = r.cx;
    return result(failed, r);
}

int set_file_attributes(const char* path, unsigned attributes)
{
    registers r { 0x4301, 0, static_cast<uint16_t>(attributes), offset_of(path) };
    return result(int21(r), r);
}

int delete_file(const char* path)
{
    return path_call(0x4100, path);
}

int remove_directory(const char* path)
{
    return path_call(0x3A00, path);
}

int change_directory(const char* path)
{
    return path_call(0x3B00, path);
}

int get_current_directory(char* buffer, unsigned size)
{
    // 47h writes at most 64 bytes: the path without drive and leading
    // backslash, and its terminator.
    char path[64];
    registers r { 0x4700, 0, 0, 0 };
    bool failed;
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(r.ax), "+d"(r.dx) : "S"(offset_of(path)) : "memory");
    if (failed)
        return r.ax;
    unsigned length = 0;
    while (path[length] != 0)
        ++length;
    if (3 + length + 1 > size)
        return BUFFER_TOO_SMALL;
    buffer[0] = static_cast<char>('A' - 1 + get_current_drive());
    buffer[1] = ':';
    buffer[2] = '\\';
    for (unsigned i = 0; i <= length; ++i)
        buffer[3 + i] = path[i];
    return 0;
}

int get_current_drive()
{
    registers r { 0x1900, 0, 0, 0 };
    int21(r);
    return (r.ax & 0xFF) + 1;
}

void select_drive(int drive)
{
    // Only 1-26 can name a drive; DL keeps just the low byte of anything else.
    if (drive < 1 || drive > 26)
        return;
    registers r { 0x0E00, 0, 0, static_cast<uint16_t>(drive - 1) };
    int21(r);
}

namespace {

// Standard input. 08h cannot see the end of a redirected file (it gives the
// last byte again, forever), so a file is read with 3Fh, which can.
enum class source : uint8_t { unknown, device, file };
source input_source;

bool is_device(uint16_t handle)
{
    registers r { 0x4400, handle, 0, 0 };
    // DX bit 7: the handle is a device. A DOS that cannot say has a console.
    return int21(r) || (r.dx & 0x80) != 0;
}

source standard_input()
{
    if (input_source == source::unknown)
        input_source = is_device(STDIN) ? source::device : source::file;
    return input_source;
}

// One byte held back after a CR that no LF followed, in a file.
bool held;
int held_byte;
// A device's line ended at its CR; an LF right after it belongs to it.
bool line_feed_pending;
// Input stays ended once 1Ah or the end of the file has been read.
bool input_ended;

int read_byte()
{
    if (held) {
        held = false;
        return held_byte;
    }
    uint8_t byte;
    registers r { 0x3F00, STDIN, 1, offset_of(&byte) };
    if (int21(r) || r.ax == 0)
        return END_OF_INPUT;
    return byte;
}

} // namespace

int read_key()
{
    if (standard_input() == source::file)
        return read_byte();
    registers r { 0x0800, 0, 0, 0 };
    int21(r);
    return r.ax & 0xFF;
}

int read_stdin_char()
{
    if (input_ended)
        return END_OF_INPUT;
    int c = read_byte();
    if (line_feed_pending) {
        line_feed_pending = false;
        if (c == '\n')
            c = read_byte();
    }
    if (c == '\r') {
        if (standard_input() == source::device) {
            // A serial console (CTTY AUX) sends Enter as CR alone: waiting
            // for an LF here would wait for the next line. The PC console's
            // LF is dropped by the next read.
            line_feed_pending = true;
            c = '\n';
        } else {
            int next = read_byte();
            if (next == '\n') {
                c = next;
            } else {
                held = true;
                held_byte = next;
            }
        }
    }
    if (c == 0x1A || c == END_OF_INPUT) {
        input_ended = true;
        return END_OF_INPUT;
    }
    return c;
}

namespace {

// Standard output collects one message and goes out with one 40h call at its
// end, so the console shows every message at once, also one without a line
// break, and a redirected file gets the same bytes in the same order.
char output[128];
uint8_t output_used;

void flush_output()
{
    if (output_used == 0)
        return;
    registers r { 0x4000, STDOUT, output_used, offset_of(output) };
    int21(r);
    output_used = 0;
}

void put_output(char c)
{
    if (output_used == sizeof output)
        flush_output();
    output[output_used++] = c;
}

} // namespace

void write_stdout_char(char c)
{
    if (c == '\n')
        put_output('\r');
    put_output(c);
}

void write_stdout_text(const char* text)
{
    while (*text != 0)
        write_stdout_char(*text++);
}

void end_of_message()
{
    flush_output();
}

void put_console_char(char c)
{
    // 06h writes to standard output too when it is redirected: what is
    // pending must come first.
    flush_output();
    registers r { 0x0600, 0, 0, static_cast<uint8_t>(c) };
    int21(r);
}

void terminate(int status)
{
    flush_output();
    registers r { static_cast<uint16_t>(0x4C00 | (status & 0xFF)), 0, 0, 0 };
    int21(r);
    __builtin_unreachable();
}

} // namespace dos
