# Fails when a library of the Linux platform needs the C++ runtime: any
# undefined C++ symbol that is not the platform's own (namespace engine, and
# listing, which reads the host's listings), or the runtime's
# exception and unwinding support. The platform is built to need only libc.
include(${CMAKE_CURRENT_LIST_DIR}/undefined_symbols.cmake)
undefined_symbols(symbols ${LIBRARY})
set(foreign "")
foreach(symbol ${symbols})
  if((symbol MATCHES "^_Z" AND NOT symbol MATCHES "^_ZNK?6engine|^_ZNK?7listing")
      OR symbol MATCHES "^__cxa_|^__gxx_|^_Unwind_")
    list(APPEND foreign ${symbol})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${LIBRARY} needs the C++ runtime: ${foreign}")
endif()
message(STATUS "${LIBRARY} needs only the C library.")
