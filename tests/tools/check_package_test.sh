#!/bin/sh
# tools/check-package on a machine where a prunall package is there already:
# the package must be left alone, neither installed over nor purged, and
# checked unpacked instead, with a word on what was skipped and why; and the
# run must leave nothing in its temporary folder, lintian's databases
# included. The machine's own dpkg-query and apt-get are replaced on the PATH
# by stand-ins: the first says that prunall is installed, the second only
# records that it was called. Run as root, where the check would install;
# elsewhere it never does, and the rest holds all the same.
set -eu
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"

# Only the questions about prunall get the stand-in's answers: cpack asks
# dpkg which packages hold the libraries that the program links.
real_dpkg_query=$(command -v dpkg-query)
cat >"$work/bin/dpkg-query" <<STAND_IN
#!/bin/sh
for last; do :; done
if [ "\$last" != prunall ]; then
    exec "$real_dpkg_query" "\$@"
fi
case "\$*" in
*Status*) printf installed ;;
*Version*) printf 9.9-own ;;
esac
STAND_IN
cat >"$work/bin/apt-get" <<STAND_IN
#!/bin/sh
echo "apt-get \$*" >>"$work/apt-get.log"
exit 1
STAND_IN
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

status=0
PATH="$work/bin:$PATH" TMPDIR="$work/tmp" "$source/tools/check-package" "$build" >"$work/out" 2>&1 || status=$?
cat "$work/out"
[ "$status" -eq 0 ] || fail "tools/check-package ended with status $status"
if [ -e "$work/apt-get.log" ]; then
    fail "apt-get was called:"
    cat "$work/apt-get.log"
fi
if [ "$(id -u)" -eq 0 ]; then
    grep -q 'prunall 9.9-own is on this machine already (dpkg: installed)' "$work/out" \
        || fail "no word on the package that was there"
    grep -q 'neither installed over nor purged' "$work/out" || fail "no word on what was skipped"
fi
grep -q 'check-package: the unpacked package works' "$work/out" || fail "the unpacked package was not checked"
left=$(ls -A "$work/tmp")
[ -z "$left" ] || fail "left in the temporary folder: $left"
exit "$failed"
