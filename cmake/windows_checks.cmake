# Checks of prunall.exe that need no Windows: its import table names only
# DLLs that every Windows 10 has.
find_program(PRUNALL_MINGW_OBJDUMP NAMES ${PRUNALL_MINGW_TRIPLET}-objdump x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME windows_imports_only_what_every_windows_has
  COMMAND ${CMAKE_COMMAND}
    -DOBJDUMP=${PRUNALL_MINGW_OBJDUMP}
    -DPROGRAM=$<TARGET_FILE:prunall>
    "-DALLOWED=KERNEL32.dll|msvcrt.dll"
    -P ${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake)
set_tests_properties(windows_imports_only_what_every_windows_has PROPERTIES LABELS windows)
add_test(NAME windows_zeroed_memory_at_load_is_small
  COMMAND ${CMAKE_COMMAND}
    -DOBJDUMP=${PRUNALL_MINGW_OBJDUMP}
    -DPROGRAM=$<TARGET_FILE:prunall>
    -DLIMIT=8388608
    -P ${PROJECT_SOURCE_DIR}/cmake/check_zeroed_memory.cmake)
set_tests_properties(windows_zeroed_memory_at_load_is_small PROPERTIES LABELS windows)
