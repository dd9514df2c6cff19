"""Runs PRUNALL.COM in DOSBox against FAT12 floppy images made by mtools.

A scenario describes the disks (images mounted as A: and B:, host folders
mounted as C:, D:, ...), DOS commands to run first, and one or more runs of
the program, each with its command tail, the bytes it reads as standard
input, and the transcript and exit status it must give. DOSBox runs the whole
scenario from one batch file, headless, with the program's input and output
redirected to files on C:; afterwards the transcripts, the exit statuses, the
current drive and directories around each run, and what is left on every disk
are compared with what the scenario expects.
"""

import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile

# C: is the harness's own folder: the program, the batch file, the answers,
# the transcripts. A scenario's files on C: live in folders of their own.
HARNESS_DRIVE = "C"
DOSBOX_TIME_LIMIT = 30


@dataclasses.dataclass
class Entry:
    """A file or a directory, made in the order of the list that holds it.

    path: relative to the root, "/" between names, 8.3 names in capitals.
    attributes: the letters of the bits to set: R read-only, H hidden,
    S system, A archive. The directory bit comes from the kind.
    """

    path: str
    directory: bool
    size: int = 0
    attributes: str = ""

    def listed(self):
        """The entry as the disk listing shows it: "DIR/" or "FILE.TXT", and
        its attribute letters in the order RHSA."""
        name = self.path + ("/" if self.directory else "")
        letters = "".join(letter for letter in "RHSA" if letter in self.attributes)
        return f"{name} {letters}".rstrip()


def folder(path, attributes=""):
    return Entry(path, True, 0, attributes)


def file(path, size, attributes="A"):
    """A file as DOS makes it: with the archive bit, unless told otherwise."""
    return Entry(path, False, size, attributes)


@dataclasses.dataclass
class Run:
    """One run of the program.

    tail: the command tail after the program's name, as typed.
    answers: every byte standard input gives, in order (the confirmation key
    first, then the lines for the read-only prompts).
    transcript: standard output, with "\\n" for each line end (the program
    must write CR LF).
    """

    tail: str
    answers: str
    transcript: str
    status: int
    # DOS commands run just before this run.
    setup: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Scenario:
    """disks: drive letter -> list of entries. A: and B: are FAT12 floppy
    images; any other letter is a host folder (C: holds the harness's files
    besides). A drive that is not named is not mounted.
    label: drive letter -> volume label of that image.
    before: DOS commands run once, before the first run.
    start: the drive current when the runs start (the batch file makes it
    current again after looking at each drive between runs).
    current: drive letter -> the current directory that drive must have
    before and after every run, as DOS's CD shows it.
    remaining: drive letter -> the paths of the entries that must be left
    afterwards, unchanged; every other entry of that disk must be gone.
    """

    name: str
    disks: dict
    runs: list
    remaining: dict
    label: dict = dataclasses.field(default_factory=dict)
    before: list = dataclasses.field(default_factory=list)
    start: str = HARNESS_DRIVE
    current: dict = dataclasses.field(default_factory=dict)
    # drive letter -> a host folder mounted as it is, which the scenario
    # neither makes nor checks (the folder a download was unpacked into).
    mounted: dict = dataclasses.field(default_factory=dict)
    # The program as each run's line names it: the harness's copy, or (with
    # no program given to run_scenario) one on a mounted folder.
    program: str = HARNESS_DRIVE + ":\\PRUNALL.COM"


class Failure(Exception):
    pass


def run_tool(*command, listing=False):
    """Runs an mtools command and gives its output. A listing is taken as
    printed: mdir and mattrib fail on a directory without files even after
    listing the rest."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=tool_environment())
    if result.returncode != 0 and not listing:
        raise Failure(f"{' '.join(command)} failed:\n{result.stderr.decode(errors='replace')}")
    return result.stdout.decode("latin-1")


def tool_environment():
    environment = dict(os.environ)
    # Images made by mformat need no geometry check; no user configuration.
    environment["MTOOLS_SKIP_CHECK"] = "1"
    environment["MTOOLSRC"] = os.devnull
    environment["SDL_VIDEODRIVER"] = "dummy"
    environment["SDL_AUDIODRIVER"] = "dummy"
    return environment


def is_image(drive):
    return drive in ("A", "B")


# ---- images ---------------------------------------------------------------


def make_image(path, entries, label, work):
    if label:
        run_tool("mformat", "-C", "-f", "1440", "-v", label, "-i", path, "::")
    else:
        run_tool("mformat", "-C", "-f", "1440", "-i", path, "::")
    for entry in entries:
        target = "::/" + entry.path
        if entry.directory:
            run_tool("mmd", "-i", path, target)
        else:
            content = os.path.join(work, "content")
            with open(content, "wb") as stream:
                stream.write(b"x" * entry.size)
            run_tool("mcopy", "-i", path, "-D", "o", content, target)
        # Every bit set or cleared explicitly: what mtools sets on its own
        # does not matter.
        changes = [("+" if letter in entry.attributes else "-") + letter.lower() for letter in "RHSA"]
        run_tool("mattrib", "-i", path, *changes, target)


def image_listing(path):
    """The entries of an image, as Entry.listed() shows them, sorted."""
    directories = set()
    for line in run_tool("mdir", "-i", path, "-/", "-a", "-b", "::/", listing=True).splitlines():
        if line.startswith("::/") and line.endswith("/"):
            directories.add(line[3:-1])
    listed = []
    # mattrib prints the letters A, S, H, R in fixed columns before the path.
    for line in run_tool("mattrib", "-i", path, "-/", "::/", listing=True).splitlines():
        position = line.find("::/")
        if position < 0 or line[position:] == "::/":
            continue
        name = line[position + 3 :]
        flags = line[:position]
        attributes = "".join(letter for letter in "RHSA" if letter in flags)
        listed.append(Entry(name, name in directories, 0, attributes).listed())
    return sorted(listed)


def image_label(path):
    return run_tool("mlabel", "-i", path, "-s", "::").strip()


# ---- host folders ---------------------------------------------------------


def make_folder(root, entries):
    for entry in entries:
        target = os.path.join(root, *entry.path.split("/"))
        if entry.directory:
            os.mkdir(target)
        else:
            with open(target, "wb") as stream:
                stream.write(b"x" * entry.size)


def folder_listing(root, ignored=()):
    """The entries of a host folder, attributes as DOSBox gives them there
    (none but the directory bit can be set from the host)."""
    listed = []
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        for name in subdirectories:
            listed.append(prefix + name + "/")
        for name in files:
            if prefix or name not in ignored:
                listed.append(prefix + name)
    return sorted(listed)


# ---- the batch file -------------------------------------------------------


def state_commands(drives, start, output):
    """Writes the current drive's current directory, then every image
    drive's, to output; ends with start current again."""
    commands = [f"cd >> {output}"]
    for drive in drives:
        commands += [f"{drive}:", f"cd >> {output}"]
    commands.append(f"{start}:")
    return commands


def batch_file(scenario):
    images = sorted(drive for drive in scenario.disks if is_image(drive))
    lines = ["@echo off"] + scenario.before + [f"{scenario.start}:"]
    for number, run in enumerate(scenario.runs, 1):
        c = HARNESS_DRIVE + ":\\"
        lines += run.setup
        lines += state_commands(images, scenario.start, f"{c}BEFORE{number}.TXT")
        lines.append(f"{scenario.program} {run.tail} < {c}IN{number}.TXT > {c}OUT{number}.TXT")
        # An IF line with a redirection makes its file even when false:
        # append, and read the status back from the lines that were written.
        status = f"{c}RC{number}.TXT"
        lines += [
            f"if errorlevel 2 echo 2 >> {status}",
            f"if errorlevel 1 echo 1 >> {status}",
            f"if not errorlevel 1 echo 0 >> {status}",
        ]
        lines += state_commands(images, scenario.start, f"{c}AFTER{number}.TXT")
    return "\r\n".join(lines) + "\r\n"


def harness_files(scenario):
    names = {"PRUNALL.COM", "RUN.BAT", "DOSBOX.CONF"}
    for number in range(1, len(scenario.runs) + 1):
        names |= {f"{kind}{number}.TXT" for kind in ("IN", "OUT", "RC", "BEFORE", "AFTER")}
    return names


def configuration(scenario, work):
    lines = [
        "[sdl]",
        "output=surface",
        "priority=normal,normal",
        "[dosbox]",
        "memsize=16",
        "[cpu]",
        "core=normal",
        "cycles=max",
        "[mixer]",
        "nosound=true",
        "[speaker]",
        "pcspeaker=false",
        "tandy=off",
        "[dos]",
        "keyboardlayout=none",
        "[autoexec]",
    ]
    for drive in sorted(scenario.disks):
        if is_image(drive):
            lines.append(f'imgmount {drive.lower()} "{os.path.join(work, drive + ".IMG")}" -t floppy')
        else:
            lines.append(f'mount {drive.lower()} "{os.path.join(work, drive)}"')
    for drive, path in sorted(scenario.mounted.items()):
        lines.append(f'mount {drive.lower()} "{path}"')
    # The batch file is called, not inlined: the autoexec holds only about 4 KB.
    lines += [f"{HARNESS_DRIVE.lower()}:", "call RUN.BAT", "exit"]
    return "\n".join(lines) + "\n"


# ---- running and checking -------------------------------------------------


def current_state(scenario, text):
    """What state_commands wrote: the current drive, and the current
    directory of each image drive, by drive letter."""
    lines = text.split("\r\n")
    state = {"current drive": lines[0][:1]}
    for drive, line in zip(sorted(d for d in scenario.disks if is_image(d)), lines[1:]):
        state[drive] = line
    return state


def read_dos_text(path):
    with open(path, "rb") as stream:
        return stream.read().decode("latin-1")


def exit_status(text):
    """The status from the lines that the batch file's IF lines wrote."""
    seen = set(text.split())
    if seen == {"0"}:
        return 0
    if seen == {"1"}:
        return 1
    if seen == {"1", "2"}:
        return "2 or more"
    return f"unreadable ({text!r})"


def show(text):
    return "\n".join(repr(line) for line in text.splitlines(keepends=True))


def prepare(scenario, work, program):
    harness = os.path.join(work, HARNESS_DRIVE)
    os.mkdir(harness)
    for drive, entries in scenario.disks.items():
        if is_image(drive):
            make_image(os.path.join(work, drive + ".IMG"), entries, scenario.label.get(drive), work)
        else:
            if drive != HARNESS_DRIVE:
                os.mkdir(os.path.join(work, drive))
            make_folder(os.path.join(work, drive), entries)
    if HARNESS_DRIVE not in scenario.disks:
        scenario.disks[HARNESS_DRIVE] = []
    if program:
        shutil.copy(program, os.path.join(harness, "PRUNALL.COM"))
    for number, run in enumerate(scenario.runs, 1):
        with open(os.path.join(harness, f"IN{number}.TXT"), "wb") as stream:
            stream.write(run.answers.encode("latin-1"))
    with open(os.path.join(harness, "RUN.BAT"), "wb") as stream:
        stream.write(batch_file(scenario).encode("latin-1"))
    conf = os.path.join(harness, "DOSBOX.CONF")
    with open(conf, "w") as stream:
        stream.write(configuration(scenario, work))
    return conf


def listing(scenario, drive, work):
    if is_image(drive):
        return image_listing(os.path.join(work, drive + ".IMG"))
    ignored = harness_files(scenario) if drive == HARNESS_DRIVE else ()
    return folder_listing(os.path.join(work, drive), ignored)


def check_disks_made(scenario, work):
    """The fixture itself: every disk holds what the scenario asked for."""
    for drive, entries in scenario.disks.items():
        expected = sorted(entry.listed() if is_image(drive) else entry.listed().split(" ")[0] for entry in entries)
        actual = listing(scenario, drive, work)
        if actual != expected:
            raise Failure(f"{drive}: was not made as asked:\n  asked {expected}\n  made  {actual}")


def run_dosbox(conf, work):
    # DOSBox ignores SIGTERM while busy in some DOS calls: hence -k.
    command = ["timeout", "-k", "3", str(DOSBOX_TIME_LIMIT), "dosbox", "-conf", conf, "-noconsole", "-exit"]
    # DOSBox writes its own settings file under HOME: each run has its own,
    # so that runs side by side share no file.
    environment = tool_environment() | {"HOME": work}
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=environment, cwd=work)
    if result.returncode != 0:
        raise Failure(f"DOSBox did not finish (status {result.returncode}):\n{result.stdout.decode(errors='replace')}")


def check(scenario, work):
    problems = []
    harness = os.path.join(work, HARNESS_DRIVE)
    for number, run in enumerate(scenario.runs, 1):
        where = f"run {number} (prunall {run.tail!r})"
        try:
            transcript = read_dos_text(os.path.join(harness, f"OUT{number}.TXT"))
            status = exit_status(read_dos_text(os.path.join(harness, f"RC{number}.TXT")))
            before = read_dos_text(os.path.join(harness, f"BEFORE{number}.TXT"))
            after = read_dos_text(os.path.join(harness, f"AFTER{number}.TXT"))
        except FileNotFoundError as missing:
            problems.append(f"{where}: did not run to its end ({missing.filename} missing)")
            continue
        expected = run.transcript.replace("\n", "\r\n")
        if transcript != expected:
            problems.append(f"{where}: transcript differs\n--- expected\n{show(expected)}\n--- actual\n{show(transcript)}")
        if status != run.status:
            problems.append(f"{where}: exit status {status}, expected {run.status}")
        if after != before:
            problems.append(f"{where}: current drive or directories changed\n  before {before!r}\n  after  {after!r}")
        state = current_state(scenario, before)
        expected_state = {"current drive": scenario.start} | scenario.current
        for key, value in expected_state.items():
            if state.get(key) != value:
                problems.append(f"{where}: {key} was {state.get(key)!r} before the run, expected {value!r}")
    for drive, entries in scenario.disks.items():
        kept = set(scenario.remaining.get(drive, []))
        unknown = kept - {entry.path for entry in entries}
        if unknown:
            problems.append(f"{drive}: the scenario keeps entries it never made: {sorted(unknown)}")
        expected = sorted(
            entry.listed() if is_image(drive) else entry.listed().split(" ")[0] for entry in entries if entry.path in kept
        )
        actual = listing(scenario, drive, work)
        if actual != expected:
            problems.append(f"{drive}: left on the disk\n  expected {expected}\n  actual   {actual}")
        if is_image(drive):
            label = scenario.label.get(drive)
            expected_label = f"Volume label is {label}" if label else "Volume has no label"
            actual_label = image_label(os.path.join(work, drive + ".IMG"))
            if actual_label != expected_label:
                problems.append(f"{drive}: label {actual_label!r}, expected {expected_label!r}")
    if problems:
        raise Failure("\n".join(problems))


def run_scenario(scenario, program):
    work = tempfile.mkdtemp(prefix=f"prunall-dos-{scenario.name}-")
    try:
        conf = prepare(scenario, work, program)
        check_disks_made(scenario, work)
        run_dosbox(conf, work)
        check(scenario, work)
    except Failure as failure:
        print(f"scenario {scenario.name} failed (files kept in {work}):\n{failure}", file=sys.stderr)
        return 1
    shutil.rmtree(work)
    print(f"scenario {scenario.name}: {len(scenario.runs)} run(s) passed")
    return 0
