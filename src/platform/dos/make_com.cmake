# Checks the linked 16-bit program and turns it into PRUNALL.COM.
# Variables: ELF, COM, LIMIT, OBJCOPY, OBJDUMP, NM.

# Nothing may be left to link: no C library, no libgcc helper.
execute_process(COMMAND ${NM} --undefined-only ${ELF}
  OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed OR NOT undefined STREQUAL "")
  message(FATAL_ERROR "PRUNALL.COM: unresolved symbols:\n${undefined}")
endif()
# libgcc's helpers are named like __udivdi3, __divdi3, __floatdidf, __adddf3:
# one of them in the program is 32-bit code that cannot run there.
execute_process(COMMAND ${NM} --defined-only ${ELF}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "PRUNALL.COM: nm failed on ${ELF}")
endif()
string(REGEX MATCHALL "[^\n]* __[a-z0-9_]*(qi|hi|si|di|ti|sf|df|xf|tf)[0-9]\n" helpers "${symbols}")
if(helpers)
  message(FATAL_ERROR "PRUNALL.COM: contains libgcc helpers:\n${helpers}")
endif()

# Any 386 will do, with or without a coprocessor: no x87 instruction. The code
# is 16-bit code with operand-size prefixes, disassembled as such.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn -m i8086 -j .text ${ELF}
  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed OR NOT listing MATCHES "com_entry")
  message(FATAL_ERROR "PRUNALL.COM: cannot disassemble ${ELF}")
endif()
string(REGEX MATCHALL ":\t(f[a-z0-9]+|wait)[ \n][^\n]*" x87 "${listing}")
if(x87)
  message(FATAL_ERROR "PRUNALL.COM: x87 instructions:\n${x87}")
endif()
# Nor anything that a 386 lacks.
string(REGEX MATCHALL ":\t(bswap|cmpxchg[a-z0-9]*|xadd[a-z]*|cmov[a-z]+|cpuid|rdtsc|invd|wbinvd|invlpg)[ \n][^\n]*"
  later "${listing}")
if(later)
  message(FATAL_ERROR "PRUNALL.COM: instructions of later processors:\n${later}")
endif()

execute_process(COMMAND ${OBJCOPY} -O binary -j .text -j .rodata -j .data ${ELF} ${COM}.new
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "PRUNALL.COM: objcopy failed")
endif()
file(SIZE ${COM}.new size)
if(size GREATER LIMIT)
  file(REMOVE ${COM}.new)
  message(FATAL_ERROR "PRUNALL.COM: ${size} bytes, more than ${LIMIT}")
endif()
file(RENAME ${COM}.new ${COM})
message(STATUS "PRUNALL.COM: ${size} bytes (limit ${LIMIT})")
