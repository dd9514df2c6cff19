# The zeroed memory a Windows program has from its load on (its .bss) is
# charged against the machine's commit whatever the program then does: it
# must stay under LIMIT bytes, so that buffers that only deep walks use are
# taken by need.
#   OBJDUMP  the mingw-w64 objdump
#   PROGRAM  the .exe
#   LIMIT    the most bytes allowed
execute_process(COMMAND ${OBJDUMP} -h ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${PROGRAM} failed (${status})")
endif()
string(REGEX MATCH "[ \t]\\.bss[ \t]+([0-9a-fA-F]+)" line "${dump}")
if(NOT line)
  message(FATAL_ERROR "${PROGRAM} has no .bss section in its headers:\n${dump}")
endif()
math(EXPR bytes "0x${CMAKE_MATCH_1}")
if(bytes GREATER LIMIT)
  message(FATAL_ERROR "${PROGRAM} has ${bytes} bytes of zeroed memory at load; at most ${LIMIT}")
endif()
message(STATUS "zeroed at load: ${bytes} bytes")
