#!/usr/bin/env python3
"""Times prunall against rm -rf, du -sb + rm -rf, find -delete and parallel peers on big trees.

For every tree size it makes one master tree (three levels of directories,
100 files in each leaf directory, sizes 0 to 600 bytes, always the same),
on tmpfs and on the working disk, and times each tool on a fresh `cp -a` copy
of it, rotating the order of the tools from round to round. The tools:
prunall (as started, and pinned to 1, 2 and all CPUs with taskset), rm -rf,
du -sb + rm -rf, find -delete, and the two usual parallel ways,
rsync -a --delete from an empty folder (then rmdir) and
find -print0 | xargs -0 -P$(nproc) -n 1000 rm -f (then rm -rf).
With --windows it times prunall.exe against cmd /c rd /s /q under Wine
instead, on one tree of 100,000 files (bench/wine_bench.py).
With --other-fs (or --fs naming them) it times prunall, rm -rf and
xargs -P rm on the file systems that it makes itself as root, in a mount
namespace of its own (bench/places.py): sshfs through an sshd on 127.0.0.1,
overlayfs with half of the tree in the lower layer, btrfs and xfs on loop
images, and one folder of files on tmpfs.
It prints the medians, the ratios to du -sb + rm -rf and to rm -rf, prunall's
time until its question against du -sb alone, the peak resident memory of
each (its largest process, and all its processes together) and, where strace
is present, the system calls per file.

Nothing is asserted: the figures are for people to read.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time

import places
from measure import BIG_TREE, SAMPLE_SECONDS, Kit, bench_fs, check_deletes, strace_works
from report import machine_description, markdown_table, print_table, profile_lines, question_lines, table_lines
from targets import target_lines
from tools import (ALL_TOOLS, BASELINE_1, EXTRA_PROGRAMS, FLOOR, OTHER_TOOLS, PINNED, PRUNALL, PRUNALL_LIKE, REPO,
                   RSYNC, TIME, XARGS, build, fail)
from trees import FILES_PER_LEAF, describe_fs, is_tmpfs, make_tree

FULL_SIZES = [10_000, 100_000, 300_000, 1_000_000]
# Deleting from the working disk can cost far more per file than on tmpfs
# (a disk mounted with discard and no journal trims every freed block at
# once), so the full run stays at the smallest tree there unless
# --disk-sizes asks for more.
FULL_DISK_SIZES = [10_000]
QUICK_SIZES = [10_000]
# The file systems that the benchmark makes itself (bench/places.py), each
# at the size where it tells: every call a round trip on sshfs; half the
# tree in the lower layer of an overlay, as in a container; images of
# btrfs and xfs; one folder whose deletion the kernel's lock on it
# serialises. Fewer rounds: each copy takes seconds to make.
OTHER_SIZES = {"sshfs": [20_000], "overlay": [300_000], "btrfs": [100_000], "xfs": [100_000],
               "folder": [500_000]}
OTHER_ROUNDS = 3
OTHER_DESCRIPTIONS = {
    "sshfs": "sshfs of a tmpfs folder through an sshd of its own on 127.0.0.1",
    "overlay": "overlayfs of two tmpfs folders, half of the leaf folders in the lower layer",
    "btrfs": "btrfs on a sparse image in tmpfs, through a loop device",
    "xfs": "xfs on a sparse image in tmpfs, through a loop device",
    "folder": "one folder of files on tmpfs",
}
# Trees of BIG_TREE files and more get this many timed rounds unless
# --rounds is given, which keeps the full run within about a quarter of an
# hour.
BIG_TREE_ROUNDS = 2


def end_on_signal(number, frame):
    # A benchmark that is killed or hung up on removes its trees and
    # unmounts what it made, as when it ends by itself.
    sys.exit(128 + number)


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true",
                        help="10000 files on each file system and 3 rounds, unless given otherwise; "
                             "the pinned runs of prunall on tmpfs only")
    parser.add_argument("--sizes", help="comma-separated file counts (default 10000,100000,300000,1000000 on "
                                         "tmpfs; each other file system its own)")
    parser.add_argument("--disk-sizes", help="file counts on the disk (default 10000, or --sizes when given)")
    parser.add_argument("--rounds", type=int,
                        help=f"timed runs of each tool per tree (default 5, {BIG_TREE_ROUNDS} "
                             f"from {BIG_TREE} files)")
    parser.add_argument("--fs", default="tmpfs,disk",
                        help="where to run, comma-separated: tmpfs, disk, and what it makes itself as root: "
                             "sshfs, overlay, btrfs, xfs, folder (one folder of files on tmpfs) "
                             "(default tmpfs,disk)")
    parser.add_argument("--other-fs", action="store_true",
                        help="only the file systems it makes itself, each at its own size: "
                             + ", ".join(f"{label} {OTHER_SIZES[label][0]}" for label in places.OTHER_PLACES)
                             + f" files, {OTHER_ROUNDS} rounds")
    parser.add_argument("--tmpfs-dir", default="/dev/shm", help="a folder on tmpfs (default /dev/shm)")
    parser.add_argument("--disk-dir",
                        help="a folder on the working disk (default $TMPDIR if on disk, else the build tree)")
    parser.add_argument("--prunall", help="the prunall to time; skips building it")
    parser.add_argument("--without-prunall", action="store_true", help="time only the other tools")
    parser.add_argument("--floor", action="store_true",
                        help="also time the floor walk, the system calls of the contract and nothing else")
    parser.add_argument("--floor-walk", help="the floor walk program to time (implies --floor)")
    parser.add_argument("--baseline", metavar="PRUNALL",
                        help="another prunall (an earlier build) to time pinned to the first CPU, "
                             "beside 'prunall 1 CPU'")
    parser.add_argument("--no-pinned", action="store_true",
                        help="leave out the runs of prunall pinned to 1, 2 and all CPUs")
    parser.add_argument("--no-strace", action="store_true", help="skip counting system calls")
    parser.add_argument("--markdown", help="also write the table as Markdown to this file")
    parser.add_argument("--windows", action="store_true",
                        help="time prunall.exe against cmd /c rd /s /q under Wine, on tmpfs (--fs disk: on the "
                             "disk), 100000 files unless --sizes gives one count")
    parser.add_argument("--prunall-exe", help="the prunall.exe to time with --windows; skips building it")
    parser.add_argument("--no-growth", action="store_true",
                        help="with --windows, leave out the growth rows (chains of 187 and 1,500 levels, "
                             "folders of 25,000 and 100,000 files)")
    parser.add_argument("--growth-only", action="store_true", help="with --windows, only the growth rows")
    parser.add_argument("--growth-rounds", type=int, default=1,
                        help="with --windows, the timed runs of each tool on each growth tree (default 1)")
    return parser.parse_args()


def size_list(text):
    try:
        sizes = [int(size) for size in text.split(",")]
    except ValueError:
        sizes = []
    if not sizes or any(size < 1 for size in sizes):
        fail(f"sizes are positive file counts, not {text!r}")
    return sizes


class Plan:
    """Where to run, on which trees, and how many rounds of each."""

    def __init__(self, args):
        self.args = args
        self.sizes = size_list(args.sizes) if args.sizes else (QUICK_SIZES if args.quick else FULL_SIZES)
        self.disk_sizes = (size_list(args.disk_sizes) if args.disk_sizes
                           else self.sizes if args.sizes or args.quick else FULL_DISK_SIZES)
        self.rounds = args.rounds or (3 if args.quick else 5)
        self.labels = list(places.OTHER_PLACES) if args.other_fs else [
            label.strip() for label in args.fs.split(",") if label.strip()]
        if self.rounds < 1:
            fail("rounds must be positive")
        known = ["tmpfs", "disk"] + places.OTHER_PLACES
        if not self.labels or any(label not in known for label in self.labels):
            fail("--fs takes " + ", ".join(known))
        self.sizes_of = {"tmpfs": self.sizes, "disk": self.disk_sizes}
        for label in places.OTHER_PLACES:
            self.sizes_of[label] = self.sizes if args.sizes or args.quick else OTHER_SIZES[label]

    def rounds_for(self, label, files):
        if self.args.rounds:
            return self.rounds
        if label in places.OTHER_PLACES:
            return min(self.rounds, OTHER_ROUNDS)
        return self.rounds if files < BIG_TREE else min(self.rounds, BIG_TREE_ROUNDS)


def programs_to_time(args):
    """The prunall-like programs to time, those given and those built."""
    given = {}
    wanted = []
    if not args.without_prunall:
        wanted.append(PRUNALL)
        if args.prunall:
            given[PRUNALL] = args.prunall
    if args.baseline:
        given[BASELINE_1] = args.baseline
    if args.floor or args.floor_walk:
        wanted.append(FLOOR)
        if args.floor_walk:
            given[FLOOR] = args.floor_walk
    programs = {}
    for tool, path in given.items():
        found = shutil.which(path)
        if found is None:
            fail(f"{path} is not an executable program")
        programs[tool] = os.path.abspath(found)
    to_build = [tool for tool in wanted if tool not in programs]
    if to_build:
        built = build(to_build)
        if built is None:
            fail("cannot build " + " and ".join(PRUNALL_LIKE[tool] for tool in to_build)
                 + " (cmake --preset release; cmake --build --preset release); "
                 "--without-prunall times the other tools alone")
        programs.update(built)
    return programs


def tools_to_time(programs, kit, args):
    """The tools to time, and a line for each that cannot run here."""
    tools = []
    missing = []
    for tool in ALL_TOOLS:
        if (tool in PRUNALL_LIKE or tool == BASELINE_1) and tool not in programs:
            continue
        if tool in PINNED and (PRUNALL not in programs or args.no_pinned or tool not in kit.pins):
            continue
        needed = EXTRA_PROGRAMS.get(tool)
        if needed and shutil.which(needed[0]) is None:
            missing.append(f"{tool} (needs {needed[0]}, Debian package {needed[1]})")
            continue
        tools.append(tool)
    return tools, missing


def bases_for(labels, args):
    """The folders that the trees are made in, by file system."""
    bases = {}
    if "tmpfs" in labels or any(label in places.OTHER_PLACES for label in labels):
        if not os.path.isdir(args.tmpfs_dir) or not is_tmpfs(args.tmpfs_dir):
            fail(f"{args.tmpfs_dir} is not a tmpfs folder; give one with --tmpfs-dir")
        bases["tmpfs"] = args.tmpfs_dir
    if "disk" in labels:
        disk = args.disk_dir
        if disk is None:
            tmpdir = os.environ.get("TMPDIR")
            if tmpdir and os.path.isdir(tmpdir) and not is_tmpfs(tmpdir):
                disk = tmpdir
            else:
                disk = os.path.join(REPO, "build")
                os.makedirs(disk, exist_ok=True)
        if not os.path.isdir(disk):
            fail(f"{disk} is not a folder")
        if is_tmpfs(disk):
            fail(f"{disk} is on tmpfs, not on a disk; give a folder on disk with --disk-dir")
        bases["disk"] = disk
    return bases


def tools_by_place(plan, tools):
    # On the disk every deletion waits for its discards (seconds for 10,000
    # files), so --quick keeps the pinned runs to tmpfs, within a minute.
    # The other file systems weigh prunall against rm -rf and xargs -P.
    def tools_for(label):
        if label in places.OTHER_PLACES:
            return [tool for tool in tools if tool in OTHER_TOOLS]
        return [tool for tool in tools if not (plan.args.quick and label == "disk" and tool in PINNED)]

    return {label: tools_for(label) for label in plan.labels}


def print_header(plan, bases, programs, kit, tools, tools_of, missing):
    print("prunall benchmark")
    for name, value in machine_description():
        print(f"  {name}: {value}")
    for label in plan.labels:
        where = f"{bases[label]}, {describe_fs(bases[label])}" if label in bases else OTHER_DESCRIPTIONS[label]
        print(f"  {label}: {where}; {', '.join(map(str, plan.sizes_of[label]))} files, "
              f"{plan.rounds_for(label, plan.sizes_of[label][0])} timed rounds")
    big = [size for label in plan.labels for size in plan.sizes_of[label]
           if label not in places.OTHER_PLACES and plan.rounds_for(label, size) != plan.rounds]
    print(f"  {plan.rounds} timed rounds after one memory round"
          + (f" ({BIG_TREE_ROUNDS} from {BIG_TREE} files)" if big else "")
          + f"; {FILES_PER_LEAF} files a leaf directory")
    for tool, path in programs.items():
        print(f"  {tool}: {path}")
    for tool, cpus in kit.pins.items():
        if tool in tools:
            where = "" if all(tool in tools_of[label] for label in plan.labels) else " (not everywhere)"
            print(f"  {tool}: taskset -c {cpus}{where}")
    if BASELINE_1 in tools:
        print(f"  {BASELINE_1}: taskset -c {kit.first_cpu}")
    if XARGS in tools:
        print(f"  {XARGS}: find -type f -print0 | xargs -0 -P{kit.jobs} -n 1000 rm -f, then rm -rf")
    if RSYNC in tools:
        print(f"  {RSYNC}: rsync -a --delete empty/ tree/, then rmdir tree")
    for what in missing:
        print(f"  left out: {what}")
    if not kit.answering:
        print("  /proc cannot show a program waiting for its answer: "
              "the answer is written beforehand and no time to the question is taken")


def check_programs(programs, kit, bases):
    """Each program to time deletes a small tree, or the run ends here."""
    for tool in programs:
        scratch = tempfile.mkdtemp(prefix="prunall-bench-", dir=next(iter(bases.values())))
        try:
            why = check_deletes(tool, kit, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        if why:
            fail(f"{tool} does not delete a small tree: {why}")


def log(message):
    print(f"  {message}", file=sys.stderr, flush=True)


def run_places(plan, bases, tools_of, kit, use_strace):
    """Every file system's rounds: the rows, and the file systems that ran."""
    rows = []
    ran = []
    for label in plan.labels:
        place = places.place_for(label, bases, make_tree)
        if bench_fs(place, plan.sizes_of[label], lambda files: plan.rounds_for(label, files), tools_of[label], kit,
                    use_strace, rows, log):
            ran.append(label)
        else:
            print(f"  left out: {label}, which cannot be made here (see above)")
    return rows, ran


def print_report(rows, markdown):
    lines = table_lines(rows)
    print()
    print_table(lines, sys.stdout)
    print()
    print("Times are wall seconds of one run on a fresh copy; vs du+rm and vs rm are ratios of medians.")
    print("to question: from the start until the question was read on the pipe (prunall, floor walk), "
          "or of du -sb alone; vs du -sb: the ratio of those medians.")
    print("max RSS: the largest process of the run (/usr/bin/time -f %M); sum RSS: the peak of all its "
          f"processes together, sampled every {SAMPLE_SECONDS * 1000:.0f} ms.")
    for line in profile_lines(rows):
        print(line)
    print()
    for line in question_lines(rows):
        print(line)
    print()
    for line in target_lines(rows):
        print(line)
    if markdown:
        with open(markdown, "w") as out:
            out.write(markdown_table(lines) + "\n")


def bench_windows(args):
    import wine_bench

    files = int(args.sizes) if args.sizes else 100_000
    base = args.disk_dir or os.path.join(REPO, "build") if args.fs == "disk" else args.tmpfs_dir
    status = 0
    if not args.growth_only:
        status = wine_bench.bench_windows(
            REPO, args.prunall_exe, base, files, args.rounds or 5, make_tree, describe_fs)
    if not args.no_growth and status != 2:
        print()
        status = max(status, wine_bench.bench_growth(REPO, args.prunall_exe, base, args.growth_rounds))
    return status


def main():
    signal.signal(signal.SIGTERM, end_on_signal)
    signal.signal(signal.SIGHUP, end_on_signal)
    args = parse_options()
    sys.stdout.reconfigure(line_buffering=True)
    if args.windows:
        return bench_windows(args)
    plan = Plan(args)
    if not os.access(TIME, os.X_OK):
        fail(f"{TIME} is missing (Debian package time)")
    programs = programs_to_time(args)
    kit = Kit(programs, sorted(os.sched_getaffinity(0)))
    tools, missing = tools_to_time(programs, kit, args)
    bases = bases_for(plan.labels, args)
    tools_of = tools_by_place(plan, tools)
    print_header(plan, bases, programs, kit, tools, tools_of, missing)
    check_programs(programs, kit, bases)
    use_strace = not args.no_strace and strace_works()
    if not args.no_strace and not use_strace:
        print("  strace is missing or cannot trace here: no system-call counts")
    started = time.perf_counter()
    rows, ran = run_places(plan, bases, tools_of, kit, use_strace)
    print_report(rows, args.markdown)
    print(f"\nwhole run: {time.perf_counter() - started:.0f} s")
    # A row that failed, or a tree that was never timed, fails the run.
    expected = sum(len(plan.sizes_of[label]) * len(tools_of[label]) for label in ran)
    complete = len(rows) == expected and all(row.ok() for row in rows)
    return 0 if complete else 1


if __name__ == "__main__":
    sys.exit(main())
