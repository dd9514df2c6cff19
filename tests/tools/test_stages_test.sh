#!/bin/sh
# tools/test's stages, run on a copy of it in a folder of its own whose
# tools/setup and tools/check-package are stand-ins, with a stand-in cmake on
# the PATH that records each workflow it is asked for and fails the one that
# CMAKE_FAILS names, leaving the ctest log of the tests that failed as ctest
# does. Checked: --list names every stage; named stages run after setup and
# no other does; a failing stage ends the run at once with a status that is
# not 0 and a last line that names the stage and its tests; a log left by an
# earlier run names nothing; an unknown stage is a usage error.
set -eu
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/tools" "$work/bin"
cp "$source/tools/test" "$work/repo/tools/test"
for tool in setup check-package; do
    cat >"$work/repo/tools/$tool" <<STAND_IN
#!/bin/sh
echo "$tool" >>"$work/calls"
STAND_IN
    chmod +x "$work/repo/tools/$tool"
done
cat >"$work/bin/cmake" <<'STAND_IN'
#!/bin/sh
preset=$3
echo "$preset" >>"$CALLS"
if [ "$preset" = "${CMAKE_FAILS:-}" ]; then
    if [ -n "$FAILED_TESTS" ]; then
        mkdir -p "build/$preset/Testing/Temporary"
        printf '%s\n' $FAILED_TESTS >"build/$preset/Testing/Temporary/LastTestsFailed.log"
    fi
    exit 8
fi
STAND_IN
chmod +x "$work/bin/cmake"
export PATH="$work/bin:$PATH" CALLS="$work/calls"
# The fuzz stage asks for its workflow only where clang++ is.
fuzz=""
command -v clang++ >/dev/null 2>&1 && fuzz=" fuzz"

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# Runs the copy with the arguments; its output in $work/out, its calls in
# $work/calls, its status in $status.
run() {
    rm -f "$work/calls"
    touch "$work/calls"
    status=0
    (cd "$work/repo" && tools/test "$@") >"$work/out" 2>&1 || status=$?
}

calls() {
    paste -sd' ' "$work/calls"
}

last_line() {
    tail -n 1 "$work/out"
}

run --list
[ "$status" -eq 0 ] || fail "--list: status $status"
names=$(cut -d' ' -f1 "$work/out" | paste -sd' ' -)
[ "$names" = "setup release check-package windows asan tsan patterned fuzz" ] || fail "--list names: $names"
[ "$(calls)" = "" ] || fail "--list ran: $(calls)"

run
[ "$status" -eq 0 ] || fail "every stage: status $status"
[ "$(calls)" = "setup release check-package windows asan tsan patterned$fuzz" ] || fail "every stage ran: $(calls)"
last_line | grep -q '^tools/test: all 8 stages passed in ' || fail "every stage, last line: $(last_line)"
grep -q '^tools/test: \[8/8\] fuzz: ' "$work/out" || fail "no line for the eighth stage"

run tsan release
[ "$status" -eq 0 ] || fail "two stages: status $status"
[ "$(calls)" = "setup release tsan" ] || fail "two stages ran: $(calls)"
grep -q '^tools/test: \[3/3\] tsan: ' "$work/out" || fail "two stages are not counted as three"

CMAKE_FAILS=tsan FAILED_TESTS="12:paused_listings.give_way_when_descriptors_run_out" run
[ "$status" -ne 0 ] || fail "a failing stage gave status 0"
[ "$(calls)" = "setup release check-package windows asan tsan" ] || fail "after a failing stage: $(calls)"
expected="tools/test: stage 6/8 tsan failed: 1 test: paused_listings.give_way_when_descriptors_run_out"
[ "$(last_line)" = "$expected" ] || fail "one failing test, last line: $(last_line)"

CMAKE_FAILS=asan FAILED_TESTS="3:threads_8:a.b 40:c.d" run asan
[ "$status" -ne 0 ] || fail "a failing named stage gave status 0"
expected="tools/test: stage 2/2 asan failed: 2 tests: threads_8:a.b, c.d"
[ "$(last_line)" = "$expected" ] || fail "two failing tests, last line: $(last_line)"

# The stage now fails before any test runs: the log of the run before must
# not be taken for this one's.
mkdir -p "$work/repo/build/asan/Testing/Temporary"
echo "1:old.failure" >"$work/repo/build/asan/Testing/Temporary/LastTestsFailed.log"
CMAKE_FAILS=asan FAILED_TESTS="" run asan
[ "$(last_line)" = "tools/test: stage 2/2 asan failed (status 8)" ] || fail "no failing test, last line: $(last_line)"

run releases
[ "$status" -eq 2 ] || fail "an unknown stage: status $status"
[ "$(calls)" = "" ] || fail "an unknown stage ran: $(calls)"
cat "$work/out"
exit "$failed"
