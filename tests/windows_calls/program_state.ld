/* The program's static data (the core's and the Windows file services'),
   gathered into one range that the tests' Windows can set back to what
   loading gave before each run, as a new process starts with it. */
SECTIONS
{
  .prunall_program_state : ALIGN(64)
  {
    prunall_program_state_start = .;
    *libprunall_core_windows_host.a:*(.data .data.* .bss .bss.* COMMON)
    *platform/windows/files/*.cpp.o(.data .data.* .bss .bss.* COMMON)
    prunall_program_state_end = .;
  }
}
INSERT AFTER .data;
