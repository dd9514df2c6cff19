# Writes prunall-dos.zip (or prunall-windows.zip): the program and the
# manual with DOS line ends (CR LF), both at the top of the archive under
# their 8.3 names, without the extra fields of Unix zip tools, so that any
# DOS unzipper takes it.
#   COM     PRUNALL.COM (or, with PROGRAM_NAME, the program of that name)
#   PROGRAM_NAME  its name in the archive, PRUNALL.COM unless given
#   MANUAL  the manual, with line feeds
#   ZIP     the zip tool
#   WORK    a folder of its own to gather the two files in
#   OUT     the archive
if(NOT DEFINED PROGRAM_NAME)
  set(PROGRAM_NAME PRUNALL.COM)
endif()
file(READ ${MANUAL} bytes HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
if(bytes MATCHES "(^| )0d ")
  message(FATAL_ERROR "${MANUAL} must have plain line feeds: they become CR LF here")
endif()
file(READ ${MANUAL} text)
string(REPLACE "\n" "\r\n" text "${text}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/PRUNALL.TXT "${text}")
file(COPY_FILE ${COM} ${WORK}/${PROGRAM_NAME})

# zip adds to an archive that is there: start from none.
file(REMOVE ${OUT})
execute_process(COMMAND ${ZIP} -q -X -D ${OUT} ${PROGRAM_NAME} PRUNALL.TXT
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "zip failed (${status})")
endif()
