#!/bin/sh
# tools/dist, run on a copy of it in a folder of its own whose tools/setup is
# a stand-in, with a stand-in cmake on the PATH that records each call and
# makes, for a build, the files the real build makes there: the package
# (for --target package) and prunall-dos.zip in the release build,
# prunall-windows.zip in the Windows build, each with bytes of its own; the
# file that MISSING names is not made. Checked: the two presets are
# configured without their tests in build/dist/, never in the builds of
# tools/test; dist/ then holds the three files, the same bytes, and
# SHA256SUMS, which sha256sum -c accepts and which names each once; what an
# earlier run left in dist/ is gone; another folder may be named; a build
# that made no package or zip fails the run with a word naming the file and
# leaves the earlier dist/ as it was, though an earlier run's file is still in
# the build folder; a second folder is a usage error.
set -eu
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/tools" "$work/bin"
cp "$source/tools/dist" "$repo/tools/dist"
printf '#!/bin/sh\necho setup >>"$CALLS"\n' >"$repo/tools/setup"
chmod +x "$repo/tools/setup"
cat >"$work/bin/cmake" <<'STAND_IN'
#!/bin/sh
echo "cmake $*" >>"$CALLS"
case "$1" in
--preset)
    mkdir -p "$4"
    ;;
--build)
    case "$2" in
    */release)
        if [ "${3:-}" = --target ] && [ "$4" = package ] && [ "${MISSING:-}" != deb ]; then
            echo "the package of $2" >"$2/prunall_2.0_amd64.deb"
        fi
        [ "${MISSING:-}" = dos ] || echo "the DOS zip of $2" >"$2/prunall-dos.zip"
        ;;
    */windows)
        [ "${MISSING:-}" = windows ] || echo "the Windows zip of $2" >"$2/prunall-windows.zip"
        ;;
    esac
    ;;
esac
STAND_IN
chmod +x "$work/bin/cmake"
export PATH="$work/bin:$PATH" CALLS="$work/calls"

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# Runs tools/dist in the copy with the arguments given; its status in
# $status, its output in $work/out.
run_dist() {
    : >"$CALLS"
    status=0
    (cd "$repo" && tools/dist "$@") >"$work/out" 2>&1 || status=$?
}

# The folder holds the three files with the stand-ins' bytes and their sums.
check_dist() {
    dist=$1
    names=$(cd "$dist" && ls -A | tr '\n' ' ')
    [ "$names" = "SHA256SUMS prunall-dos.zip prunall-windows.zip prunall_2.0_amd64.deb " ] \
        || fail "$dist holds $names"
    cmp -s "$dist/prunall_2.0_amd64.deb" "$repo/build/dist/release/prunall_2.0_amd64.deb" \
        || fail "$dist's package is not the build's"
    cmp -s "$dist/prunall-dos.zip" "$repo/build/dist/release/prunall-dos.zip" || fail "$dist's DOS zip is not the build's"
    cmp -s "$dist/prunall-windows.zip" "$repo/build/dist/windows/prunall-windows.zip" \
        || fail "$dist's Windows zip is not the build's"
    (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS fails in $dist"
    listed=$(awk '{ print $2 }' "$dist/SHA256SUMS" | sort | tr '\n' ' ')
    [ "$listed" = "prunall-dos.zip prunall-windows.zip prunall_2.0_amd64.deb " ] \
        || fail "SHA256SUMS names $listed"
}

mkdir -p "$repo/dist"
echo stale >"$repo/dist/prunall_1.9_amd64.deb"
run_dist
cat "$work/out"
[ "$status" -eq 0 ] || fail "tools/dist ended with status $status"
check_dist "$repo/dist"
grep -qx 'setup' "$CALLS" || fail "tools/setup was not run"
for preset in release windows; do
    grep -qx "cmake --preset $preset -B build/dist/$preset -DPRUNALL_BUILD_TESTS=OFF" "$CALLS" \
        || fail "the $preset preset was not configured in build/dist/$preset without its tests"
done
if grep -E -- ' build/(release|windows)( |$)|--preset [a-z]+$' "$CALLS"; then
    fail "a build of tools/test was touched"
fi

run_dist "$work/elsewhere"
[ "$status" -eq 0 ] || fail "tools/dist FOLDER ended with status $status"
check_dist "$work/elsewhere"

for missing in deb dos windows; do
    before=$(cd "$repo/dist" && sha256sum ./*)
    MISSING=$missing run_dist
    [ "$status" -ne 0 ] || fail "a build without its $missing file ended with status 0"
    grep -q "tools/dist: .*\(deb\|zip\)" "$work/out" || fail "no word on the missing $missing file: $(cat "$work/out")"
    [ "$(cd "$repo/dist" && sha256sum ./*)" = "$before" ] || fail "a failed run without $missing changed dist/"
done

run_dist one two
[ "$status" -eq 2 ] || fail "two folders ended with status $status, not 2"
exit "$failed"
