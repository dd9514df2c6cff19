/* PRUNALL.COM: one flat image that DOS loads at offset 100h of the PSP's
   segment and enters at its first byte. Code, constants and data all lie in
   that one segment; the BSS follows the image and takes no room in the file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(com_entry)

program_segment_prefix = 0;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.com_entry))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Nothing runs constructors before the program. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "PRUNALL.COM has no start-up code for static constructors")
    /* What the linker makes for position-independent code and dynamic
       linking; there is none. */
    .got : { *(.got .got.plt .igot.plt .plt .iplt) }
    .rel.dyn : { *(.rel.*) }
    ASSERT(SIZEOF(.got) == 0 && SIZEOF(.rel.dyn) == 0, "PRUNALL.COM must be linked without relocations")
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }
    ASSERT(__bss_end < 0xF000, "PRUNALL.COM and its data must leave room for the stack in one segment")
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
