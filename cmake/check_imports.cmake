# The DLLs a Windows program imports, from its import table, must be exactly
# the allowed ones: a DLL more is one a Windows may lack, a DLL less means the
# table was not read.
#   OBJDUMP  the mingw-w64 objdump
#   PROGRAM  the .exe
#   ALLOWED  the DLL names, separated by "|", compared without case
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${status})")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  list(APPEND found ${name})
endforeach()
list(REMOVE_DUPLICATES found)
list(SORT found)
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(TOLOWER "${allowed}" allowed)
list(SORT allowed)
if(NOT found STREQUAL allowed)
  message(FATAL_ERROR "${PROGRAM} imports ${found}; allowed: ${allowed}")
endif()
message(STATUS "imports: ${found}")
