# Installs the build into STAGE as DESTDIR, with the default prefix
# /usr/local, and checks what is where: prunall in bin, which the PATH has,
# its manual page where man looks for it, the copyright file and the
# changelog. Then runs the installed program by name from that PATH, and asks
# man (MAN, when found) for the page.
#   BINARY_DIR  the build folder
#   STAGE       a folder of its own, made afresh
#   MAN         man, or empty
set(prefix /usr/local)
set(root ${STAGE}${prefix})
file(REMOVE_RECURSE ${STAGE})
set(ENV{DESTDIR} ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

set(expected
  bin/prunall
  share/man/man1/prunall.1.gz
  share/bash-completion/completions/prunall
  share/doc/prunall/copyright
  share/doc/prunall/changelog.gz)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "Installed under ${prefix}: ${installed}\nexpected: ${expected}")
endif()
file(GLOB_RECURSE everything LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
foreach(path IN LISTS everything)
  if(NOT path MATCHES "^usr/local/")
    message(FATAL_ERROR "Installed outside ${prefix}: ${path}")
  endif()
endforeach()

# The program by its name alone, found through the PATH.
set(ENV{PATH} ${root}/bin)
execute_process(COMMAND prunall --version RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "^prunall [0-9]")
  message(FATAL_ERROR "prunall --version from the PATH gave ${status}: ${output}")
endif()

if(MAN)
  execute_process(COMMAND ${MAN} -M ${root}/share/man -w prunall
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "${root}/share/man/man1/prunall.1.gz")
    message(FATAL_ERROR "man -w prunall gave ${status}: ${output}")
  endif()
endif()
file(REMOVE_RECURSE ${STAGE})
