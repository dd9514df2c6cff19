# prunall-windows.zip for Windows users: PRUNALL.EXE and its manual,
# PRUNALL.TXT with Windows' line ends (CR LF), at the top of the archive.
find_program(PRUNALL_ZIP zip)
if(NOT PRUNALL_ZIP)
  message(STATUS "zip not found: prunall-windows.zip will not be made")
  return()
endif()
set(PRUNALL_WINDOWS_MANUAL ${PROJECT_SOURCE_DIR}/packaging/PRUNALL-WINDOWS.TXT)
set(PRUNALL_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/prunall-windows.zip)
add_custom_command(
  OUTPUT ${PRUNALL_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND}
    -DCOM=$<TARGET_FILE:prunall>
    -DPROGRAM_NAME=PRUNALL.EXE
    -DMANUAL=${PRUNALL_WINDOWS_MANUAL}
    -DZIP=${PRUNALL_ZIP}
    -DWORK=${CMAKE_BINARY_DIR}/packaging/windows
    -DOUT=${PRUNALL_WINDOWS_ZIP}
    -P ${PROJECT_SOURCE_DIR}/cmake/make_zip.cmake
  DEPENDS prunall ${PRUNALL_WINDOWS_MANUAL} ${PROJECT_SOURCE_DIR}/cmake/make_zip.cmake
  COMMENT "Writing prunall-windows.zip"
  VERBATIM)
add_custom_target(prunall_windows_zip ALL DEPENDS ${PRUNALL_WINDOWS_ZIP})

if(PRUNALL_BUILD_TESTS)
  add_test(NAME windows_zip_holds_the_program_and_its_manual
    COMMAND ${CMAKE_COMMAND}
      -DZIP_FILE=${PRUNALL_WINDOWS_ZIP}
      -DCOM=$<TARGET_FILE:prunall>
      -DPROGRAM_NAME=PRUNALL.EXE
      -DMANUAL=${PRUNALL_WINDOWS_MANUAL}
      -DWORK=${CMAKE_BINARY_DIR}/packaging/windows-zip-check
      -P ${PROJECT_SOURCE_DIR}/cmake/check_zip.cmake)
  set_tests_properties(windows_zip_holds_the_program_and_its_manual PROPERTIES LABELS windows)
endif()
