"""The tools that the benchmark compares, by name, and the child commands
that each runs; the build of the programs it times."""

import os
import subprocess
import sys


REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.path.join(REPO, "build", "release")

PRUNALL = "prunall"
# The same program under taskset -c: the first CPU, the first two, all of
# those this process may use. A row that would repeat the one before it (on
# a machine of one or two CPUs) is left out.
PRUNALL_1 = "prunall 1 CPU"
PRUNALL_2 = "prunall 2 CPUs"
PRUNALL_ALL = "prunall all CPUs"
PINNED = {PRUNALL_1: 1, PRUNALL_2: 2, PRUNALL_ALL: None}
RM = "rm -rf"
DU_RM = "du -sb + rm -rf"
FIND = "find -delete"
# rsync -a --delete empty/ tree/, then rmdir tree: the whole deletion.
RSYNC = "rsync --delete"
# find tree -type f -print0 | xargs -0 -P$(nproc) -n 1000 rm -f, then rm -rf tree.
XARGS = "xargs -P rm"
# The yardstick of --floor: the system calls that prunall's contract
# requires and nothing else (bench/floor_walk.cpp).
FLOOR = "floor walk"
# With --baseline: another build of prunall (an earlier commit, say), pinned
# to the first CPU as "prunall 1 CPU" is, so that the two rows compare one
# program with the other on the same trees.
BASELINE_1 = "baseline 1 CPU"
ALL_TOOLS = [PRUNALL, PRUNALL_1, PRUNALL_2, PRUNALL_ALL, BASELINE_1, RM, DU_RM, FIND, RSYNC, XARGS, FLOOR]
# What the other file systems time: prunall with one, two and all CPUs
# (their threads follow the CPUs), rm -rf and the parallel xargs -P rm.
OTHER_TOOLS = [PRUNALL, PRUNALL_1, PRUNALL_2, PRUNALL_ALL, BASELINE_1, RM, XARGS]
# The tools that take the argument and the answer as prunall does.
PRUNALL_LIKE = {PRUNALL: "prunall", FLOOR: "bench/bench_floor_walk"}
# What a tool needs besides the coreutils, findutils and util-linux.
EXTRA_PROGRAMS = {RSYNC: ("rsync", "rsync"), PRUNALL_1: ("taskset", "util-linux"),
                  BASELINE_1: ("taskset", "util-linux"),
                  PRUNALL_2: ("taskset", "util-linux"), PRUNALL_ALL: ("taskset", "util-linux")}

# The same locale for every child, so that no tool pays for loading one.
CHILD_ENV = dict(os.environ, LC_ALL="C")
TIME = "/usr/bin/time"


def fail(message):
    print(f"bench: {message}", file=sys.stderr)
    sys.exit(2)


def cpu_list(cpus):
    """taskset's form of a set of CPUs: 0-3,6."""
    ranges = []
    for cpu in cpus:
        if ranges and ranges[-1][1] == cpu - 1:
            ranges[-1][1] = cpu
        else:
            ranges.append([cpu, cpu])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges)


class Step:
    """One child command of a tool.

    asks: the program asks before it deletes and takes "Y" on its standard
    input; scan: the step only counts, so its time stands against the time
    until a question; pin: the CPUs to run it on (taskset -c)."""

    def __init__(self, argv, stdin=None, wanted=0, asks=False, scan=False, pin=None):
        self.argv = argv
        self.stdin = stdin
        self.wanted = wanted
        self.asks = asks
        self.scan = scan
        self.pin = pin


XARGS_SCRIPT = 'find "$1" -type f -print0 | xargs -0 -P"$2" -n 1000 rm -f'


def tool_steps(tool, tree, kit):
    """The child commands of one tool."""
    if tool in PRUNALL_LIKE or tool in PINNED or tool == BASELINE_1:
        # The host's drive C: is its root, so C: and the host path name the tree.
        program = kit.programs[PRUNALL if tool in PINNED else tool]
        pin = kit.first_cpu if tool == BASELINE_1 else kit.pins.get(tool)
        return [Step([program, "C:" + tree], b"Y", 0, asks=True, pin=pin)]
    if tool == RM:
        return [Step(["rm", "-rf", tree])]
    if tool == DU_RM:
        return [Step(["du", "-sb", tree], scan=True), Step(["rm", "-rf", tree])]
    if tool == FIND:
        return [Step(["find", tree, "-delete"])]
    if tool == RSYNC:
        # An empty folder beside the tree, made before the timing starts.
        empty = os.path.join(os.path.dirname(tree), "empty")
        os.makedirs(empty, exist_ok=True)
        return [Step(["rsync", "-a", "--delete", empty + "/", tree + "/"]), Step(["rmdir", tree])]
    if tool == XARGS:
        # -P$(nproc): nproc prints the CPUs this process may use, kit.jobs.
        return [Step(["sh", "-c", XARGS_SCRIPT, "sh", tree, str(kit.jobs)]), Step(["rm", "-rf", tree])]
    raise ValueError(tool)


def build(tools):
    """Builds the release programs of tools; {tool: path}, or None."""
    if not os.path.exists(os.path.join(BUILD_DIR, "CMakeCache.txt")):
        if subprocess.run(["cmake", "--preset", "release"], cwd=REPO).returncode != 0:
            return None
    targets = [os.path.basename(PRUNALL_LIKE[tool]) for tool in tools]
    command = ["cmake", "--build", "--preset", "release"]
    for target in targets:
        command += ["--target", target]
    if subprocess.run(command, cwd=REPO).returncode != 0:
        return None
    programs = {tool: os.path.join(BUILD_DIR, PRUNALL_LIKE[tool]) for tool in tools}
    if not all(os.access(path, os.X_OK) for path in programs.values()):
        return None
    return programs
