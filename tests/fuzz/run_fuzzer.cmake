# Runs the fuzzer for SECONDS on a fresh copy of the seed corpus in WORK, so
# that the source tree is never written. Fails when the fuzzer stops on an
# input that violates a property; that input is in WORK/artifacts.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${CORPUS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=4096 -timeout=10 -print_final_stats=1
    -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The fuzzer stopped on an input that violates a property (${result}); "
    "the input is in ${WORK}/artifacts. Replay it with fuzz_replay and keep it in tests/fuzz/regressions.")
endif()
