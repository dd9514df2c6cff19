# The Windows file services' portable sources, every one of files/ but
# calls_win32.cpp: built into prunall.exe with it, and on the Linux host by
# tests/windows_calls over a Windows of the tests' own.
set(PRUNALL_WINDOWS_PORTABLE_FILES
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp ${CMAKE_CURRENT_LIST_DIR}/levels.cpp ${CMAKE_CURRENT_LIST_DIR}/opening.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reasons.cpp ${CMAKE_CURRENT_LIST_DIR}/searches.cpp ${CMAKE_CURRENT_LIST_DIR}/entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drives.cpp ${CMAKE_CURRENT_LIST_DIR}/working_directory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mount_points.cpp ${CMAKE_CURRENT_LIST_DIR}/servers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tails.cpp)
