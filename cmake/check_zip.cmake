# Unpacks prunall-dos.zip and checks that it holds exactly PRUNALL.COM, the
# same bytes as the build's, and PRUNALL.TXT, the manual with every line
# ended by CR LF and nothing else changed.
#   ZIP_FILE  the archive
#   COM       the build's PRUNALL.COM (or, with PROGRAM_NAME, its program)
#   PROGRAM_NAME  the program's name in the archive, PRUNALL.COM unless given
#   MANUAL    the manual as checked in, with line feeds
#   WORK      a folder of its own, made afresh
if(NOT DEFINED PROGRAM_NAME)
  set(PROGRAM_NAME PRUNALL.COM)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(ARCHIVE_EXTRACT INPUT ${ZIP_FILE} DESTINATION ${WORK})
file(GLOB_RECURSE names LIST_DIRECTORIES true RELATIVE ${WORK} ${WORK}/*)
list(SORT names)
if(NOT names STREQUAL "${PROGRAM_NAME};PRUNALL.TXT")
  message(FATAL_ERROR "${ZIP_FILE} holds ${names}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COM} ${WORK}/${PROGRAM_NAME} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${PROGRAM_NAME} in the archive is not the one built")
endif()

# Compared byte by byte, in hexadecimal: file(READ) as text would drop the
# carriage returns.
function(read_bytes path variable)
  file(READ ${path} bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  set(${variable} "${bytes}" PARENT_SCOPE)
endfunction()
read_bytes(${WORK}/PRUNALL.TXT text)
read_bytes(${MANUAL} original)
if(original MATCHES "(^| )0d ")
  message(FATAL_ERROR "${MANUAL} must have plain line feeds")
endif()
string(REPLACE "0a " "0d 0a " expected "${original}")
if(NOT text STREQUAL expected)
  message(FATAL_ERROR "PRUNALL.TXT is not the manual with CR LF line ends")
endif()
file(REMOVE_RECURSE ${WORK})
