#!/bin/sh
# tools/test's stages, run on a copy of it in a folder of its own whose
# tools/setup and tools/check-package are stand-ins, with a stand-in cmake
# and ctest on the PATH that record each preset they are asked for; cmake
# fails the one that CMAKE_FAILS names, ctest --rerun-failed the one that
# CTEST_FAILS names, each leaving the ctest log of the tests that failed as
# ctest does. Checked: --list names every stage; the run of every stage
# leaves out quick, named stages run after setup and no other does; a failing
# stage ends the run at once with a status that is not 0 and a last line that
# names the stage and the ctest command for its failed tests, escaped as
# ctest -R takes them; --keep-going runs on and names every failed stage at
# the end; --rerun-failed runs again only the stages whose last run left
# failed tests; the builds are made with a umask of 022; a log left by an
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
# The stand-ins: cmake --workflow --preset P, cmake --build --preset P and
# ctest --preset P --rerun-failed record P (a build as "build:P", a rerun
# as "rerun:P"); the failing one leaves FAILED_TESTS in build/P's log. The
# stand-in ctest, as ctest does, leaves its log alone when every test passes.
cat >"$work/bin/cmake" <<'STAND_IN'
#!/bin/sh
umask >"$UMASK_SEEN"
preset=$3
fails=${CMAKE_FAILS:-}
case "$1" in
--build) echo "build:$preset" >>"$CALLS" && exit 0 ;;
*) echo "$preset" >>"$CALLS" ;;
esac
if [ "$preset" = "$fails" ]; then
    if [ -n "$FAILED_TESTS" ]; then
        mkdir -p "build/$preset/Testing/Temporary"
        printf '%s\n' $FAILED_TESTS >"build/$preset/Testing/Temporary/LastTestsFailed.log"
    fi
    exit 8
fi
STAND_IN
cat >"$work/bin/ctest" <<'STAND_IN'
#!/bin/sh
preset=$2
echo "rerun:$preset" >>"$CALLS"
log="build/$preset/Testing/Temporary/LastTestsFailed.log"
if [ "$preset" = "${CTEST_FAILS:-}" ]; then
    printf '%s\n' $FAILED_TESTS >"$log"
    exit 8
fi
STAND_IN
chmod +x "$work/bin/cmake" "$work/bin/ctest"
export PATH="$work/bin:$PATH" CALLS="$work/calls" UMASK_SEEN="$work/umask"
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

every="setup release check-package windows asan tsan patterned$fuzz"

run --list
[ "$status" -eq 0 ] || fail "--list: status $status"
names=$(cut -d' ' -f1 "$work/out" | paste -sd' ' -)
[ "$names" = "setup release check-package windows asan tsan patterned fuzz quick" ] || fail "--list names: $names"
[ "$(calls)" = "" ] || fail "--list ran: $(calls)"

run
[ "$status" -eq 0 ] || fail "every stage: status $status"
[ "$(calls)" = "$every" ] || fail "every stage ran: $(calls)"
last_line | grep -q '^tools/test: all 8 stages passed in ' || fail "every stage, last line: $(last_line)"
grep -q '^tools/test: \[8/8\] fuzz: ' "$work/out" || fail "no line for the eighth stage"

# The builds are made with a umask of 022, whatever the caller's: the tests
# run the program as an unprivileged user too.
(umask 077 && run release)
[ "$(cat "$work/umask")" = 0022 ] || fail "the build was made with the caller's umask $(cat "$work/umask")"

run tsan release
[ "$status" -eq 0 ] || fail "two stages: status $status"
[ "$(calls)" = "setup release tsan" ] || fail "two stages ran: $(calls)"
grep -q '^tools/test: \[3/3\] tsan: ' "$work/out" || fail "two stages are not counted as three"

run quick
[ "$status" -eq 0 ] || fail "quick: status $status"
[ "$(calls)" = "setup quick quick-windows" ] || fail "quick ran: $(calls)"

CMAKE_FAILS=tsan FAILED_TESTS="12:paused_listings.give_way_when_descriptors_run_out" run
[ "$status" -ne 0 ] || fail "a failing stage gave status 0"
[ "$(calls)" = "setup release check-package windows asan tsan" ] || fail "after a failing stage: $(calls)"
expected="tools/test: stage 6/8 tsan failed, 1 test: ctest --preset tsan -R '^(paused_listings\.give_way_when_descriptors_run_out)\$'"
[ "$(last_line)" = "$expected" ] || fail "one failing test, last line: $(last_line)"

# The names as ctest -R takes them: every character that a regular
# expression reads otherwise escaped, each name whole.
CMAKE_FAILS=asan FAILED_TESTS="3:threads_8:a.b/c+d 40:e(f)[g]*?|h^\$" run asan
[ "$status" -ne 0 ] || fail "a failing named stage gave status 0"
expected="tools/test: stage 2/2 asan failed, 2 tests: ctest --preset asan -R '^(threads_8:a\.b/c\+d|e\(f\)\[g\]\*\?\|h\^\\$)\$'"
[ "$(last_line)" = "$expected" ] || fail "two failing tests, last line: $(last_line)"
pattern=$(last_line | sed "s/.* -R '\(.*\)'\$/\1/")
matched=$(printf '%s\n' 'threads_8:a.b/c+d' 'e(f)[g]*?|h^$' 'threads_8:aXb/c+d' 'xthreads_8:a.b/c+d' 'e(f)[g]*?|h^$x' | grep -Ec "$pattern")
[ "$matched" -eq 2 ] || fail "the pattern $pattern matches $matched of the two names and three others"

# With --keep-going the stages after a failed one run, and the end names
# every failed one, the last with its tests.
CMAKE_FAILS=windows FAILED_TESTS="5:windows.links" run --keep-going
[ "$status" -eq 8 ] || fail "--keep-going with a failing stage: status $status"
[ "$(calls)" = "$every" ] || fail "--keep-going ran: $(calls)"
grep -q '^tools/test: 1 of 8 stages failed in ' "$work/out" || fail "--keep-going names no count of failed stages"
expected="tools/test: stage 4/8 windows failed, 1 test: ctest --preset windows -R '^(windows\.links)\$'"
[ "$(last_line)" = "$expected" ] || fail "--keep-going, last line: $(last_line)"

# --rerun-failed: the windows stage's log still names its test; the others
# name none. The stage's build is made again and its failed tests run
# again; once they pass, nothing is left to run again.
run --rerun-failed
[ "$status" -eq 0 ] || fail "--rerun-failed: status $status"
[ "$(calls)" = "build:windows rerun:windows" ] || fail "--rerun-failed ran: $(calls)"
run --rerun-failed
[ "$status" -eq 0 ] || fail "--rerun-failed with nothing failed: status $status"
[ "$(calls)" = "" ] || fail "--rerun-failed with nothing failed ran: $(calls)"
CMAKE_FAILS=asan FAILED_TESTS="7:a.b" run asan
CTEST_FAILS=asan FAILED_TESTS="7:a.b" run --rerun-failed
[ "$status" -eq 8 ] || fail "--rerun-failed with a test that fails again: status $status"
expected="tools/test: stage 1/1 asan failed, 1 test: ctest --preset asan -R '^(a\.b)\$'"
[ "$(last_line)" = "$expected" ] || fail "--rerun-failed, last line: $(last_line)"
rm -f "$work/repo/build/asan/Testing/Temporary/LastTestsFailed.log"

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
