"""The measurement: each tool's run on a fresh copy of a tree, timed, with
its peak memory, the time until its question and its system calls; one
file system's rounds of every tool."""

import os
import platform
import select
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

import places
from trees import describe_fs, make_tree, tree_bytes_on_disk
from tools import CHILD_ENV, FLOOR, PINNED, PRUNALL, RM, TIME, cpu_list, tool_steps


# Trees this big get fewer timed rounds (run.py), and trees bigger than
# STRACE_MAX_FILES no strace run: the calls per file are flat from 10,000
# files up.
BIG_TREE = 1_000_000
STRACE_MAX_FILES = 300_000
# Copies made at once take at most this share of what the file system (and,
# on tmpfs, the memory) has free once the master is made; bigger trees are
# copied and timed in several batches a round.
COPY_SHARE = 0.5
# The end of prunall's question, as it is read on its standard output.
PROMPT = b"(Y/N) : "
# How often the harness looks whether a program that asks has got to its
# question, and samples the memory of a run's processes.
POLL_SECONDS = 0.001
SAMPLE_SECONDS = 0.002


class Kit:
    """What the tools need: the built programs, the CPUs to pin to, nproc."""

    def __init__(self, programs, cpus):
        self.programs = programs
        self.cpus = cpus
        self.pins = {}
        self.first_cpu = cpu_list(cpus[:1])
        previous = None
        for tool, count in PINNED.items():
            chosen = cpus if count is None else cpus[:count]
            if len(chosen) != (count or len(cpus)) or chosen == previous:
                continue
            self.pins[tool] = cpu_list(chosen)
            previous = chosen
        # What $(nproc) prints here: the CPUs that this process may use.
        self.jobs = len(cpus)
        self.answering = answering_works()


class Run:
    def __init__(self, seconds, status, output, question=None, prompt_seen=False, sum_rss_kib=None):
        self.seconds = seconds
        self.status = status
        self.output = output
        # Seconds from the start until the program asked (None if not known),
        # and whether its question was read on the pipe (else it was seen
        # waiting for its answer).
        self.question = question
        self.prompt_seen = prompt_seen
        self.sum_rss_kib = sum_rss_kib


PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def descendants(pid):
    """The processes below pid, from /proc/PID/task/TID/children."""
    found = []
    stack = [pid]
    while stack:
        parent = stack.pop()
        try:
            threads = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for thread in threads:
            try:
                with open(f"/proc/{parent}/task/{thread}/children") as children:
                    kids = [int(kid) for kid in children.read().split()]
            except (OSError, ValueError):
                continue
            found += kids
            stack += kids
    return found


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/statm") as statm:
            return int(statm.read().split()[1]) * PAGE_KIB
    except (OSError, ValueError, IndexError):
        return 0


class RssSampler(threading.Thread):
    """Peak of the resident memory of all processes below root, summed.

    Shared pages count once in every process that maps them, as in ps."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.peak = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            total = sum(resident_kib(pid) for pid in descendants(self.root))
            self.peak = max(self.peak, total)
            self.done.wait(SAMPLE_SECONDS)

    def finish(self):
        self.done.set()
        self.join()
        return self.peak or None


def spawn(argv, stdin_bytes, output_path, sample=False):
    """Runs argv to its end: its wall time, exit status and output.

    With sample, the peak memory of argv's descendants, summed, is sampled
    (argv is then /usr/bin/time, whose own memory does not count)."""
    if stdin_bytes is not None:
        stdin, stdin_write = os.pipe()
        os.write(stdin_write, stdin_bytes)
        os.close(stdin_write)
    else:
        stdin = os.open(os.devnull, os.O_RDONLY)
    out = os.open(output_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    actions = [
        (os.POSIX_SPAWN_DUP2, stdin, 0),
        (os.POSIX_SPAWN_DUP2, out, 1),
        (os.POSIX_SPAWN_DUP2, out, 2),
    ]
    start = time.perf_counter()
    try:
        # SIGPIPE back to its default, as a shell starts its commands.
        pid = os.posix_spawnp(argv[0], argv, CHILD_ENV, file_actions=actions, setsigdef=(signal.SIGPIPE,))
    finally:
        os.close(stdin)
        os.close(out)
    sampler = None
    if sample:
        sampler = RssSampler(pid)
        sampler.start()
    _, wait_status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    sum_rss = sampler.finish() if sampler else None
    with open(output_path, "rb") as produced:
        output = produced.read()
    return Run(seconds, os.waitstatus_to_exitcode(wait_status), output, sum_rss_kib=sum_rss)


# The number of read(2) on each machine, as /proc/PID/syscall shows it.
READ_CALL = {"x86_64": 0, "aarch64": 63, "riscv64": 63, "i686": 3, "i386": 3}.get(platform.machine())


def waiting_for_input(pid):
    """Whether pid sits in a read of its standard input; None if /proc cannot tell."""
    try:
        with open(f"/proc/{pid}/syscall") as call:
            fields = call.read().split()
    except OSError:
        fields = []
    if fields and fields[0] == "running":
        return False
    if READ_CALL is not None and len(fields) >= 2 and fields[0].lstrip("-").isdigit():
        return int(fields[0]) == READ_CALL and int(fields[1], 16) == 0
    try:
        with open(f"/proc/{pid}/wchan") as wchan:
            where = wchan.read().strip()
    except OSError:
        return None
    return where.endswith("pipe_read") or where == "pipe_wait"


def spawn_answering(argv, answer):
    """Runs argv with both standard input and output on pipes; answers its question.

    It reads the output until the question "(Y/N) : " arrives, or until the
    program is seen waiting in a read of its standard input (a program that
    buffers its output when it is not a terminal asks without showing its
    question yet), notes the time, writes the answer and closes the input.
    Gives the Run, with the time until the question."""
    stdin, stdin_write = os.pipe()
    output_read, output = os.pipe()
    actions = [
        (os.POSIX_SPAWN_DUP2, stdin, 0),
        (os.POSIX_SPAWN_DUP2, output, 1),
        (os.POSIX_SPAWN_DUP2, output, 2),
        (os.POSIX_SPAWN_CLOSE, stdin_write),
        (os.POSIX_SPAWN_CLOSE, output_read),
    ]
    start = time.perf_counter()
    try:
        pid = os.posix_spawnp(argv[0], argv, CHILD_ENV, file_actions=actions, setsigdef=(signal.SIGPIPE,))
    finally:
        os.close(stdin)
        os.close(output)
    produced = bytearray()
    question = None
    prompt_seen = False
    ended = False
    try:
        while question is None:
            ready, _, _ = select.select([output_read], [], [], POLL_SECONDS)
            if ready:
                data = os.read(output_read, 65536)
                if not data:
                    ended = True
                    break
                produced += data
                if PROMPT in produced:
                    question = time.perf_counter() - start
                    prompt_seen = True
                continue
            waiting = waiting_for_input(pid)
            if waiting is None:
                break  # no way to tell: answer now, no figure
            if waiting:
                question = time.perf_counter() - start
        try:
            os.write(stdin_write, answer)
        except BrokenPipeError:
            pass
    finally:
        os.close(stdin_write)
    while not ended:
        data = os.read(output_read, 65536)
        ended = not data
        produced += data
    os.close(output_read)
    _, wait_status = os.waitpid(pid, 0)
    seconds = time.perf_counter() - start
    return Run(seconds, os.waitstatus_to_exitcode(wait_status), bytes(produced), question, prompt_seen)


def answering_works():
    """Whether spawn_answering can tell that a silent program waits for input."""
    if READ_CALL is None and not os.path.exists(f"/proc/{os.getpid()}/wchan"):
        return False
    stdin, stdin_write = os.pipe()
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        pid = os.posix_spawnp("cat", ["cat"], CHILD_ENV, file_actions=[
            (os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, null, 1),
            (os.POSIX_SPAWN_CLOSE, stdin_write)])
    finally:
        os.close(stdin)
        os.close(null)
    seen = False
    deadline = time.perf_counter() + 2
    while not seen and time.perf_counter() < deadline:
        seen = waiting_for_input(pid) is True
        time.sleep(POLL_SECONDS)
    os.close(stdin_write)
    os.waitpid(pid, 0)
    return seen


class Timed:
    """One timed deletion: seconds, peak memory, the time until the question
    (or of du -sb), and why it failed, if it did."""

    def __init__(self, seconds, max_rss_kib, sum_rss_kib, question, prompt_seen, failure=None):
        self.seconds = seconds
        self.max_rss_kib = max_rss_kib
        self.sum_rss_kib = sum_rss_kib
        self.question = question
        self.prompt_seen = prompt_seen
        self.failure = failure


def read_max_rss(path):
    """The figure that /usr/bin/time -f %M wrote last (after any notice)."""
    try:
        with open(path) as report:
            words = report.read().split()
        return int(words[-1])
    except (OSError, ValueError, IndexError):
        return 0


def run_tool(tool, tree, kit, scratch, wrap=None, memory=False):
    """Runs tool on tree (a fresh copy) and checks that the tree is gone.

    A program that asks gets its "Y" once it has asked, else (with wrap or
    memory, whose wrappers would stand between it and the harness, or where
    /proc cannot show that it waits) written to its input beforehand.

    With memory, each child runs under /usr/bin/time for its peak resident
    memory: a child spawned straight from this (large) interpreter would be
    charged the interpreter's own, which exec carries over. taskset, when a
    step is pinned, comes before /usr/bin/time, so that its memory is not
    charged either. The memory of all a step's processes together is
    sampled at the same time."""
    seconds = 0.0
    max_rss = 0
    sum_rss = None
    question = None
    prompt_seen = False
    failure = None
    rss_report = os.path.join(scratch, "rss.txt")
    for step in tool_steps(tool, tree, kit):
        command = (wrap or []) + step.argv
        if memory:
            command = [TIME, "-f", "%M", "-o", rss_report, "--"] + command
        if step.pin is not None:
            command = ["taskset", "-c", step.pin] + command
        if step.asks and kit.answering and wrap is None and not memory:
            run = spawn_answering(command, step.stdin)
            question = run.question
            prompt_seen = run.prompt_seen
        else:
            run = spawn(command, step.stdin, os.path.join(scratch, "output.txt"), sample=memory)
        if step.scan:
            question = run.seconds
            prompt_seen = True  # nothing to see: its whole run is the count
        seconds += run.seconds
        if memory:
            max_rss = max(max_rss, read_max_rss(rss_report))
            if run.sum_rss_kib is not None:
                sum_rss = max(sum_rss or 0, run.sum_rss_kib)
        if run.status != step.wanted:
            last = run.output.decode(errors="replace").strip().splitlines()[-3:]
            failure = f"exit status {run.status}, wanted {step.wanted} ({os.path.basename(step.argv[0])})"
            if last:
                failure += ": " + " | ".join(last)
            break
    if failure is None and os.path.lexists(tree):
        failure = "the tree is still there"
    if os.path.lexists(tree):
        subprocess.run(["rm", "-rf", tree], check=False)
    return Timed(seconds, max_rss, sum_rss, question, prompt_seen, failure)


def parse_strace_summary(path):
    """{call: count}, the total and {call: seconds} from the table that
    strace -c writes."""
    calls = {}
    seconds = {}
    total = None
    with open(path) as summary:
        for line in summary:
            fields = line.split()
            if len(fields) < 5 or not fields[0][0].isdigit():
                continue
            name = fields[-1]
            count = int(fields[3])
            if name == "total":
                total = count
            else:
                calls[name] = count
                seconds[name] = float(fields[1])
    if total is None:
        total = sum(calls.values())
    return calls, total, seconds


def strace_tool(tool, place, kit, scratch):
    """System calls of one deletion of a fresh copy, or None.

    -w: the seconds of each call are wall time (of every thread added up),
    so that a call that waits for a lock or the server shows its wait."""
    summary = os.path.join(scratch, "strace.txt")
    [tree] = place.trees(1)
    place.copy([tree], kit.jobs)
    timed = run_tool(tool, tree, kit, scratch, wrap=["strace", "-c", "-w", "-f", "-o", summary, "--"])
    place.release(tree)
    if timed.failure is not None or not os.path.exists(summary):
        return None
    return parse_strace_summary(summary)


def strace_works():
    if shutil.which("strace") is None:
        return False
    result = subprocess.run(["strace", "-c", "-o", os.devnull, "true"], capture_output=True)
    return result.returncode == 0


def check_deletes(tool, kit, scratch):
    """Deletes a three-file tree once: None if the tool works, else why not."""
    tree = os.path.join(scratch, "check")
    make_tree(tree, 3)
    return run_tool(tool, tree, kit, scratch).failure


class Row:
    def __init__(self, fs, files, dirs, tool):
        self.fs = fs
        self.files = files
        self.dirs = dirs
        self.tool = tool
        self.seconds = []
        # Seconds until the question (prunall and the floor walk) or of the
        # du -sb alone (du -sb + rm -rf); whether each question was read on
        # the pipe.
        self.questions = []
        self.prompts_seen = []
        self.max_rss_kib = 0
        self.sum_rss_kib = None
        self.failure = None
        self.calls = None  # ({call: count}, total)

    def ok(self):
        return bool(self.seconds) and self.failure is None

    def median(self):
        return statistics.median(self.seconds) if self.ok() else None

    def question(self):
        return statistics.median(self.questions) if self.ok() and self.questions else None

    def best(self):
        return min(self.seconds) if self.ok() else None


def bench_fs(place, sizes, rounds_for, tools, kit, use_strace, rows, log):
    label = place.label
    try:
        place.open()
    except places.Unavailable as why:
        log(f"{label}: left out: {why}")
        return False
    scratch = tempfile.mkdtemp(prefix="prunall-bench-")
    try:
        log(f"{label}: {place.describe()}, on {describe_fs(place.root)}")
        for files in sizes:
            per_tree = tree_bytes_on_disk(files)
            room = place.room()
            if room < 2 * per_tree:
                log(f"{label} {files}: skipped, only {room // 2**20} MiB free"
                    + (" (file system or memory)" if place.on_tmpfs else ""))
                continue
            started = time.perf_counter()
            made_files, made_dirs = place.make_master(files)
            subprocess.run(["sync", "-f", place.master()], check=False)
            log(f"{label} {files}: master tree of {made_files} files and {made_dirs} directories "
                f"made in {time.perf_counter() - started:.1f} s")
            # As many copies at once as fit in a share of the room left.
            batch = max(1, min(len(tools), int(place.room() * COPY_SHARE) // per_tree))
            if batch < len(tools):
                log(f"{label} {files}: " + ("one copy" if batch == 1 else f"{batch} copies") + " at a time")
            size_rows = {tool: Row(label, made_files, made_dirs, tool) for tool in tools}
            rounds = rounds_for(files)
            # Round 0 warms up and measures memory under /usr/bin/time; its
            # times, which include that wrapper, are not counted.
            for round_number in range(rounds + 1):
                started = time.perf_counter()
                # Each round starts with the next tool, so that no tool always
                # runs first or right after the same other tool.
                shift = round_number % len(tools)
                order = [tool for tool in tools[shift:] + tools[:shift] if not size_rows[tool].failure]
                for first in range(0, len(order), batch):
                    group = order[first:first + batch]
                    # A batch's copies are all made, side by side, before any
                    # of them is timed, which keeps a full run within minutes;
                    # the timed runs then follow one another with nothing else
                    # going on.
                    trees = dict(zip(group, place.trees(len(group))))
                    place.copy(list(trees.values()), kit.jobs)
                    for tool in group:
                        row = size_rows[tool]
                        timed = run_tool(tool, trees[tool], kit, scratch, memory=round_number == 0)
                        place.release(trees[tool])
                        if timed.failure:
                            row.failure = timed.failure
                            log(f"{label} {files} {tool}: FAILED: {timed.failure}")
                        elif round_number == 0:
                            row.max_rss_kib = timed.max_rss_kib
                            row.sum_rss_kib = timed.sum_rss_kib
                        else:
                            row.seconds.append(timed.seconds)
                            if timed.question is not None:
                                row.questions.append(timed.question)
                                row.prompts_seen.append(timed.prompt_seen)
                what = "memory round" if round_number == 0 else f"round {round_number} of {rounds}"
                log(f"{label} {files}: {what} done in {time.perf_counter() - started:.1f} s")
            if use_strace and files <= STRACE_MAX_FILES:
                for tool in [PRUNALL, RM, FLOOR]:
                    if tool in size_rows and not size_rows[tool].failure:
                        size_rows[tool].calls = strace_tool(tool, place, kit, scratch)
            elif use_strace:
                log(f"{label} {files}: no strace run above {STRACE_MAX_FILES} files")
            place.drop_master()
            rows.extend(size_rows.values())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        place.close()
    return True
