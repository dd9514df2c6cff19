#!/usr/bin/env python3
"""The Wine scenarios of prunall.exe.

    scenarios.py --list                                   the scenario names, one a line
    scenarios.py --program prunall.exe [--template DIR] NAME   runs one scenario
    scenarios.py --make-template DIR | --remove-template DIR   the prefix the scenarios copy
                                           (removing it also ends what killed scenarios left)

Every transcript is built from the texts of tests/dos/expected.py, the same
builders the DOSBox scenarios use: for the same tree and the same answers the
two programs write the same bytes. "\\n" stands for the CR LF that the program
must write. Where the Windows program differs on purpose, a builder below
says why.

Wine lists a folder sorted by name, without regard to case, whatever order
the host's directory has; the trees are laid out so that the order of the
questions follows from that.
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dos"))

from expected import (  # noqa: E402
    aborted,
    attributes_not_changed,
    banner,
    confirm,
    deleting,
    directory_not_deleted,
    done,
    drive_unreadable,
    echo,
    file_not_deleted,
    help_screen,
    not_a_directory,
    not_complete,
    only_a_or_b,
    read_only,
    read_only_file,
    confirm_read_only,
    scanned,
    scanned_nothing,
    scanning,
    statistics,
    successful,
)
from wine import (  # noqa: E402
    REASON_UNLESS_DONE,
    Run,
    Scenario,
    Step,
    expected_screen,
    file,
    folder,
    link,
    make_template,
    remove_template,
    run_scenario,
)


def refused(message):
    return banner() + message


def asked(files, directories, size, answer):
    return banner() + scanned(files, directories, size) + echo(answer)


def deleted(files, directories, size, directory):
    return asked(files, directories, size, "Y") + deleting(directory) + successful(directory)


def on_console_read_only(path, answer):
    """The read-only question on a console: the console shows the line as
    it is typed, and Enter moves to the next line before the program ends
    the line itself (a pipe shows neither)."""
    return read_only_file(path) + confirm_read_only() + answer + "\n" + "\n"


def any_statistics(answer):
    """The scan's figures may be any (how a link is counted is the
    platform's choice); everything around them is fixed."""
    figures = re.escape(statistics(0, 0, 0)).replace("0", r"\d+")
    return re.escape(banner() + scanning() + done()) + figures + re.escape(confirm() + echo(answer))


def one_stop_or_success(argument, below):
    """A transcript that deletes and then either succeeds or stops at one
    entry of the tree (a folder or a file that could not be deleted, or a
    read-only file whose attribute could not be cleared after yes) and says
    it is not complete. below: the directory form of the argument."""
    stops = (directory_not_deleted("PATH"), file_not_deleted("PATH"), read_only("PATH") + attributes_not_changed())
    stop = "(" + "|".join(
        re.escape(piece).replace("PATH", rf"(?P<path{number}>[^\"]*)") for number, piece in enumerate(stops)
    ) + ")"
    pattern = re.compile(
        any_statistics("Y")
        + re.escape(deleting(below))
        + "(" + re.escape(successful(below)) + "|" + stop + re.escape(not_complete(argument)) + ")",
        re.S,
    )

    def check(text):
        found = pattern.fullmatch(text)
        if not found:
            return "is neither a success nor one stop inside the tree"
        path = found.group("path0") or found.group("path1") or found.group("path2")
        if path is not None and not (path == below or path.lower().startswith(below.lower() + "\\")):
            return f"stops at {path!r}, which is not in the tree"
        return None

    return check


def stops_at(argument, stop):
    """A transcript of any figures that deletes and stops with the message
    stop; argument: the directory form of the argument."""
    pattern = re.compile(any_statistics("Y") + re.escape(deleting(argument) + stop + not_complete(argument)), re.S)

    def check(text):
        return None if pattern.fullmatch(text) else f"does not stop with {stop!r}"

    return check


def up_to_question(files, directories, size):
    """A screen that shows the run up to the question, whatever follows."""
    expected = expected_screen(banner() + scanned(files, directories, size))

    def check(screen):
        return None if screen.startswith(expected) else "does not show the figures and the question"

    return check


def shows_on_console(text):
    """A screen that holds text, whatever comes before and after it."""

    def check(screen):
        return None if text in screen else f"does not show {text!r}:\n{screen}"

    return check


def file_holds(letter, name, text):
    """After the run: the file name of drive letter holds text (UTF-8)."""

    def check(folders):
        with open(os.path.join(folders[letter], name), "rb") as stream:
            held = stream.read()
        return None if text.encode("utf-8") in held else f"{letter}:\\{name} does not hold {text!r}: {held!r}"

    return check


def not_one(status):
    return status != 1


def zero_or_one(status):
    return status in (0, 1)


# A tree below D:\TREE and, around it, what must not be touched.
TREE = [
    folder("KEEP"),
    file("KEEP/KEEP.TXT", 7),
    folder("TREE"),
    file("TREE/A.TXT", 100),
    folder("TREE/EMPTY"),
    file("TREE/B.TXT", 200),
    folder("TREE/SUB"),
    file("TREE/SUB/C.TXT", 10),
    folder("TREE/SUB/DEEP"),
    file("TREE/SUB/DEEP/D.TXT", 0),
    folder("TREE2"),
    file("ROOT.TXT", 3),
]
ALL_OF_TREE = [entry.path for entry in TREE]
AROUND_TREE = ["KEEP", "KEEP/KEEP.TXT", "ROOT.TXT"]

# Names of 50 characters, seven levels: the deepest file's path has more
# than 360 characters, past the 260 of the old Windows limit.
LONG = "L" + "o" * 48 + "g"
LONG_TREE = [folder("TREE")] + [folder("TREE" + ("/" + LONG) * level) for level in range(1, 8)]
LONG_TREE += [file("TREE" + ("/" + LONG) * 7 + "/" + LONG + ".txt", 5), file("TREE" + ("/" + LONG) * 3 + "/x.txt", 1)]
DEEPEST = "D:\\TREE" + ("\\" + LONG) * 7

# Past Wine's reach: 25 folders of 200-character names, a file in each.
# Wine builds a Unix path of each name it opens and ends it at 4,096 bytes,
# which this chain passes about the twentieth folder, wherever the drive's
# folder is.
CHAIN_NAME = "x" * 198
CHAIN = ["TREE"]
for level in range(25):
    CHAIN.append(CHAIN[-1] + "/" + f"{level:02d}" + CHAIN_NAME)
CHAIN_TREE = [folder(path) for path in CHAIN] + [file(path + "/F.TXT", 1) for path in CHAIN[1:]]

# Names in several scripts, one beyond the 16 bits of one UTF-16 unit.
UNICODE_DIR = "Ünïcödé"
UNICODE_TREE = [
    folder(UNICODE_DIR),
    file(UNICODE_DIR + "/naïve.txt", 1),
    file(UNICODE_DIR + "/日本語.txt", 2),
    folder(UNICODE_DIR + "/Ελληνικά"),
    file(UNICODE_DIR + "/Ελληνικά/ß.txt", 3, "R"),
    file(UNICODE_DIR + "/😀.txt", 4),
    folder("Ελλάδα"),
    file("Ελλάδα/αβγ.txt", 5),
    folder("Москва"),
    file("Москва/я.txt", 6),
]

# Where the links of the trees point: a file, an empty folder and a folder
# with entries, none of it on a drive the program is given.
OUTSIDE = [
    file("file.txt", 9),
    file("ro.txt", 4, "R"),
    folder("empty"),
    folder("full"),
    file("full/f.txt", 5),
    folder("full/sub"),
    file("full/sub/g.txt", 3),
]
LINKS = [
    folder("TOFILE"),
    link("TOFILE/link", "file.txt"),
    folder("TOEMPTY"),
    link("TOEMPTY/link", "empty"),
    folder("TOFULL"),
    link("TOFULL/link", "full"),
    folder("DANGLING"),
    link("DANGLING/link", "nothing"),
    # Listed with its target's read-only bit: the question comes, and the
    # bit must stay.
    folder("TORO"),
    link("TORO/link", "ro.txt"),
    # The target itself a link.
    link("TOTREE", "full"),
    # A link two levels down, after a file of its folder.
    folder("NESTED"),
    folder("NESTED/A"),
    file("NESTED/A/A.TXT", 1),
    folder("NESTED/A/B"),
    link("NESTED/A/B/LINK", "full"),
    folder("NESTED/Z"),
    file("NESTED/Z/Z.TXT", 2),
]


def fill_a(folders):
    """A: holds a file and a folder with a file in it. (A run that removed
    A:'s folder, or left some of it, has failed already; what it needs is
    made again for the next one.)"""
    root = folders["A"]
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "F1.TXT"), "wb") as stream:
        stream.write(b"x" * 5)
    os.makedirs(os.path.join(root, "D1"), exist_ok=True)
    with open(os.path.join(root, "D1", "F2.TXT"), "wb") as stream:
        stream.write(b"x" * 20)


def swap_for_link(folders):
    """While the program waits at its question: TREE\\SUB goes elsewhere
    and a link to the outside folder with entries takes its place."""
    tree = os.path.join(folders["D"], "TREE")
    aside = os.path.join(os.path.dirname(folders["outside"]), "aside")
    os.mkdir(aside)
    shutil.move(os.path.join(tree, "SUB"), os.path.join(aside, "SUB"))
    os.symlink(os.path.join(folders["outside"], "full"), os.path.join(tree, "SUB"))


def counted_tree(folders):
    """Where another program renames D:\\TREE to at the question."""
    return os.path.join(os.path.dirname(folders["outside"]), "aside", "TREE")


def tree_moved_away(folders):
    os.makedirs(os.path.dirname(counted_tree(folders)))
    os.rename(os.path.join(folders["D"], "TREE"), counted_tree(folders))


def tree_replaced_by_folder(folders):
    tree_moved_away(folders)
    os.mkdir(os.path.join(folders["D"], "TREE"))
    with open(os.path.join(folders["D"], "TREE", "NEW.TXT"), "wb") as stream:
        stream.write(b"new")


def tree_replaced_by_link(folders):
    tree_moved_away(folders)
    os.symlink(os.path.join(folders["outside"], "full"), os.path.join(folders["D"], "TREE"))


def counted_tree_holds(paths, put_in):
    """After the run: the tree renamed away holds exactly paths, and what
    was put in its place is there: "link", a file of that name in the new
    folder, or None for nothing."""

    def check(folders):
        root = counted_tree(folders)
        found = sorted(
            os.path.relpath(os.path.join(top, name), root).replace(os.sep, "/")
            for top, directories, files in os.walk(root)
            for name in directories + files
        )
        if found != sorted(paths):
            return f"the tree renamed away holds {found}, not {sorted(paths)}"
        tree = os.path.join(folders["D"], "TREE")
        there = {
            None: not os.path.lexists(tree),
            "link": os.path.islink(tree),
        }.get(put_in, os.path.isfile(os.path.join(tree, str(put_in))))
        return None if there else f"what was put in D:\\TREE's place ({put_in}) is not as it was"

    return check


def pull_a(folders):
    """While the program waits at its question: the disk leaves A:, its
    files with it."""
    os.rename(folders["A"], folders["A"] + "-pulled")


def other_disk_in_a(folders):
    """While the program waits at its question: the counted disk leaves A:
    and another one that looks the same is put in."""
    os.rename(folders["A"], folders["A"] + "-counted")
    fill_a(folders)


def link_read_only(folders):
    """A second name, in the tree, of the read-only file outside it."""
    os.link(os.path.join(folders["outside"], "ro.txt"), os.path.join(folders["D"], "HL", "RO.TXT"))


def floppy_swapped(name, root):
    """Another disk put in A: at the question, however like the counted one,
    is never touched: the counted disk's root, given as root."""
    return Scenario(
        name,
        drives={"A": [file("F1.TXT", 5), folder("D1"), file("D1/F2.TXT", 20)]},
        runs=[
            Run(
                [root],
                b"",
                asked(2, 1, 25, "Y") + deleting(root) + not_complete(root),
                0,
                console=[Step(confirm(), b"y", other_disk_in_a)],
                errors=True,
            )
        ],
        remaining={"A": ["F1.TXT", "D1", "D1/F2.TXT"]},
    )


SCENARIOS = [
    Scenario(
        "help_screen",
        drives={"D": TREE},
        runs=[Run([], b"", help_screen(), 0)],
        remaining={"D": ALL_OF_TREE},
    ),
    Scenario(
        "refusals",
        # D: exists, so "dd" names a drive and fails on its colon; Q: and
        # X: do not exist.
        drives={"D": TREE},
        runs=[
            Run(["Q:\\DATA"], b"y", refused(drive_unreadable("Q")), 0),
            Run(["Q:"], b"y", refused(drive_unreadable("Q")), 0),
            # A colon after any first character names a drive, as on DOS,
            # and an empty argument names none.
            Run(["1:\\X"], b"y", refused(drive_unreadable("1")), 0),
            Run([""], b"y", refused(drive_unreadable("\0")), 0),
            # A word without a drive is a path, as cmd's own commands read
            # it (PRUNALL.COM takes its first letter for a drive): relative
            # to the current directory, or to the current drive's root.
            Run(["xyz"], b"y", refused(not_a_directory("xyz")), 0, errors=True),
            Run(["\\TREE"], b"y", refused(not_a_directory("\\TREE")), 0, errors=True),
            # The roots of drives other than A: and B:, the prefix's own
            # C: and the host's root Z: among them.
            Run(["C:\\"], b"y", refused(only_a_or_b()), 0),
            Run(["D:\\"], b"y", refused(only_a_or_b()), 0),
            Run(["D:"], b"y", refused(only_a_or_b()), 0),
            Run(["Z:\\"], b"y", refused(only_a_or_b()), 0),
            # "dd" is a folder of the current directory, not the drive D:.
            Run(["dd"], b"y", refused(not_a_directory("dd")), 0, errors=True),
            Run(["D:\\NOSUCH"], b"y", refused(not_a_directory("D:\\NOSUCH")), 0, errors=True),
            Run(["D:\\ROOT.TXT"], b"y", refused(not_a_directory("D:\\ROOT.TXT")), 0, errors=True),
        ],
        remaining={"D": ALL_OF_TREE},
    ),
    Scenario(
        "decline",
        drives={"D": TREE},
        runs=[
            Run(["D:\\TREE"], b"n", asked(4, 4, 310, "N") + aborted("D:\\TREE"), 0),
            # Keys other than y, Y, n and N have no effect; the echo is the
            # capital letter.
            Run(["D:\\TREE"], b"x\r\n q N", asked(4, 4, 310, "N") + aborted("D:\\TREE"), 0),
            # The end of input is no.
            Run(["D:\\TREE"], b"", asked(4, 4, 310, "N") + aborted("D:\\TREE"), 0),
        ],
        remaining={"D": ALL_OF_TREE},
    ),
    Scenario(
        "delete_nested",
        drives={"D": TREE},
        runs=[
            Run(["D:\\TREE"], b"y", deleted(4, 4, 310, "D:\\TREE"), 1),
            # Names match without regard to case; the messages show the
            # argument as typed.
            Run(["d:\\tree2"], b"Y", deleted(0, 1, 0, "d:\\tree2"), 1),
        ],
        remaining={"D": AROUND_TREE},
    ),
    Scenario(
        "command_tail",
        # The tail exactly as typed, through a batch file.
        drives={"D": [folder("T 1"), file("T 1/F.TXT", 1), folder("T2"), folder("T3")]},
        runs=[
            # A quoted word keeps its blank; the rest of the tail is ignored.
            Run('"D:\\T 1" D:\\T2', b"y", deleted(1, 1, 1, "D:\\T 1"), 1),
            # Tabs separate words as blanks do; quotes inside a word go.
            Run('\tD:\\T"2"\tD:\\T3', b"y", deleted(0, 1, 0, "D:\\T2"), 1),
        ],
        remaining={"D": ["T3"]},
    ),
    Scenario(
        "read_only_answers",
        drives={
            "D": [
                folder("YES"),
                file("YES/R1.TXT", 1, "R"),
                file("YES/R2.TXT", 2, "R"),
                folder("NO"),
                file("NO/N1.TXT", 1, "R"),
                folder("END"),
                file("END/F1.TXT", 1, "R"),
                folder("WORD"),
                file("WORD/W1.TXT", 1, "R"),
                file("WORD/W2.TXT", 1, "R"),
            ]
        },
        runs=[
            # y and Y, lines ended by CR LF or by LF alone: each file loses
            # its read-only bit and goes.
            Run(
                ["D:\\YES"],
                b"y" + b"y\r\nY\n",
                asked(2, 1, 3, "Y")
                + deleting("D:\\YES")
                + read_only("D:\\YES\\R1.TXT")
                + read_only("D:\\YES\\R2.TXT")
                + successful("D:\\YES"),
                1,
            ),
            # No stops the whole walk.
            Run(
                ["D:\\NO"],
                b"y" + b"n\r\n",
                asked(1, 1, 1, "Y") + deleting("D:\\NO") + read_only("D:\\NO\\N1.TXT") + not_complete("D:\\NO"),
                0,
            ),
            # The end of input is no.
            Run(
                ["D:\\END"],
                b"y",
                asked(1, 1, 1, "Y") + deleting("D:\\END") + read_only("D:\\END\\F1.TXT") + not_complete("D:\\END"),
                0,
            ),
            # "yes": y answers, e goes with it, s answers the next question.
            Run(
                ["D:\\WORD"],
                b"y" + b"yes\r\n",
                asked(2, 1, 2, "Y")
                + deleting("D:\\WORD")
                + read_only("D:\\WORD\\W1.TXT")
                + read_only("D:\\WORD\\W2.TXT")
                + not_complete("D:\\WORD"),
                0,
            ),
        ],
        remaining={"D": ["NO", "NO/N1.TXT", "END", "END/F1.TXT", "WORD", "WORD/W2.TXT"]},
    ),
    Scenario(
        "hidden_and_system",
        # Counted and deleted like other files, as rd /s does; the DOS
        # program leaves them (and so every folder above them).
        drives={
            "D": [
                folder("TREE"),
                file("TREE/.dotted", 1),
                file("TREE/HID.TXT", 2, "H"),
                file("TREE/SYS.TXT", 4, "S"),
                file("TREE/desktop.ini", 8, "HS"),
                file("TREE/Thumbs.db", 16, "HS"),
                folder("TREE/HIDDIR", "H"),
                file("TREE/HIDDIR/X.TXT", 32),
                folder("TREE/SYSDIR", "HS"),
                file("TREE/SYSDIR/Y.TXT", 64, "R"),
                file("KEEP.TXT", 1, "HS"),
            ]
        },
        runs=[
            Run(
                ["D:\\TREE"],
                b"y" + b"y\r\n",
                asked(7, 3, 127, "Y")
                + deleting("D:\\TREE")
                + read_only("D:\\TREE\\SYSDIR\\Y.TXT")
                + successful("D:\\TREE"),
                1,
            )
        ],
        remaining={"D": ["KEEP.TXT"]},
    ),
    Scenario(
        "directory_attributes",
        # A folder's own read-only, hidden or system bit does not stop the
        # walk: every folder is walked and removed as a folder.
        drives={
            "D": [
                folder("TREE"),
                folder("TREE/RODIR", "R"),
                file("TREE/RODIR/IN.TXT", 9),
                folder("TREE/RODIR/INNER", "R"),
                folder("TREE/SYSDIR", "HS"),
                file("TREE/SYSDIR/S.TXT", 1),
                folder("RO", "R"),
                file("RO/F.TXT", 2),
            ]
        },
        runs=[
            Run(["D:\\TREE"], b"y", deleted(2, 4, 10, "D:\\TREE"), 1),
            # The target itself read-only.
            Run(["D:\\RO"], b"y", deleted(1, 1, 2, "D:\\RO"), 1),
        ],
        remaining={"D": []},
        needs_root=True,
    ),
    Scenario(
        "hard_linked_read_only",
        # The read-only bit belongs to the file, not to the name: after yes
        # the tree's name goes, and the name outside stays read-only.
        drives={"D": [folder("HL")]},
        outside=OUTSIDE,
        runs=[
            Run(
                ["D:\\HL"],
                b"y" + b"y\n",
                asked(1, 1, 4, "Y") + deleting("D:\\HL") + read_only("D:\\HL\\RO.TXT") + successful("D:\\HL"),
                1,
                before=link_read_only,
            )
        ],
        remaining={"D": []},
    ),
    Scenario(
        "roots_a_and_b",
        drives={
            "A": [file("F1.TXT", 5), folder("D1"), file("D1/F2.TXT", 20), folder("D1/D2"), file("R.TXT", 1, "R")],
            "B": [file("F.TXT", 1)],
        },
        runs=[
            # The root is emptied, not removed, and not counted.
            Run(
                ["A:\\"],
                b"y" + b"y\r\n",
                asked(3, 2, 26, "Y") + deleting("A:\\") + read_only("A:\\R.TXT") + successful("A:\\"),
                1,
            ),
            # An empty root: nothing found, status 1.
            Run(["A:"], b"y", banner() + scanned_nothing(), 1),
            Run(["b:"], b"y", deleted(1, 0, 1, "b:\\"), 1),
        ],
        remaining={"A": [], "B": []},
    ),
    Scenario(
        "floppy_pulled",
        # A disk pulled at the question is no empty disk: the deletion
        # stops, and says why.
        drives={"A": [file("F1.TXT", 5), folder("D1"), file("D1/F2.TXT", 20)]},
        runs=[
            Run(
                ["A:\\"],
                b"",
                asked(2, 1, 25, "Y") + deleting("A:\\") + not_complete("A:\\"),
                0,
                console=[Step(confirm(), b"y", pull_a)],
                errors=True,
            )
        ],
        remaining={"A": None},
    ),
    floppy_swapped("floppy_swapped", "A:\\"),
    # The same with the root spelled as a folder of it: the check that the
    # drive still holds the counted disk is the root's, however spelled.
    floppy_swapped("floppy_swapped_spelled_otherwise", "A:\\D1\\.."),
    Scenario(
        "root_spellings",
        # Every spelling of A:'s root is that root: emptied, not counted, and
        # kept, a success; before each run A: gets a file and a folder.
        drives={"A": [], "D": [folder("KEEP")]},
        runs=[
            Run([spelling], b"y", deleted(2, 1, 25, spelling), 1, before=fill_a, emptied="A")
            for spelling in ("A:\\\\", "A:\\.", "A:\\.\\", "A:\\D1\\..")
        ]
        + [
            # A:'s current directory is D1 (cmd keeps it for A: while C: is
            # current): "A:.." is the root.
            Run("A:..", b"y", deleted(2, 1, 25, "A:.."), 1, setup=["cd /d A:\\D1", "C:"], before=fill_a,
                emptied="A"),
        ]
        + [
            # From A:\D1, which the process works in and Windows keeps open,
            # ".." is the root as "A:\" is: D1 cannot go, and the run says so.
            Run(spelling, b"y", asked(2, 1, 25, "Y") + deleting(spelling) + directory_not_deleted(d1)
                + not_complete(spelling), 0, setup=["cd /d A:\\D1"], before=fill_a, errors=True)
            for spelling, d1 in (("A:\\", "A:\\D1"), ("..", "..\\D1"))
        ]
        + [
            # Spelled without its drive, or as A:'s current directory, it is
            # the root all the same.
            Run(".", b"y", deleted(2, 1, 25, "."), 1, setup=["cd /d A:\\"], before=fill_a, emptied="A"),
            Run("\\", b"y", deleted(2, 1, 25, "\\"), 1, setup=["cd /d A:\\"], before=fill_a, emptied="A"),
            Run(["\\\\?\\A:\\"], b"y", deleted(2, 1, 25, "\\\\?\\A:\\"), 1, before=fill_a, emptied="A"),
            Run(["A:."], b"y", deleted(2, 1, 25, "A:."), 1, before=fill_a, emptied="A"),
        ]
        + [
            # Another drive's root with a dot is refused as its root.
            Run(["D:\\."], b"y", refused(only_a_or_b()), 0),
            Run(["D:\\KEEP\\.."], b"y", refused(only_a_or_b()), 0),
        ],
        remaining={"D": ["KEEP"]},
    ),
    Scenario(
        "working_directory",
        # Windows holds the working directory open: the target that is it,
        # or holds it, is refused before anything is counted.
        drives={"D": TREE},
        runs=[
            Run("D:\\TREE", b"y", refused(not_a_directory("D:\\TREE")), 0, setup=["cd /d D:\\TREE\\SUB"],
                errors=True),
            Run(".", b"y", refused(not_a_directory(".")), 0, setup=["cd /d D:\\TREE"], errors=True),
            Run("D:\\TREE\\SUB\\DEEP", b"y", deleted(1, 1, 0, "D:\\TREE\\SUB\\DEEP"), 1,
                setup=["cd /d D:\\TREE\\SUB"]),
        ],
        remaining={"D": [path for path in ALL_OF_TREE if "DEEP" not in path]},
    ),
    Scenario(
        "drive_relative",
        # D:SUB names SUB in D:'s current directory, which cmd sets as
        # Windows keeps it (in the environment's "=D:" entry); C: is current.
        drives={"D": [folder("CUR"), file("CUR/K.TXT", 1), folder("CUR/SUB"), file("CUR/SUB/F.TXT", 6)]},
        runs=[
            Run("D:SUB", b"y", deleted(1, 1, 6, "D:SUB"), 1, setup=["cd /d D:\\CUR", "C:"]),
            Run("D:SUB", b"y", refused(not_a_directory("D:SUB")), 0, setup=["cd /d D:\\CUR", "C:"], errors=True),
            # Without a current directory set, D:'s is its root. After the
            # first run, CUR holds K.TXT alone.
            Run("D:CUR", b"n", asked(1, 1, 1, "N") + aborted("D:CUR"), 0),
        ],
        remaining={"D": ["CUR", "CUR/K.TXT"]},
    ),
    Scenario(
        "host_relative",
        # A word without a drive: relative to the current directory, or,
        # after a backslash, to the current drive's root.
        drives={"D": TREE},
        runs=[
            Run("TREE", b"y", deleted(4, 4, 310, "TREE"), 1, setup=["cd /d D:\\"]),
            Run("\\TREE2", b"y", deleted(0, 1, 0, "\\TREE2"), 1, setup=["cd /d D:\\KEEP"]),
        ],
        remaining={"D": AROUND_TREE},
    ),
    Scenario(
        "long_paths",
        drives={"D": LONG_TREE},
        runs=[Run(["D:\\TREE"], b"y", deleted(2, 8, 6, "D:\\TREE"), 1)],
        remaining={"D": []},
    ),
    Scenario(
        "long_path_read_only",
        # The question names a file deeper than 260 characters.
        drives={"D": LONG_TREE[:-2] + [file("TREE" + ("/" + LONG) * 7 + "/R.TXT", 1, "R")]},
        runs=[
            Run(
                ["D:\\TREE"],
                b"y" + b"n\n",
                asked(1, 8, 1, "Y") + deleting("D:\\TREE") + read_only(DEEPEST + "\\R.TXT") + not_complete("D:\\TREE"),
                0,
            )
        ],
        remaining={"D": [entry.path for entry in LONG_TREE[:-2]] + ["TREE" + ("/" + LONG) * 7 + "/R.TXT"]},
    ),
    Scenario(
        "beyond_wine",
        # The count cannot see what lies past Wine's Unix paths: there is no
        # question about the part it saw, and nothing is deleted.
        drives={"D": CHAIN_TREE},
        runs=[Run(["D:\\TREE"], b"y", banner() + scanning() + done(), 0, errors=True)],
        remaining={"D": [entry.path for entry in CHAIN_TREE]},
    ),
    Scenario(
        "bind_mount",
        # A folder of the same file system mounted in the tree looks like a
        # plain folder under Wine; the mount table tells, and it is never
        # entered: what it shows, outside the tree, stays.
        drives={"D": [folder("TREE"), file("TREE/A.TXT", 10), folder("TREE/M")]},
        outside=[folder("data"), file("data/keep.txt", 4)],
        bind_mounts=[("D", "TREE/M", "data")],
        needs_root=True,
        runs=[
            Run(["D:\\TREE"], b"y", asked(1, 2, 10, "Y") + deleting("D:\\TREE")
                + directory_not_deleted("D:\\TREE\\M") + not_complete("D:\\TREE"), 0, errors=True),
        ],
        remaining={"D": ["TREE", "TREE/M"]},
    ),
    Scenario(
        "names_in_other_letters",
        # Two files whose names differ only in their letters are two
        # entries: once "A" is gone its name finds "a", which is no sign
        # that "A" is still there.
        drives={"D": [folder("TREE"), file("TREE/A", 3), file("TREE/a", 4)]},
        runs=[Run(["D:\\TREE"], b"y", deleted(2, 1, 7, "D:\\TREE"), 1)],
        remaining={"D": []},
    ),
    Scenario(
        "names_windows_cannot_spell",
        # A trailing dot or blank is dropped from a Win32 path, yet a Unix
        # folder or file may end with one, and Wine lists it so: the tree's
        # walk opens each entry from its folder's handle, by the listed
        # name, and counts and deletes it like any other.
        drives={
            "D": [
                folder("TREE"),
                file("TREE/A.TXT", 1),
                folder("TREE/dir."),
                file("TREE/dir./X.TXT", 2),
                folder("TREE/dir./deep."),
                file("TREE/dir./deep./Z.TXT", 4),
                folder("TREE/sp "),
                file("TREE/sp /Y.TXT", 8),
                file("TREE/f.", 16),
                file("TREE/g ", 32),
                file("TREE/h. .", 64, "R"),
                # The same names without their end, beside them: never
                # taken for them (the folder is not entered, see below).
                folder("KEEP"),
                folder("KEEP/dir"),
                file("KEEP/dir/K.TXT", 1),
                folder("KEEP/dir."),
                file("KEEP/dir./L.TXT", 1),
                file("KEEP/f", 1),
                file("KEEP/f.", 1),
                # A link whose name differs from its target's beside it in
                # the tail alone has its target's final path: it is never
                # deleted through. Nor is one with a tail that leads out.
                folder("LINKED"),
                file("LINKED/f..", 3),
                link("LINKED/f.", "../drive_D/LINKED/f.."),
                folder("OUT"),
                link("OUT/k.", "file.txt"),
                # Inside a path Wine takes one dot from a name: T\f, a link
                # to T.\f beside the tree, would pass for itself.
                folder("SHADOW"),
                folder("SHADOW/T"),
                link("SHADOW/T/f", "../drive_D/SHADOW/T./f"),
                folder("SHADOW/T."),
                file("SHADOW/T./f", 2),
            ]
        },
        outside=OUTSIDE,
        runs=[
            Run(
                ["D:\\TREE"],
                b"y" + b"y\n",
                asked(7, 4, 127, "Y")
                + deleting("D:\\TREE")
                + read_only("D:\\TREE\\h. .")
                + successful("D:\\TREE"),
                1,
            ),
            # A folder beside one with one dot more is never entered, nor
            # taken for a target: what the two hold has the same paths.
            Run(["D:\\KEEP\\dir"], b"y", refused(not_a_directory("D:\\KEEP\\dir")), 0, errors=True),
            Run(["D:\\SHADOW\\T"], b"y", refused(not_a_directory("D:\\SHADOW\\T")), 0, errors=True),
            Run(["D:\\LINKED"], b"y", asked(2, 1, 6, "Y") + deleting("D:\\LINKED")
                + file_not_deleted("D:\\LINKED\\f.") + not_complete("D:\\LINKED"), 0, errors=True),
            Run(["D:\\OUT"], b"y", asked(1, 1, 9, "Y") + deleting("D:\\OUT")
                + file_not_deleted("D:\\OUT\\k.") + not_complete("D:\\OUT"), 0, errors=True),
        ],
        remaining={"D": ["KEEP", "KEEP/dir", "KEEP/dir/K.TXT", "KEEP/dir.", "KEEP/dir./L.TXT", "KEEP/f", "KEEP/f.",
                         "LINKED", "LINKED/f..", "LINKED/f.", "OUT", "OUT/k.", "SHADOW", "SHADOW/T", "SHADOW/T/f",
                         "SHADOW/T.", "SHADOW/T./f"]},
    ),
    Scenario(
        "unicode_names",
        drives={"D": UNICODE_TREE},
        runs=[
            # Output to a pipe is UTF-8, the names in the read-only
            # question included.
            Run(
                ["D:\\" + UNICODE_DIR],
                b"y" + b"y\n",
                asked(4, 2, 10, "Y")
                + deleting("D:\\" + UNICODE_DIR)
                + read_only("D:\\" + UNICODE_DIR + "\\Ελληνικά\\ß.txt")
                + successful("D:\\" + UNICODE_DIR),
                1,
            ),
            # Typed in other letters than the disk has them, beyond
            # Latin-1: the folder itself, as Windows compares names.
            Run(["D:\\МОСКВА"], b"y", deleted(1, 1, 6, "D:\\МОСКВА"), 1),
            # On a console, as the console shows them.
            Run(
                ["D:\\Ελλάδα"],
                b"",
                deleted(1, 1, 5, "D:\\Ελλάδα"),
                1,
                console=[Step(confirm(), b"y")],
            ),
        ],
        remaining={"D": []},
    ),
    Scenario(
        "console_keys",
        drives={
            "D": TREE
            + [folder("RO"), file("RO/R.TXT", 3, "R"), folder("RO2"), file("RO2/R.TXT", 3, "R")]
            + [folder("RO3"), file("RO3/R.TXT", 3, "R")],
        },
        runs=[
            # One key, no Enter; other keys first have no effect.
            Run(["D:\\TREE"], b"", deleted(4, 4, 310, "D:\\TREE"), 1, console=[Step(confirm(), b"x q\ry")]),
            Run(["D:\\TREE2"], b"", asked(0, 1, 0, "N") + aborted("D:\\TREE2"), 0, console=[Step(confirm(), b"n")]),
            # The read-only question takes a line.
            Run(
                ["D:\\RO"],
                b"",
                asked(1, 1, 3, "Y") + deleting("D:\\RO") + on_console_read_only("D:\\RO\\R.TXT", "y") + successful("D:\\RO"),
                1,
                console=[Step(confirm(), b"y"), Step(confirm_read_only(), b"y\r")],
            ),
            Run(
                ["D:\\RO2"],
                b"",
                asked(1, 1, 3, "Y")
                + deleting("D:\\RO2")
                + on_console_read_only("D:\\RO2\\R.TXT", "n")
                + not_complete("D:\\RO2"),
                0,
                console=[Step(confirm(), b"y"), Step(confirm_read_only(), b"n\r")],
            ),
            # "yes" and Enter typed at the first question: its y answers it,
            # and the rest, typed before the read-only question showed, is
            # not that question's answer.
            Run(
                ["D:\\RO3"],
                b"",
                asked(1, 1, 3, "Y") + deleting("D:\\RO3") + on_console_read_only("D:\\RO3\\R.TXT", "y") + successful("D:\\RO3"),
                1,
                console=[Step(confirm(), b"yes\r"), Step(confirm_read_only(), b"y\r")],
            ),
        ],
        remaining={"D": AROUND_TREE + ["TREE2", "RO2", "RO2/R.TXT"]},
    ),
    Scenario(
        "console_typed_ahead",
        # A key typed before the program started waits in the terminal: it
        # is not the answer to a question the user has not seen yet.
        drives={"D": TREE},
        runs=[
            Run(["D:\\TREE"], b"", asked(4, 4, 310, "N") + aborted("D:\\TREE"), 0, console=[Step(confirm(), b"n")],
                typed_first=b"y"),
        ],
        remaining={"D": ALL_OF_TREE},
    ),
    Scenario(
        "console_with_output_redirected",
        # Standard output to a file, standard input and standard error the
        # console: the figures and each question show on the console too,
        # with the echo of the key, and then the closing row (the last line
        # of the screen); the file gets the transcript. A name's control character (ESC, in an argument
        # that leads up again) shows escaped on the console, and stays
        # itself in the file.
        drives={"D": TREE + [folder("RO"), file("RO/R.TXT", 3, "R")]},
        runs=[
            Run(
                "D:\\TREE > C:\\OUT1.TXT",
                b"",
                shows_on_console(
                    statistics(4, 4, 310).rstrip("\n") + "\n" + confirm() + "Y\n" + successful("D:\\TREE").rstrip("\n")
                ),
                1,
                console=[Step(confirm(), b"y")],
                errors=None,
            ),
            Run(
                "D:\\RO > C:\\OUT2.TXT",
                b"",
                shows_on_console(
                    read_only_file("D:\\RO\\R.TXT").rstrip("\n") + "\n" + confirm_read_only() + "y\n"
                    + successful("D:\\RO").rstrip("\n")
                ),
                1,
                console=[Step(confirm(), b"y"), Step(confirm_read_only(), b"y\r")],
                errors=None,
            ),
            Run(
                "D:\\TREE2\\\x1b\\.. > C:\\OUT3.TXT",
                b"",
                shows_on_console(
                    statistics(0, 1, 0).rstrip("\n") + "\n" + confirm() + "N\n"
                    + aborted("D:\\TREE2\\\\033\\..").rstrip("\n")
                ),
                0,
                console=[Step(confirm(), b"n")],
                errors=None,
                after=file_holds("C", "OUT3.TXT", aborted("D:\\TREE2\\\x1b\\..").replace("\n", "\r\n")),
            ),
        ],
        remaining={"D": AROUND_TREE + ["TREE2"]},
    ),
    Scenario(
        "console_break",
        # Ctrl-C at the question ends the program; nothing is deleted.
        drives={"D": TREE},
        runs=[
            Run(
                ["D:\\TREE"],
                b"",
                up_to_question(4, 4, 310),
                not_one,
                console=[Step(confirm(), b"\x03")],
                errors=None,
            )
        ],
        remaining={"D": ALL_OF_TREE},
    ),
    Scenario(
        "held_open",
        # A file that another program holds open cannot go: the walk stops
        # there, with the reason Windows gave, and never reports success
        # while the file is still there; nor is it deleted later, once that
        # program lets it go. (Under Wine, cmd's redirection would let the
        # deletion be asked for, and the file would go as it let go; how
        # large its text is, is Wine's.)
        drives={"D": [folder("TREE"), file("TREE/A.TXT", 2)]},
        runs=[
            Run(
                ["D:\\TREE"],
                b"y",
                stops_at("D:\\TREE", file_not_deleted("D:\\TREE\\HELD.TXT")),
                0,
                errors=True,
                held=("D", "TREE/HELD.TXT"),
                stays=("D", "TREE/HELD.TXT"),
            )
        ],
        # HELD.TXT is cmd's, made by the run.
        remaining={"D": None},
    ),
    Scenario(
        "links",
        # Unix symbolic links: Wine lists one to a file as a plain file and
        # one to a folder with the reparse bit, follows both when opening
        # them, and deletes the target through them. Whatever the program
        # can or cannot remove, what they point to stays.
        drives={"D": LINKS},
        outside=OUTSIDE,
        runs=[
            Run(
                ["D:\\" + name],
                b"y",
                one_stop_or_success("D:\\" + name, "D:\\" + name),
                zero_or_one,
                errors=REASON_UNLESS_DONE,
            )
            for name in ("TOFILE", "TOEMPTY", "TOFULL", "DANGLING", "NESTED")
        ]
        + [
            Run(["D:\\TORO"], b"y" + b"y\n", one_stop_or_success("D:\\TORO", "D:\\TORO"), zero_or_one,
                errors=REASON_UNLESS_DONE),
            # A target that is a link is no folder of the tree's.
            Run(["D:\\TOTREE"], b"y", refused(not_a_directory("D:\\TOTREE")), 0, errors=True),
        ],
        remaining={},
    ),
] + [
    Scenario(
        f"target_{name}",
        # D:\TREE is renamed away while the program waits at its question,
        # and something may be put under its name. Wine acts on a handle by
        # the name it was opened by: the deletion looks first, stops, and
        # says what happened; neither what was counted nor what took its
        # place is touched.
        drives={"D": tree + [folder("KEEP")]},
        outside=OUTSIDE,
        runs=[
            Run(
                ["D:\\TREE"],
                b"",
                asked(*figures, "Y") + deleting("D:\\TREE") + not_complete("D:\\TREE"),
                0,
                console=[Step(confirm(), b"y", change)],
                errors=f"prunall: cannot read directory 'D:\\TREE': {reason}\n",
                after=counted_tree_holds([entry.path[len("TREE/"):] for entry in tree[1:]], put_in),
            )
        ],
        # What was put in D:\TREE's place the after check looks at.
        remaining={"D": None},
    )
    for name, tree, figures, change, reason, put_in in [
        ("replaced_by_a_folder", [folder("TREE"), file("TREE/B.TXT", 2), folder("TREE/SUB"), file("TREE/SUB/A.TXT", 4)],
         (2, 2, 6), tree_replaced_by_folder,
         "it was replaced by another folder after it was counted; neither is touched", "NEW.TXT"),
        ("replaced_by_a_link", [folder("TREE"), file("TREE/B.TXT", 2)], (1, 1, 2), tree_replaced_by_link,
         "it has been replaced by a link, which is never followed", "link"),
        # Empty: Wine's removal by the name it was opened by found nothing
        # there, and the run said that it was deleted.
        ("emptied_moved_away", [folder("TREE")], (0, 1, 0), tree_moved_away,
         "it is no longer there: it was moved, renamed or deleted after it was counted; what was counted is not "
         "touched", None),
    ]
] + [
    Scenario(
        "link_swapped_in",
        # TREE\SUB is replaced by a link to a folder outside while the
        # program waits at its question: the deletion must not reach it.
        drives={"D": [folder("TREE"), file("TREE/B.TXT", 2), folder("TREE/SUB"), file("TREE/SUB/A.TXT", 4)]},
        outside=OUTSIDE,
        runs=[
            Run(
                ["D:\\TREE"],
                b"",
                up_to_question(2, 2, 6),
                zero_or_one,
                console=[Step(confirm(), b"y", swap_for_link)],
                errors=REASON_UNLESS_DONE,
            )
        ],
        # What is left of the tree is the program's to say; the link is new.
        remaining={"D": None},
    ),
]


def main(arguments):
    if arguments == ["--list"]:
        for scenario in SCENARIOS:
            print(scenario.name)
        return 0
    if len(arguments) == 2 and arguments[0] == "--make-template":
        shutil.rmtree(arguments[1], ignore_errors=True)
        make_template(arguments[1])
        return 0
    if len(arguments) == 2 and arguments[0] == "--remove-template":
        remove_template(arguments[1])
        return 0
    template = None
    if len(arguments) == 5 and arguments[0] == "--program" and arguments[2] == "--template":
        template = arguments[3]
        arguments = arguments[:2] + arguments[4:]
    if len(arguments) == 3 and arguments[0] == "--program":
        by_name = {scenario.name: scenario for scenario in SCENARIOS}
        if arguments[2] not in by_name:
            print(f"no scenario {arguments[2]!r}", file=sys.stderr)
            return 2
        return run_scenario(by_name[arguments[2]], arguments[1], template)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
