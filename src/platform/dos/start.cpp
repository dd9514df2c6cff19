// Start-up of PRUNALL.COM: DOS jumps to offset 100h of the PSP's segment
// with CS = DS = ES = SS and SP at the top of the memory it gave the program.
#include "command.h"

// The PSP, at offset 0 of the program's segment (the linker script says so).
extern "C" const unsigned char program_segment_prefix[256];

// The code GCC makes for -m16 uses 386 instructions throughout, so this part
// is plain 8086 code: on an older processor, or under DOS 1, it says what is
// needed and ends (INT 20h: status 0) instead of running into an invalid
// instruction. It also refuses to run when DOS left too little memory for
// the BSS and a stack of MINIMUM_STACK bytes: each directory level of a walk
// takes about 110 bytes, and DOS's paths allow about 40 levels.
asm(R"(
        .section .com_entry, "ax", @progbits
        .code16
        .set    MINIMUM_STACK, 8192
        .globl  com_entry
com_entry:
        # An 8086 or 80186 keeps FLAGS bits 12-15 set, a 286 in real mode keeps
        # them clear; a 386 lets a program set bits 12-14 (NT, IOPL).
        pushf
        pop     %bx
        mov     %bx, %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lunfit
        mov     %bx, %ax
        or      $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        push    %bx
        popf
        test    $0x7000, %ax
        jz      .Lunfit
        # DOS 1 knows no function 30h and leaves AL at 0.
        mov     $0x30, %ah
        int     $0x21
        cmp     $2, %al
        jb      .Lunfit
        cmp     $__bss_end + MINIMUM_STACK, %sp
        jb      .Lunfit
        # DOS does not clear the program's memory.
        cld
        mov     $__bss_start, %di
        mov     $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep     stosb
        # 32-bit code addresses the stack through ESP: its upper half must be 0.
        movzwl  %sp, %esp
        calll   start_program
.Lunfit:
        mov     $.Lneeds, %dx
        mov     $0x09, %ah
        int     $0x21
        int     $0x20
        .section .rodata
.Lneeds:
        .ascii  "PRUNALL needs a 386, DOS 2.0 or later and 20 KB of free memory.\r\n$"
        .code16gcc
        .text
)");

namespace {

constexpr unsigned TAIL_LENGTH = 0x80;
constexpr unsigned TAIL_TEXT = 0x81;
constexpr unsigned TAIL_CAPACITY = 127;

char program_name[] = "PRUNALL";
// Every word of the tail with its terminator: the blank after each word but
// the last makes room for its terminator. Words are at least one character
// with a blank between them, so the tail holds at most 64; the vector holds
// them after the program's name, and a null pointer after the last.
char words[TAIL_CAPACITY + 1];
char* arguments[1 + (TAIL_CAPACITY + 1) / 2 + 1];

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

// The command tail, split into words at spaces and tabs; a stretch in double
// quotes belongs to one word, the quotes dropped. Nothing is expanded.
extern "C" [[noreturn]] void start_program()
{
    unsigned length = program_segment_prefix[TAIL_LENGTH];
    if (length > TAIL_CAPACITY)
        length = TAIL_CAPACITY;
    const unsigned char* p = &program_segment_prefix[TAIL_TEXT];
    const unsigned char* end = p + length;
    char* out = words;
    int count = 0;
    arguments[count++] = program_name;
    for (;;) {
        while (p < end && is_blank(*p))
            ++p;
        if (p == end || *p == '\r')
            break;
        arguments[count++] = out;
        bool quoted = false;
        while (p < end && *p != '\r' && (quoted || !is_blank(*p))) {
            if (*p == '"')
                quoted = !quoted;
            else
                *out++ = static_cast<char>(*p);
            ++p;
        }
        *out++ = 0;
    }
    arguments[count] = nullptr;
    prunall::main(count, arguments);
}
