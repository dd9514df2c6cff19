"""Runs prunall.exe under Wine against folders of the host mapped as drives.

A scenario describes the drives (host folders that the test's own Wine
prefix maps as A:, B:, D:, ... in its dosdevices folder), a folder outside
every drive that links may point into, and one or more runs of the program.
A run is a command line, the bytes that standard input gives (a pipe) or the
keys typed on a console (a pseudo-terminal), and the transcript and exit
status it must give. Afterwards the harness compares what is left in every
drive and outside with what the scenario expects.

Each scenario has its own prefix (a hard-linked copy of a template made once
for the whole ctest run, or a fresh one), its own temporary folder (where
Debian's wineserver keeps its socket), and its own wineserver, stopped at
the end. Nothing is waited for by time: a run is watched until it ends, and
it fails only when it stops moving (no output, no processor time used by
any of its Wine processes) for STALL_SECONDS on end.
"""

import dataclasses
import fcntl
import os
import pty
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import traceback

WINE_DIR = "/usr/lib/wine"
WINE = os.path.join(WINE_DIR, "wine64")
WINESERVER = os.path.join(WINE_DIR, "wineserver")
# A run that neither writes nor computes for this long is stuck. A slow run
# on two loaded processors still moves.
STALL_SECONDS = 180
# The top files of a prefix that Wine writes again; every other file of a
# prefix copy is a hard link into the template, which Wine only reads.
REWRITTEN = ("system.reg", "user.reg", "userdef.reg", ".update-timestamp")
# Wine stores the hidden and system bits of a host file here, as its own
# `attrib +h +s` does (a name that begins with a dot shows hidden anyway).
DOS_ATTRIBUTES = "user.DOSATTRIB"
HIDDEN = 0x2
SYSTEM = 0x4
SCREEN_COLUMNS = 200
SCREEN_LINES = 100


class Failure(Exception):
    pass


REASON_UNLESS_DONE = "a reason unless the status is 1"


# ---- what a scenario is made of -----------------------------------------


@dataclasses.dataclass
class Entry:
    """A file, a folder or a symbolic link, made in the order of its list.

    path: relative to its drive's folder, "/" between names.
    attributes: R read-only (the host mode: 0444 for a file, 0555 for a
    folder), H hidden, S system.
    target: for a link, where it points: a path relative to the outside
    folder ("full/f.txt"), which need not exist.
    """

    path: str
    kind: str
    size: int = 0
    attributes: str = ""
    target: str = ""


def folder(path, attributes=""):
    return Entry(path, "folder", 0, attributes)


def file(path, size, attributes=""):
    return Entry(path, "file", size, attributes)


def link(path, target):
    return Entry(path, "link", 0, "", target)


@dataclasses.dataclass
class Step:
    """On a console: once the screen shows `seen` (its `times`-th time),
    call `action` (with the scenario's folders) if any, then type `keys`."""

    seen: str
    keys: bytes
    action: object = None
    times: int = 1


@dataclasses.dataclass
class Run:
    """One run of the program.

    command: a list of arguments, passed as they are (Wine makes the Windows
    command line of them), or a string, the command tail exactly as typed,
    run from a batch file by cmd after the `setup` lines of that file.
    answers: the bytes of standard input, a pipe closed after them.
    console: steps of typing on a console instead (then answers are unused);
    the transcript is then compared with the screen.
    transcript: standard output, "\\n" for each CR LF; or a callable given
    the output text that gives None when it is right and a complaint else.
    errors: whether standard error must be empty (False), must hold a
    reason (True), may be either (None), or must hold a reason exactly when
    the status is not 1 (REASON_UNLESS_DONE); or the text it must be, "\\n"
    for each CR LF.
    """

    command: object
    answers: bytes
    transcript: object
    status: object
    setup: list = dataclasses.field(default_factory=list)
    console: list = None
    errors: object = False
    # (drive letter, path): a file that another Windows program makes and
    # holds open for the whole run (cmd's pause, its output redirected
    # there); it is let go after the run.
    held: tuple = None
    # Called with the scenario's folders right before the run, to lay out
    # what it deletes.
    before: object = None
    # A drive whose root the run must leave in place and empty.
    emptied: str = None
    # (drive letter, path): an entry the run reported as not deleted, which
    # must still be there once every other program has let it go.
    stays: tuple = None
    # On a console: keys typed before the program starts, which wait in the
    # terminal until something reads it.
    typed_first: bytes = b""
    # Called with the scenario's folders after the run: a complaint about
    # what it left outside the drives, or None.
    after: object = None


@dataclasses.dataclass
class Scenario:
    """drives: letter -> entries of the folder mapped as that drive.
    outside: entries of the folder that no drive maps, where links point.
    remaining: letter -> the paths that must be left, unchanged; every other
    entry of that drive must be gone. A drive not named there may hold any
    of the entries it was made with (and nothing else). Everything outside
    must stay. Whatever a scenario says, a run with status 1 must have left
    its target gone (a root: empty)."""

    name: str
    drives: dict
    runs: list
    remaining: dict
    outside: list = dataclasses.field(default_factory=list)
    # Read-only folders are the host's mode 0555: only root may delete
    # what they hold, as anyone may on Windows.
    needs_root: bool = False
    # Unix bind mounts made before the runs and undone after them: (drive
    # letter, folder of that drive, folder outside mounted on it). A host
    # that refuses them skips the scenario.
    bind_mounts: list = dataclasses.field(default_factory=list)
    # drive letter -> a host folder mapped as it is, which the scenario
    # neither makes nor checks (the folder a download was unpacked into).
    mapped: dict = dataclasses.field(default_factory=dict)
    # The program as each run names it: the harness's copy, or (with no
    # program given to run_scenario) one on a mapped folder.
    program: str = "C:\\PRUNALL.EXE"


# ---- the folders ----------------------------------------------------------


class Parent:
    """The folder that holds path (below root), opened through each folder
    on the way, so that a tree deeper than the host's longest path can be
    made; .fd and .name, the last name of path."""

    def __init__(self, root, path):
        names = path.split("/")
        self.name = names[-1]
        self.fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        for name in names[:-1]:
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=self.fd)
            os.close(self.fd)
            self.fd = inner

    def __enter__(self):
        return self

    def __exit__(self, *_):
        os.close(self.fd)


def make_entries(root, outside, entries):
    read_only = []
    for entry in entries:
        with Parent(root, entry.path) as parent:
            name = parent.name
            if entry.kind == "folder":
                os.mkdir(name, dir_fd=parent.fd)
            elif entry.kind == "link":
                os.symlink(os.path.join(outside, *entry.target.split("/")), name, dir_fd=parent.fd)
                continue
            else:
                descriptor = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=parent.fd)
                os.write(descriptor, b"x" * entry.size)
                os.close(descriptor)
            bits = (HIDDEN if "H" in entry.attributes else 0) | (SYSTEM if "S" in entry.attributes else 0)
            if bits:
                descriptor = os.open(name, os.O_RDONLY, dir_fd=parent.fd)
                try:
                    os.setxattr(descriptor, DOS_ATTRIBUTES, f"0x{bits:x}".encode())
                except OSError as error:
                    raise Failure(f"cannot mark {entry.path} hidden or system ({error}): the file system takes no "
                                  "user xattrs")
                finally:
                    os.close(descriptor)
        if "R" in entry.attributes:
            read_only.append((entry.path, 0o555 if entry.kind == "folder" else 0o444))
    # Read-only folders last, once what they hold is made.
    for path, mode in reversed(read_only):
        with Parent(root, path) as parent:
            os.chmod(parent.name, mode, dir_fd=parent.fd)


def listing(root):
    """Every entry below root: "dir/", "file 12" (its size; "file 12 R" when
    it is read-only), "link -> where". Each folder is read through its own
    descriptor, so that a tree deeper than the host's longest path is
    listed too."""
    listed = []
    for directory, subdirectories, files, descriptor in os.fwalk(root):
        relative = os.path.relpath(directory, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        for name in subdirectories + files:
            found = os.stat(name, dir_fd=descriptor, follow_symlinks=False)
            if stat.S_ISLNK(found.st_mode):
                listed.append(f"{prefix}{name} -> {os.readlink(name, dir_fd=descriptor)}")
            elif stat.S_ISDIR(found.st_mode):
                listed.append(prefix + name + "/")
            else:
                read_only = " R" if not found.st_mode & 0o222 else ""
                listed.append(f"{prefix}{name} {found.st_size}{read_only}")
    return sorted(listed)


def expected_listing(entries, kept, outside):
    listed = []
    for entry in entries:
        if entry.path not in kept:
            continue
        if entry.kind == "folder":
            listed.append(entry.path + "/")
        elif entry.kind == "link":
            listed.append(f"{entry.path} -> {os.path.join(outside, *entry.target.split('/'))}")
        else:
            listed.append(f"{entry.path} {entry.size}{' R' if 'R' in entry.attributes else ''}")
    return sorted(listed)


def make_writable(root):
    """So that a failed scenario's folders can be removed."""
    for _, subdirectories, _, descriptor in os.fwalk(root):
        for name in subdirectories:
            if not stat.S_ISLNK(os.stat(name, dir_fd=descriptor, follow_symlinks=False).st_mode):
                os.chmod(name, 0o755, dir_fd=descriptor)


# ---- the prefix and its processes -----------------------------------------


def wine_environment(work, prefix):
    environment = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": work,
        "WINEPREFIX": prefix,
        "WINEDEBUG": "-all",
        # No Mono or Gecko to install, no menus to make.
        "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
        # Names on the command line and on the console are UTF-8 here.
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        # Debian's wineserver keeps its socket below the temporary folder.
        "TMPDIR": os.path.join(work, "tmp"),
    }
    os.makedirs(environment["TMPDIR"], exist_ok=True)
    return environment


def make_template(prefix):
    """A prefix made once, for the scenarios to copy."""
    work = tempfile.mkdtemp(prefix="prunall-wine-template-")
    try:
        environment = wine_environment(work, prefix)
        # To a file, not a pipe: the processes Wine leaves running for the
        # prefix would hold a pipe open after wineboot has ended.
        log = os.path.join(work, "wineboot.log")
        with open(log, "wb") as stream:
            result = subprocess.run([WINE, "wineboot.exe", "--init"], env=environment, stdin=subprocess.DEVNULL,
                                    stdout=stream, stderr=subprocess.STDOUT)
        # The server, and what outlives it (a winedevice.exe does).
        end_processes(environment)
        if result.returncode != 0 or not os.path.exists(os.path.join(prefix, "system.reg")):
            with open(log, "rb") as stream:
                raise Failure(f"wineboot failed ({result.returncode}):\n{stream.read().decode(errors='replace')}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def remove_template(template):
    """The template, and whatever a scenario killed outright (by ctest's
    time limit, say) left beside it: its folder and the processes of its
    prefix, its persistent wineserver among them."""
    beside = os.path.dirname(os.path.abspath(template))
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as stream:
                variables = stream.read().split(b"\0")
        except OSError:
            continue
        for variable in variables:
            if variable.startswith(b"WINEPREFIX=" + beside.encode() + b"/"):
                try:
                    os.kill(int(name), signal.SIGKILL)
                except OSError:
                    pass
    for name in os.listdir(beside):
        if name.startswith("prunall-wine-"):
            make_writable(os.path.join(beside, name))
            shutil.rmtree(os.path.join(beside, name), ignore_errors=True)
    shutil.rmtree(template, ignore_errors=True)


def copy_template(template, prefix):
    # The scenario's folder is made beside the template, so the links can
    # be made; should they fail all the same, a copy does.
    linked = subprocess.run(["cp", "-al", template, prefix], stderr=subprocess.DEVNULL)
    if linked.returncode != 0:
        shutil.rmtree(prefix, ignore_errors=True)
        subprocess.run(["cp", "-a", template, prefix], check=True)
    for name in REWRITTEN:
        copy = os.path.join(prefix, name)
        if os.path.exists(copy):
            os.unlink(copy)
            shutil.copy2(os.path.join(template, name), copy)
    lock = os.path.join(prefix, "wineserver")
    if os.path.lexists(lock):
        os.unlink(lock)


def map_drives(prefix, drives):
    devices = os.path.join(prefix, "dosdevices")
    for name in os.listdir(devices):
        # Only C: (the prefix's own) and Z: (the host's root) stay.
        if len(name) == 2 and name[1] == ":" and name not in ("c:", "z:"):
            os.unlink(os.path.join(devices, name))
    for letter, root in drives.items():
        os.symlink(root, os.path.join(devices, letter.lower() + ":"))


def prefix_processes(prefix):
    """The processes whose environment names this prefix (those Wine started
    for it, the wineserver included)."""
    wanted = b"WINEPREFIX=" + prefix.encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as stream:
                if wanted in stream.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def processor_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", "rb") as stream:
                fields = stream.read().rsplit(b")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total


def start_wineserver(environment):
    """One wineserver for the whole scenario, until end_processes. Debian's
    starts with -p0 and ends as soon as its last program has: a run begun at
    that moment meets a server on its way out ("recvmsg: Connection reset by
    peer"). -p, given after, keeps it."""
    subprocess.run([WINESERVER, "-p"], env=environment, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def start_session(environment):
    """The first program of a session starts the session's own processes
    (services, the desktop), which outlive it with its standard streams and
    start alongside it: here a program of the harness's own starts them and
    ends before the first run, whose transcript they would otherwise write
    into and whose start they would race."""
    # To a file of its own, which the session's processes may keep: what
    # it says is told when it fails.
    log = os.path.join(os.path.dirname(environment["WINEPREFIX"]), "session.log")
    # Wine's own errors too, for that report.
    told = dict(environment, WINEDEBUG="err+all")
    with open(log, "wb") as stream:
        process = subprocess.Popen([WINE, "cmd.exe", "/c", "exit"], env=told, stdin=subprocess.DEVNULL,
                                   stdout=stream, stderr=stream)
    status = Watch(environment["WINEPREFIX"], []).wait(process, "the session's start")
    if status != 0:
        with open(log, "rb") as stream:
            said = stream.read().decode(errors="replace")
        raise Failure(f"the session's first program ended with status {status}:\n{said}")


def stop_wineserver(environment):
    subprocess.run([WINESERVER, "-k"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def end_processes(environment):
    """Stops the wineserver, then whatever of this prefix is left. Gives the
    names of those that had to be killed."""
    stop_wineserver(environment)
    left = []
    for pid in prefix_processes(environment["WINEPREFIX"]):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as stream:
                words = stream.read().split(b"\0")
            left.append(f"{pid} " + b" ".join(words).decode(errors="replace").strip())
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return left


class Watch:
    """Whether a run still moves: its output grows or its processes compute."""

    def __init__(self, prefix, outputs):
        self.prefix = prefix
        self.outputs = outputs
        self.last = None
        self.still = 0

    def moved(self, seconds):
        sizes = tuple(os.path.getsize(path) for path in self.outputs if os.path.exists(path))
        state = (sizes, processor_ticks(prefix_processes(self.prefix)))
        if state != self.last:
            self.last = state
            self.still = 0
            return True
        self.still += seconds
        return self.still < STALL_SECONDS

    def wait(self, process, what):
        """The process's status once it has ended; once it has not moved for
        STALL_SECONDS it is killed, and what it was fails."""
        while True:
            try:
                return process.wait(timeout=1)
            except subprocess.TimeoutExpired:
                if not self.moved(1):
                    process.kill()
                    process.wait()
                    raise Failure(f"{what} stopped moving for {STALL_SECONDS} s")


# ---- one run --------------------------------------------------------------

def command_line(run, program, prefix, number):
    """The Unix command that starts the run, with the batch file it needs."""
    if isinstance(run.command, list):
        return [WINE, program] + run.command
    batch = f"RUN{number}.BAT"
    lines = ["@echo off"] + run.setup + [f"{program} {run.command}"]
    with open(os.path.join(prefix, "drive_c", batch), "wb") as stream:
        stream.write(("\r\n".join(lines) + "\r\n").encode("utf-8"))
    return [WINE, "cmd.exe", "/c", "C:\\" + batch]


def run_piped(command, environment, work, number):
    out = os.path.join(work, f"out{number}")
    err = os.path.join(work, f"err{number}")
    with open(out, "wb") as stdout, open(err, "wb") as stderr:
        process = subprocess.Popen(command, env=environment, cwd=work, stdin=subprocess.PIPE, stdout=stdout,
                                   stderr=stderr)
    return process, out, err


def piped(run, command, environment, work, number):
    process, out, err = run_piped(command, environment, work, number)
    try:
        process.stdin.write(run.answers)
        process.stdin.close()
    except BrokenPipeError:
        pass
    status = Watch(environment["WINEPREFIX"], [out, err]).wait(process, f"run {number}")
    with open(out, "rb") as stream:
        output = stream.read()
    with open(err, "rb") as stream:
        errors = stream.read()
    return output, errors, status


def drain(master, stream):
    """Reads what the pty holds now, without waiting for more."""
    while select.select([master], [], [], 0)[0]:
        try:
            data = os.read(master, 65536)
        except OSError:
            return
        if not data:
            return
        stream.feed(data)


def screen_text(screen):
    lines = [line.rstrip() for line in screen.display]
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines)


def on_console(run, command, environment, work, number, folders):
    import pyte

    err = os.path.join(work, f"err{number}")
    # The program starts once the keys typed before it are in the terminal:
    # until this pipe ends, the child waits.
    started, start = os.pipe()
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.close(start)
            # The tty's own echo off: what shows is what the program (and
            # Wine's console) writes.
            attributes = termios.tcgetattr(0)
            attributes[3] &= ~termios.ECHO
            termios.tcsetattr(0, termios.TCSANOW, attributes)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", SCREEN_LINES, SCREEN_COLUMNS, 0, 0))
            descriptor = os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(descriptor, 2)
            os.chdir(work)
            os.read(started, 1)
            os.close(started)
            os.execve(command[0], command, environment)
        finally:
            os._exit(127)
    os.close(started)
    screen = pyte.Screen(SCREEN_COLUMNS, SCREEN_LINES)
    stream = pyte.ByteStream(screen)
    steps = list(run.console)
    try:
        if run.typed_first:
            # Once the terminal's echo is off, so that the keys do not show,
            # and before the program starts.
            wait_for(lambda: not termios.tcgetattr(master)[3] & termios.ECHO, "the terminal without echo",
                     environment, number)
            os.write(master, run.typed_first)
    finally:
        os.close(start)
    watch = Watch(environment["WINEPREFIX"], [err])
    status = None
    try:
        while True:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if not data:
                    break
                stream.feed(data)
                watch.last = None
            else:
                ended, code = os.waitpid(pid, os.WNOHANG)
                if ended:
                    # What it wrote before it ended is in the pty already.
                    status = code
                    drain(master, stream)
                    break
                if not watch.moved(1):
                    os.kill(pid, signal.SIGKILL)
                    raise Failure(f"run {number} stopped moving for {STALL_SECONDS} s; the screen:\n{screen_text(screen)}")
            # The screen has no blanks at line ends.
            while steps and screen_text(screen).count(steps[0].seen.rstrip()) >= steps[0].times:
                step = steps.pop(0)
                if step.action:
                    step.action(folders)
                os.write(master, step.keys)
    except BaseException:
        if status is None:
            os.kill(pid, signal.SIGKILL)
        raise
    finally:
        if status is None:
            status = os.waitpid(pid, 0)[1]
        os.close(master)
    if steps:
        raise Failure(f"run {number} ended before the screen showed {steps[0].seen!r}:\n{screen_text(screen)}")
    with open(err, "rb") as stream_err:
        errors = stream_err.read()
    return screen_text(screen), errors, os.waitstatus_to_exitcode(status)


# ---- checking ---------------------------------------------------------------


def show(text):
    return "\n".join(repr(line) for line in text.splitlines(keepends=True))


def expected_screen(transcript):
    """A transcript as a screen shows it: tabs expanded, blanks at line ends
    and empty lines at the end dropped."""
    lines = [line.expandtabs(8).rstrip() for line in transcript.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines)


def check_run(run, number, output, errors, status):
    problems = []
    where = f"run {number} (prunall {run.command!r})"
    if run.console is not None:
        text = output
        if not callable(run.transcript):
            expected = expected_screen(run.transcript)
            if text != expected:
                problems.append(f"{where}: screen differs\n--- expected\n{expected}\n--- actual\n{text}")
    else:
        try:
            text = output.decode("utf-8")
        except UnicodeDecodeError:
            problems.append(f"{where}: output is not UTF-8: {output!r}")
            text = output.decode("utf-8", errors="replace")
        if not callable(run.transcript):
            expected = run.transcript.replace("\n", "\r\n")
            if text != expected:
                problems.append(f"{where}: transcript differs\n--- expected\n{show(expected)}\n--- actual\n{show(text)}")
    if callable(run.transcript):
        complaint = run.transcript(text.replace("\r\n", "\n") if run.console is None else text)
        if complaint:
            problems.append(f"{where}: {complaint}\n--- actual\n{show(text)}")
    if callable(run.status):
        if not run.status(status):
            problems.append(f"{where}: exit status {status} is not one allowed")
    elif status != run.status:
        problems.append(f"{where}: exit status {status}, expected {run.status}")
    if run.errors is False and errors:
        problems.append(f"{where}: standard error should be empty: {errors!r}")
    if run.errors is True and not errors.strip():
        problems.append(f"{where}: no reason on standard error")
    if run.errors == REASON_UNLESS_DONE and (status == 1) == bool(errors.strip()):
        problems.append(f"{where}: status {status} with standard error {errors!r}")
    if isinstance(run.errors, str) and run.errors != REASON_UNLESS_DONE:
        if errors.decode("utf-8", errors="replace") != run.errors.replace("\n", "\r\n"):
            problems.append(f"{where}: standard error differs\n--- expected\n{run.errors}\n--- actual\n{errors!r}")
    return problems


def check_trees(scenario, folders):
    problems = []
    for letter, entries in scenario.drives.items():
        if letter in scenario.remaining and scenario.remaining[letter] is None:
            continue
        if letter not in scenario.remaining:
            made = set(expected_listing(entries, {entry.path for entry in entries}, folders["outside"]))
            added = sorted(set(listing(folders[letter])) - made)
            if added:
                problems.append(f"{letter}: entries that were not there before: {added}")
            continue
        kept = set(scenario.remaining[letter])
        unknown = kept - {entry.path for entry in entries}
        if unknown:
            problems.append(f"{letter}: the scenario keeps entries it never made: {sorted(unknown)}")
        expected = expected_listing(entries, kept, folders["outside"])
        actual = listing(folders[letter])
        if actual != expected:
            problems.append(f"{letter}: left\n  expected {expected}\n  actual   {actual}")
    expected = expected_listing(scenario.outside, {entry.path for entry in scenario.outside}, folders["outside"])
    actual = listing(folders["outside"])
    if actual != expected:
        problems.append(f"outside the drives, changed:\n  expected {expected}\n  actual   {actual}")
    return problems


def check_made(scenario, folders):
    """The fixture itself: every folder holds what the scenario asked for."""
    problems = []
    for letter, entries in scenario.drives.items():
        expected = expected_listing(entries, {entry.path for entry in entries}, folders["outside"])
        if listing(folders[letter]) != expected:
            problems.append(f"{letter}: not made as asked: {listing(folders[letter])}")
    if problems:
        raise Failure("\n".join(problems))


def attributes_seen(letter, environment, work):
    """What Wine's own attrib shows for every entry of a drive: path below
    the drive (with "/") -> its letters of R, H and S."""
    out = os.path.join(work, "attrib")
    with open(out, "wb") as stream:
        subprocess.run([WINE, "cmd.exe", "/c", "attrib", "/s", "/d", f"{letter}:\\*"], env=environment,
                       stdin=subprocess.DEVNULL, stdout=stream, stderr=subprocess.DEVNULL)
    with open(out, "rb") as stream:
        lines = stream.read().decode("utf-8", errors="replace").splitlines()
    seen = {}
    root = f"{letter}:\\"
    for line in lines:
        position = line.find(root)
        if position < 0:
            continue
        path = line[position + len(root) :].replace("\\", "/")
        seen[path] = "".join(flag for flag in "RHS" if flag in line[:position])
    return seen


def check_attributes(scenario, environment, work):
    """The fixture as Wine sees it: on every drive that has a hidden or
    system entry, each hidden and system bit the scenario asked for, and no
    other (a name that begins with a dot is hidden anyway). The read-only
    bit is the host's mode, which needs no check; and Wine's attrib writes
    its listing in the OEM code page and takes no path beyond 260
    characters, so such drives are left to the scenario's plain names."""
    problems = []
    for letter, entries in scenario.drives.items():
        if not any(set(entry.attributes) & {"H", "S"} for entry in entries):
            continue
        seen = attributes_seen(letter, environment, work)
        for entry in entries:
            if entry.kind == "link":
                continue
            dotted = entry.path.rsplit("/", 1)[-1].startswith(".")
            asked = (set(entry.attributes) & {"H", "S"}) | ({"H"} if dotted else set())
            shown = seen.get(entry.path)
            if shown is None or set(shown) - {"R"} != asked:
                problems.append(f"{letter}:{entry.path}: Wine shows {shown!r}, asked for {''.join(sorted(asked))!r}")
    if problems:
        raise Failure("the attributes were not made as asked:\n" + "\n".join(problems))


# ---- a whole scenario -------------------------------------------------------


def prepare(scenario, work, program, template, environment):
    prefix = environment["WINEPREFIX"]
    if template and os.path.isdir(template):
        copy_template(template, prefix)
    else:
        make_template(prefix)
    if program:
        shutil.copy(program, os.path.join(prefix, "drive_c", "PRUNALL.EXE"))
    # C: is the prefix's own drive, where the runs' batch files and
    # redirected output go.
    folders = {"outside": os.path.join(work, "outside"), "C": os.path.join(prefix, "drive_c")}
    os.mkdir(folders["outside"])
    make_entries(folders["outside"], folders["outside"], scenario.outside)
    for letter, entries in scenario.drives.items():
        folders[letter] = os.path.join(work, "drive_" + letter)
        os.mkdir(folders[letter])
        make_entries(folders[letter], folders["outside"], entries)
    map_drives(prefix, {letter: folders[letter] for letter in scenario.drives} | scenario.mapped)
    check_made(scenario, folders)
    start_wineserver(environment)
    start_session(environment)
    check_attributes(scenario, environment, work)
    return prefix, environment, folders


def host_path(root, names):
    """The host path of names below root, each matched without regard to
    case as Wine matches it; None when one of them is not there."""
    path = root
    for name in names:
        if not name or name == ".":
            continue
        if not os.path.isdir(path) or os.path.islink(path):
            return None
        matches = [entry for entry in os.listdir(path) if entry.lower() == name.lower()]
        if not matches:
            return None
        path = os.path.join(path, matches[0])
    return path


def check_gone(run, number, folders):
    """After status 1, the target named by the run's argument is gone, or
    emptied if it is a root."""
    if not isinstance(run.command, list) or not run.command:
        return []
    argument = run.command[0]
    letter = argument[:1].upper()
    if argument[1:2] != ":" or letter not in folders:
        return []
    names = argument[2:].replace("/", "\\").split("\\")
    if not any(name and name != "." for name in names):
        if not os.path.isdir(folders[letter]):
            return [f"run {number}: status 1, but the root {argument} is gone"]
        left = os.listdir(folders[letter])
        return [f"run {number}: status 1, but the root {argument} still holds {sorted(left)}"] if left else []
    path = host_path(folders[letter], names)
    return [f"run {number}: status 1, but {argument} is still there"] if path else []


def wait_for(state, what, environment, number):
    """Waits until state() holds; fails once nothing of the prefix has moved
    for STALL_SECONDS."""
    watch = Watch(environment["WINEPREFIX"], [])
    while not state():
        ready, _, _ = select.select([], [], [], 0.1)
        if not ready and not watch.moved(0.1):
            raise Failure(f"run {number}: {what} did not come, and nothing moved for {STALL_SECONDS} s")


def hold(run, environment, folders, number):
    """Starts the program that holds run.held open, once it has written
    into it (it is in its pause then, with the file open)."""
    letter, path = run.held
    host = os.path.join(folders[letter], *path.split("/"))
    windows = f"{letter}:\\" + path.replace("/", "\\")
    holder = subprocess.Popen([WINE, "cmd.exe", "/c", f"pause > {windows}"], env=environment,
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(host) and os.path.getsize(host) > 0, f"{windows}, held open", environment,
             number)
    return holder


def let_go(holder, environment, number):
    try:
        holder.stdin.write(b"\r\n")
        holder.stdin.close()
    except BrokenPipeError:
        pass
    wait_for(lambda: holder.poll() is not None, "the end of the program holding a file", environment, number)


def run_all(scenario, prefix, environment, work, folders):
    problems = []
    for number, run in enumerate(scenario.runs, 1):
        command = command_line(run, scenario.program, prefix, number)
        if run.before:
            run.before(folders)
        holder = hold(run, environment, folders, number) if run.held else None
        try:
            if run.console is not None:
                output, errors, status = on_console(run, command, environment, work, number, folders)
            else:
                output, errors, status = piped(run, command, environment, work, number)
        finally:
            if holder:
                let_go(holder, environment, number)
        problems += check_run(run, number, output, errors, status)
        if run.stays and not os.path.lexists(os.path.join(folders[run.stays[0]], *run.stays[1].split("/"))):
            problems.append(f"run {number}: {run.stays[1]} was reported as not deleted, yet it went once let go")
        if status == 1:
            problems += check_gone(run, number, folders)
        if run.after:
            complaint = run.after(folders)
            if complaint:
                problems.append(f"run {number}: {complaint}")
        if run.emptied and not os.path.isdir(folders[run.emptied]):
            problems.append(f"run {number}: the root {run.emptied}: is gone")
        elif run.emptied and os.listdir(folders[run.emptied]):
            problems.append(f"run {number}: the root {run.emptied}: still holds {sorted(os.listdir(folders[run.emptied]))}")
    return problems


class Skipped(Exception):
    pass


def unmount(mounted):
    """Undoes the scenario's bind mounts, the last first; a mount still in
    use goes once it is not (lazily)."""
    while mounted:
        subprocess.run(["umount", "-l", mounted.pop()], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def terminated(number, frame):
    raise Failure(f"stopped by signal {number}")


# ctest's SKIP_RETURN_CODE for the scenarios.
SKIPPED = 77


def run_scenario(scenario, program, template=None):
    if scenario.needs_root and os.geteuid() != 0:
        print(f"scenario {scenario.name}: skipped, it needs root")
        return SKIPPED
    signal.signal(signal.SIGTERM, terminated)
    signal.signal(signal.SIGHUP, terminated)
    # Beside the template, on its file system (hard links cannot cross one).
    beside = os.path.dirname(os.path.abspath(template)) if template and os.path.isdir(template) else None
    work = tempfile.mkdtemp(prefix=f"prunall-wine-{scenario.name}-", dir=beside)
    # Made first, so that whatever fails below, the processes of its prefix
    # are ended.
    environment = wine_environment(work, os.path.join(work, "prefix"))
    problems = []
    skip = False
    mounted = []
    try:
        prefix, environment, folders = prepare(scenario, work, program, template, environment)
        for letter, path, source in scenario.bind_mounts:
            target = os.path.join(folders[letter], *path.split("/"))
            made = subprocess.run(["mount", "--bind", os.path.join(folders["outside"], *source.split("/")), target],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if made.returncode != 0:
                raise Skipped("this host makes no bind mounts")
            mounted.append(target)
        problems += run_all(scenario, prefix, environment, work, folders)
        unmount(mounted)
        problems += check_trees(scenario, folders)
    except Skipped as skipped:
        print(f"scenario {scenario.name}: skipped, {skipped}")
        skip = True
    except Failure as failure:
        problems.append(str(failure))
    except Exception:
        # A fault of the harness itself (pyte missing, say): reported, and
        # the scenario's folders still go.
        problems.append(traceback.format_exc())
    finally:
        # Wine's own services may outlive the server by a moment and are
        # killed quietly; the program under test must have ended by itself.
        left = [name for name in end_processes(environment) if "PRUNALL" in name.upper()]
        if left:
            problems.append(f"the program was left running, killed: {left}")
        # Before anything is removed: the folders go, never what a mount shows.
        unmount(mounted)
    keep = problems and os.environ.get("PRUNALL_WINE_KEEP")
    if problems:
        kept = f" (files kept in {work})" if keep else ""
        print(f"scenario {scenario.name} failed{kept}:\n" + "\n".join(problems), file=sys.stderr)
    if not keep:
        make_writable(work)
        shutil.rmtree(work, ignore_errors=True)
    if problems:
        return 1
    if skip:
        return SKIPPED
    print(f"scenario {scenario.name}: {len(scenario.runs)} run(s) passed")
    return 0
