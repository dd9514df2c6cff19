"""bench/run --windows: prunall.exe against cmd's rd /s /q under the same Wine.

One prefix of its own, one wineserver kept running for the whole benchmark
(so that neither tool pays for starting it), a drive D: mapped to a scratch
folder, and one master tree copied afresh for every timed run. Each round
times both tools, the order turned round from one round to the next. Each
timed run is the Unix command that starts the tool, to its end; a start of
Wine that does nothing (cmd /c exit) is timed too, as the floor of both.
Nothing is asserted: the figures are for people to read.

Then the growth rows: a chain of 187 and of 1,500 levels (a folder and a
file in each) and one folder of 25,000 and of 100,000 files, each deleted by
prunall.exe, by rd /s /q and by the plain loop (bench/wine_plain_loop.cpp:
each folder listed once, each entry opened once by its path, given its
disposition and closed), with the targets on how the time grows with the
depth and the width, and on prunall.exe against the plain loop.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "windows"))

import wine  # noqa: E402

PRUNALL_EXE = "prunall.exe"
# The same, answered no: its scan alone, the part of its time that rd has no
# counterpart of.
SCAN = "prunall.exe, answered no"
RD = "rd /s /q"
START = "wine start"
PLAIN = "plain loop"
PLAIN_EXE = "C:\\PLAIN.EXE"

# The growth rows' trees: (shape, size), a chain of levels or one folder of
# files, each pair 8 times as deep or 4 times as wide as the one before.
SHALLOW, DEEP, NARROW, WIDE = ("chain", 187), ("chain", 1500), ("folder", 25_000), ("folder", 100_000)
GROWTH_TREES = [SHALLOW, DEEP, NARROW, WIDE]
GROWTH_TOOLS = [PRUNALL_EXE, RD, PLAIN]
# (what, tool and tree of the numerator, tool and tree of the denominator,
# the most the ratio may be)
GROWTH_TARGETS = [
    ("8x the depth (1,500 levels / 187)", (PRUNALL_EXE, DEEP), (PRUNALL_EXE, SHALLOW), 10),
    ("4x the width (100,000 files / 25,000)", (PRUNALL_EXE, WIDE), (PRUNALL_EXE, NARROW), 5),
    ("100,000 files, against the plain loop", (PRUNALL_EXE, WIDE), (PLAIN, WIDE), 2),
]


def built_program(repo, name="prunall.exe"):
    """build/windows/<name>, built if it is missing."""
    program = os.path.join(repo, "build", "windows", name)
    if not os.path.exists(program):
        for step in (["cmake", "--preset", "windows"], ["cmake", "--build", "--preset", "windows"]):
            if subprocess.run(step, cwd=repo, stdout=subprocess.DEVNULL).returncode != 0:
                return None
    return program if os.path.exists(program) else None


def make_chain(root, levels):
    """A folder `d` and a file `f` (one byte) at each of `levels` levels,
    made through directory descriptors, as deep as it goes."""
    os.mkdir(root)
    at = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=at), "wb") as out:
                out.write(b"x")
            os.mkdir("d", dir_fd=at)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=at)
            os.close(at)
            at = below
    finally:
        os.close(at)
    return levels, levels


def make_folder(root, files):
    """One folder of `files` empty files."""
    os.mkdir(root)
    for number in range(files):
        open(os.path.join(root, f"f{number:06d}"), "wb").close()
    return files, 0


def remove(path):
    """rm -rf, which goes below PATH_MAX where shutil.rmtree does not."""
    subprocess.run(["rm", "-rf", path], check=False)


def count_entries(root):
    files = directories = 0
    for _, subdirectories, names in os.walk(root):
        directories += len(subdirectories)
        files += len(names)
    return files, directories


class Wine:
    """A prefix with D: mapped to `drive`, and its wineserver running."""

    def __init__(self, work):
        self.work = work
        self.prefix = os.path.join(work, "prefix")
        self.environment = wine.wine_environment(work, self.prefix)

    def start(self, drive, program, plain=None):
        wine.make_template(self.prefix)
        shutil.copy(program, os.path.join(self.prefix, "drive_c", "PRUNALL.EXE"))
        if plain:
            shutil.copy(plain, os.path.join(self.prefix, "drive_c", "PLAIN.EXE"))
        wine.map_drives(self.prefix, {"D": drive})
        # Kept running until stop(): every timed run finds it there.
        wine.start_wineserver(self.environment)
        self.run([wine.WINE, "cmd.exe", "/c", "exit"])

    def run(self, command, answers=b""):
        """Output to files, not pipes: what Wine keeps running for the
        prefix would hold a pipe open after the tool has ended."""
        out = os.path.join(self.work, "out")
        err = os.path.join(self.work, "err")
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            started = time.perf_counter()
            result = subprocess.run(command, env=self.environment, input=answers, stdout=stdout, stderr=stderr)
            seconds = time.perf_counter() - started
        with open(err, "rb") as stream:
            result.stderr = stream.read()
        return seconds, result

    def stop(self):
        wine.end_processes(self.environment)


def timed(tool, kit, name):
    """One run of a tool on the copy D:\\name: seconds, or a complaint."""
    if tool == PRUNALL_EXE:
        seconds, result = kit.run([wine.WINE, wine.PROGRAM, "D:\\" + name], b"y")
        wanted = 1
    elif tool == SCAN:
        seconds, result = kit.run([wine.WINE, wine.PROGRAM, "D:\\" + name], b"n")
        return seconds, None if result.returncode == 0 else f"status {result.returncode}"
    elif tool == RD:
        seconds, result = kit.run([wine.WINE, "cmd.exe", "/c", "rd", "/s", "/q", "D:\\" + name])
        wanted = 0
    elif tool == PLAIN:
        seconds, result = kit.run([wine.WINE, PLAIN_EXE, "D:\\" + name])
        wanted = 0
    else:
        seconds, result = kit.run([wine.WINE, "cmd.exe", "/c", "exit"])
        return seconds, None
    if result.returncode != wanted:
        return seconds, f"status {result.returncode}: {result.stderr.decode(errors='replace')[-300:]}"
    return seconds, None


def bench_windows(repo, program, base, files, rounds, make_tree, describe_fs):
    """Prints the figures; gives the exit status of the benchmark."""
    program = program or built_program(repo)
    if program is None:
        print("bench: cannot build prunall.exe (cmake --workflow --preset windows)", file=sys.stderr)
        return 2
    if not os.access(wine.WINE, os.X_OK):
        print(f"bench: {wine.WINE} is missing (Debian package wine64)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="prunall-bench-wine-", dir=base)
    kit = None
    try:
        drive = os.path.join(work, "drive")
        os.mkdir(drive)
        master = os.path.join(work, "master")
        made_files, made_dirs = make_tree(master, files)
        version = subprocess.run([wine.WINE, "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
        print("prunall benchmark under Wine")
        print(f"  Wine: {version}; program: {program}")
        print(f"  D: is {drive}, {describe_fs(drive)}")
        print(f"  tree: {made_files} files in {made_dirs} directories, a fresh copy for every run; "
              f"{rounds} timed rounds after one untimed round")
        kit = Wine(work)
        kit.start(drive, program)
        tools = [PRUNALL_EXE, RD]
        scanned = os.path.join(drive, "scanned")
        subprocess.run(["cp", "-a", master, scanned], check=True)
        times = {tool: [] for tool in tools + [SCAN, START]}
        failures = []
        for round_number in range(rounds + 1):
            order = tools if round_number % 2 == 0 else list(reversed(tools))
            for tool in order:
                name = f"copy{round_number}{'p' if tool == PRUNALL_EXE else 'r'}"
                copy = os.path.join(drive, name)
                subprocess.run(["cp", "-a", master, copy], check=True)
                seconds, why = timed(tool, kit, name)
                left = count_entries(copy) if os.path.exists(copy) else (0, 0)
                if os.path.exists(copy):
                    shutil.rmtree(copy)
                    why = why or f"left {left[0]} files and {left[1]} directories"
                if why:
                    failures.append(f"{tool}, round {round_number}: {why}")
                elif round_number:
                    times[tool].append(seconds)
            if round_number:
                times[START].append(timed(START, kit, "")[0])
                seconds, why = timed(SCAN, kit, "scanned")
                if why:
                    failures.append(f"{SCAN}, round {round_number}: {why}")
                else:
                    times[SCAN].append(seconds)
            if round_number:
                print(f"  round {round_number}: " + ", ".join(
                    f"{tool} {times[tool][-1]:.2f} s" for tool in tools + [SCAN] if times[tool]), flush=True)
        print()
        print(f"{'tool':<26} {'median s':>9} {'min s':>7} {'max s':>7} {'files/s':>9}")
        for tool in tools + [SCAN, START]:
            if not times[tool]:
                print(f"{tool:<26} {'failed':>9}")
                continue
            median = statistics.median(times[tool])
            rate = f"{made_files / median:9.0f}" if tool != START else f"{'':>9}"
            print(f"{tool:<26} {median:9.3f} {min(times[tool]):7.3f} {max(times[tool]):7.3f} {rate}")
        if times[PRUNALL_EXE] and times[RD]:
            ratio = statistics.median(times[PRUNALL_EXE]) / statistics.median(times[RD])
            print(f"\nprunall.exe / rd /s /q: {ratio:.2f} (target: at most 1)")
        if times[PRUNALL_EXE] and times[SCAN]:
            print(f"prunall.exe's scan (answered no): {statistics.median(times[SCAN]):.2f} s of its "
                  f"{statistics.median(times[PRUNALL_EXE]):.2f} s")
        for failure in failures:
            print(f"failed: {failure}")
        return 1 if failures else 0
    finally:
        if kit:
            kit.stop()
        shutil.rmtree(work, ignore_errors=True)


def tree_label(tree):
    shape, size = tree
    return f"chain of {size:,} levels" if shape == "chain" else f"folder of {size:,} files"


def growth_rows(kit, work, drive, rounds):
    """Times each tool on fresh copies of each growth tree: {(tool, tree):
    median seconds}, and the failures."""
    medians = {}
    failures = []
    for tree in GROWTH_TREES:
        master = os.path.join(work, "growth")
        (make_chain if tree[0] == "chain" else make_folder)(master, tree[1])
        for tool in GROWTH_TOOLS:
            times = []
            for round_number in range(rounds):
                name = "growth_copy"
                copy = os.path.join(drive, name)
                subprocess.run(["cp", "-a", master, copy], check=True)
                seconds, why = timed(tool, kit, name)
                if os.path.exists(copy):
                    remove(copy)
                    why = why or "left part of the tree"
                if why:
                    failures.append(f"{tool}, {tree_label(tree)}, round {round_number + 1}: {why}")
                else:
                    times.append(seconds)
            if times:
                medians[(tool, tree)] = statistics.median(times)
            shown = f"{medians[(tool, tree)]:.2f} s" if times else "failed"
            print(f"  {tree_label(tree)}: {tool} {shown}", flush=True)
        remove(master)
    return medians, failures


def print_growth(medians, rounds):
    print()
    print(f"Growth rows (median of {rounds} run{'s' if rounds != 1 else ''} each):")
    print()
    print("| tree | entries | prunall.exe s | rd /s /q s | plain loop s | prunall.exe / rd | prunall.exe / plain loop |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for tree in GROWTH_TREES:
        entries = 2 * tree[1] if tree[0] == "chain" else tree[1]
        cells = [medians.get((tool, tree)) for tool in GROWTH_TOOLS]
        figures = [f"{cell:.2f}" if cell else "failed" for cell in cells]
        prunall, rd, plain = cells
        by_rd = f"{prunall / rd:.2f}" if prunall and rd else "-"
        by_plain = f"{prunall / plain:.2f}" if prunall and plain else "-"
        print(f"| {tree_label(tree)} | {entries:,} | {' | '.join(figures)} | {by_rd} | {by_plain} |")
    print()
    for what, numerator, denominator, limit in GROWTH_TARGETS:
        top, bottom = medians.get(numerator), medians.get(denominator)
        if not top or not bottom:
            print(f"{what}: not measured (target: at most {limit}x)")
            continue
        ratio = top / bottom
        verdict = "met" if ratio <= limit else "missed"
        print(f"{what}: {ratio:.2f}x (target: at most {limit}x): {verdict}")
    # The same growth for the tools beside it, which no target is set on.
    for tool in (RD, PLAIN):
        parts = []
        for label, deep, shallow in (("8x the depth", DEEP, SHALLOW), ("4x the width", WIDE, NARROW)):
            top, bottom = medians.get((tool, deep)), medians.get((tool, shallow))
            parts.append(f"{label} {top / bottom:.2f}x" if top and bottom else f"{label} -")
        print(f"  {tool} beside it: " + ", ".join(parts))


def bench_growth(repo, program, base, rounds):
    """The growth rows alone, in a prefix of their own: the exit status."""
    program = program or built_program(repo)
    plain = built_program(repo, "bench_wine_plain_loop.exe")
    if program is None or plain is None:
        print("bench: cannot build prunall.exe and the plain loop (cmake --workflow --preset windows)",
              file=sys.stderr)
        return 2
    if not os.access(wine.WINE, os.X_OK):
        print(f"bench: {wine.WINE} is missing (Debian package wine64)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="prunall-bench-wine-", dir=base)
    kit = None
    try:
        drive = os.path.join(work, "drive")
        os.mkdir(drive)
        version = subprocess.run([wine.WINE, "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
        print("prunall growth benchmark under Wine")
        print(f"  Wine: {version}; program: {program}; plain loop: {plain}")
        kit = Wine(work)
        kit.start(drive, program, plain)
        medians, failures = growth_rows(kit, work, drive, rounds)
        print_growth(medians, rounds)
        for failure in failures:
            print(f"failed: {failure}")
        return 1 if failures else 0
    finally:
        if kit:
            kit.stop()
        remove(work)
