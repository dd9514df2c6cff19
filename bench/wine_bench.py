"""bench/run --windows: prunall.exe against cmd's rd /s /q under the same Wine.

One prefix of its own, one wineserver kept running for the whole benchmark
(so that neither tool pays for starting it), a drive D: mapped to a scratch
folder, and one master tree copied afresh for every timed run. Each round
times both tools, the order turned round from one round to the next. Each
timed run is the Unix command that starts the tool, to its end; a start of
Wine that does nothing (cmd /c exit) is timed too, as the floor of both.
Nothing is asserted: the figures are for people to read.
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


def built_program(repo):
    """build/windows/prunall.exe, built if it is missing."""
    program = os.path.join(repo, "build", "windows", "prunall.exe")
    if not os.path.exists(program):
        for step in (["cmake", "--preset", "windows"], ["cmake", "--build", "--preset", "windows"]):
            if subprocess.run(step, cwd=repo, stdout=subprocess.DEVNULL).returncode != 0:
                return None
    return program if os.path.exists(program) else None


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

    def start(self, drive, program):
        wine.make_template(self.prefix)
        shutil.copy(program, os.path.join(self.prefix, "drive_c", "PRUNALL.EXE"))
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
