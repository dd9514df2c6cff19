#!/usr/bin/env python3
"""The DOSBox scenarios of PRUNALL.COM.

    scenarios.py --list                    the scenario names, one a line
    scenarios.py --program PRUNALL.COM NAME runs one scenario in DOSBox

Every transcript is exact, built from the texts of expected.py: "\\n" stands
for the CR LF that the program must write. DOSBox differs from MS-DOS in ways
that show here (see the comments at each place): 4301h reports success and
changes nothing, 41h deletes a read-only file, and a directory cannot be
deleted with 41h (error 2).
"""

import sys

from dosbox import Run, Scenario, file, folder, run_scenario
from expected import (
    aborted,
    banner,
    deleting,
    directory_not_deleted,
    drive_unreadable,
    echo,
    file_not_deleted,
    help_screen,
    needs_a_386,
    not_a_directory,
    not_complete,
    only_a_or_b,
    read_only,
    scanned,
    scanned_nothing,
    successful,
)

def refused(message):
    """A refusal: the banner and its message."""
    return banner() + message


def asked(files, directories, size, answer):
    """Everything up to the echoed answer of the confirmation."""
    return banner() + scanned(files, directories, size) + echo(answer)


# A tree below A:\TREE and, around it, what must not be touched.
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
AROUND_TREE = ["KEEP", "KEEP/KEEP.TXT", "TREE2", "ROOT.TXT"]

# Eight levels below A:\TREE: the deepest pattern, A:\TREE\L1234567\...\*.*,
# has 83 characters, past the 81 that DOSBox's find takes.
DEEP = [folder("TREE")] + [folder("TREE" + "/L1234567" * level) for level in range(1, 9)]
DEEP += [file("TREE" + "/L1234567" * 7 + "/SHALLOW.TXT", 1), file("TREE" + "/L1234567" * 8 + "/DEEP.TXT", 2)]

SCENARIOS = [
    Scenario(
        "help_screen",
        disks={"A": TREE},
        runs=[
            Run("", "", help_screen(), 0),
            # Only blanks is no argument either.
            Run(" \t  ", "", help_screen(), 0),
        ],
        remaining={"A": [entry.path for entry in TREE]},
    ),
    Scenario(
        "refusals",
        # F: exists, so "foo" names a drive and fails on its colon; Q: and X:
        # do not exist.
        disks={"A": TREE, "D": [], "F": []},
        runs=[
            Run(r"Q:\DATA", "y", refused(drive_unreadable("Q")), 0),
            Run("Q:", "y", refused(drive_unreadable("Q")), 0),
            Run(r"q:\data", "y", refused(drive_unreadable("q")), 0),
            Run("xyz", "y", refused(drive_unreadable("x")), 0),
            Run(r"\TREE", "y", refused(drive_unreadable("\\")), 0),
            Run(r"1:\X", "y", refused(drive_unreadable("1")), 0),
            # The empty word: its terminator is the "drive letter".
            Run('""', "y", refused(drive_unreadable("\0")), 0),
            Run("C:", "y", refused(only_a_or_b()), 0),
            Run("D:\\", "y", refused(only_a_or_b()), 0),
            Run("C:x", "y", refused(only_a_or_b()), 0),
            # The root of C: spelled so that it is not three characters long.
            Run("C:\\.", "y", refused(only_a_or_b()), 0),
            Run(r"D:\\", "y", refused(only_a_or_b()), 0),
            Run("foo", "y", refused(not_a_directory("foo")), 0),
            Run("AB", "y", refused(not_a_directory("AB")), 0),
            Run(r"A:\NOSUCH", "y", refused(not_a_directory(r"A:\NOSUCH")), 0),
            # The drive letter counts by its low seven bits (C3h is C:), but
            # DOS is given the argument as typed.
            Run("\xc3:\\TREE", "y", refused(not_a_directory("\xc3:\\TREE")), 0),
            Run(r"A:\ROOT.TXT", "y", refused(not_a_directory(r"A:\ROOT.TXT")), 0),
            # Three characters that are no root: the pattern A:x*.* would
            # name files of A:'s current directory, not a tree.
            Run("A:x", "y", refused(not_a_directory("A:x")), 0),
        ],
        remaining={"A": [entry.path for entry in TREE]},
    ),
    Scenario(
        "decline",
        disks={"A": TREE},
        runs=[
            Run(r"A:\TREE", "n", asked(4, 4, 310, "N") + aborted(r"A:\TREE"), 0),
            # Keys other than y, Y, n and N have no effect; the echo is the
            # capital letter.
            Run(r"A:\TREE", "x\r\n q N", asked(4, 4, 310, "N") + aborted(r"A:\TREE"), 0),
            # The end of input is no.
            Run(r"A:\TREE", "", asked(4, 4, 310, "N") + aborted(r"A:\TREE"), 0),
            # An extended key, 0 and its scan code, is dropped whole: the
            # scan code of Shift+F6 is the code of Y.
            Run(r"A:\TREE", "\0Yn", asked(4, 4, 310, "N") + aborted(r"A:\TREE"), 0),
            Run(r"A:\TREE", "\0", asked(4, 4, 310, "N") + aborted(r"A:\TREE"), 0),
            # The messages name the directory as the search path holds it;
            # the argument A: names A:'s root.
            Run("A:", "n", asked(6, 6, 320, "N") + aborted("A:\\"), 0),
        ],
        remaining={"A": [entry.path for entry in TREE]},
    ),
    Scenario(
        "delete_subdirectory",
        disks={
            "A": TREE,
            "B": [
                folder("TREE"),
                file("TREE/X.TXT", 1),
                folder("TREE/S1"),
                folder("TREE/S1/S2"),
                # Sizes past 16 and 32 bits' worth of carries in the total.
                file("TREE/S1/S2/BIG1.DAT", 400000),
                file("TREE/S1/BIG2.DAT", 500000),
                file("OTHER.TXT", 2),
            ],
        },
        runs=[
            Run(r"A:\TREE", "y", asked(4, 4, 310, "Y") + deleting(r"A:\TREE") + successful(r"A:\TREE"), 1),
            # The messages show the argument's letters as typed.
            Run(r"b:\tree", "Y", asked(3, 3, 900001, "Y") + deleting(r"b:\tree") + successful(r"b:\tree"), 1),
        ],
        remaining={"A": AROUND_TREE, "B": ["OTHER.TXT"]},
    ),
    Scenario(
        "command_line",
        disks={
            "A": [
                folder("T1"),
                file("T1/F.TXT", 1),
                folder("T2"),
                folder("T3"),
                folder("T4"),
                folder("T5"),
            ]
        },
        runs=[
            # The first word is the argument; the rest is ignored.
            Run(r'"A:\T1" A:\T2', "y", asked(1, 1, 1, "Y") + deleting(r"A:\T1") + successful(r"A:\T1"), 1),
            # Tabs separate words as spaces do.
            Run("\tA:\\T2\tA:\\T3", "y", asked(0, 1, 0, "Y") + deleting(r"A:\T2") + successful(r"A:\T2"), 1),
            # A quoted stretch inside a word; the quotes are dropped.
            Run(r'A:\"T3"', "y", asked(0, 1, 0, "Y") + deleting(r"A:\T3") + successful(r"A:\T3"), 1),
            # A separator at the end: the pattern gets another one,
            # A:\T4\\*.*, which DOS takes as A:\T4\*.*.
            Run("A:\\T4\\", "y", asked(0, 1, 0, "Y") + deleting("A:\\T4\\") + successful("A:\\T4\\"), 1),
            # A full command tail of 126 characters, 61 words.
            Run(r"A:\T5" + " w" * 60 + "x", "n", asked(0, 1, 0, "N") + aborted(r"A:\T5"), 0),
        ],
        remaining={"A": ["T5"]},
    ),
    Scenario(
        "drive_root",
        disks={
            "A": [
                # The first entry of a root is judged by its whole attribute
                # byte: 01h is a file.
                file("FIRST.TXT", 5, "R"),
                folder("D1"),
                file("D1/F2.TXT", 20),
                folder("D1/D2"),
                file("F3.TXT", 300),
            ],
            "B": [folder("D1"), file("F1.TXT", 1)],
        },
        label={"A": "FLOPPY", "B": "OTHER"},
        runs=[
            # The root is emptied, not removed, and not counted.
            Run(
                "A:\\",
                "y" + "y\r\n",
                asked(3, 2, 325, "Y") + deleting("A:\\") + read_only(r"A:\FIRST.TXT") + successful("A:\\"),
                1,
            ),
            Run("B:", "y", asked(1, 1, 1, "Y") + deleting("B:\\") + successful("B:\\"), 1),
        ],
        remaining={"A": [], "B": []},
    ),
    Scenario(
        "nothing_found",
        disks={"A": [], "B": [], "D": [folder("EMPTY")]},
        label={"B": "ONLYLABEL"},
        runs=[
            Run("A:\\", "y", banner() + scanned_nothing(), 1),
            Run("A:/", "y", banner() + scanned_nothing(), 1),
            # The volume label is no entry of the listing.
            Run("b:", "y", banner() + scanned_nothing(), 1),
            # An empty directory is one directory to delete, not nothing.
            Run(r"D:\EMPTY", "y", asked(0, 1, 0, "Y") + deleting(r"D:\EMPTY") + successful(r"D:\EMPTY"), 1),
        ],
        remaining={"A": [], "B": [], "D": []},
    ),
    Scenario(
        "root_first_entries",
        disks={
            # A first entry of 21h is passed over, the same byte later is a
            # read-only file like any other. What is passed over stays, so
            # the deletion is not complete.
            "A": [
                file("FIRST.TXT", 1000, "RA"),
                file("OTHER.TXT", 10),
                folder("SUB"),
                file("SUB/X.TXT", 20),
                file("LATER.TXT", 30, "RA"),
            ],
            # A first entry of 11h, a read-only directory, is passed over
            # and not walked.
            "B": [folder("RODIR", "R"), file("RODIR/INNER.TXT", 4), file("F.TXT", 5)],
        },
        runs=[
            Run(
                "A:\\",
                "y" + "y\r\n",
                asked(3, 1, 60, "Y") + deleting("A:\\") + read_only(r"A:\LATER.TXT") + not_complete("A:\\"),
                0,
            ),
            Run("B:\\", "y", asked(1, 0, 5, "Y") + deleting("B:\\") + not_complete("B:\\"), 0),
        ],
        remaining={"A": ["FIRST.TXT"], "B": ["RODIR", "RODIR/INNER.TXT"]},
    ),
    Scenario(
        "read_only_answers",
        disks={
            "A": [
                folder("YES"),
                file("YES/R1.TXT", 1, "RA"),
                file("YES/R2.TXT", 2, "R"),
                folder("NO"),
                file("NO/N1.TXT", 1, "RA"),
                file("NO/N2.TXT", 2),
                folder("WORD"),
                file("WORD/W1.TXT", 1, "RA"),
                file("WORD/W2.TXT", 1, "RA"),
                file("WORD/W3.TXT", 1, "RA"),
                folder("ENTER"),
                file("ENTER/E1.TXT", 1, "RA"),
                file("ENTER/E2.TXT", 1, "RA"),
                folder("END"),
                file("END/F1.TXT", 1, "RA"),
                folder("CTRLZ"),
                file("CTRLZ/Z1.TXT", 1, "RA"),
                folder("CR"),
                file("CR/C1.TXT", 1, "RA"),
                file("CR/C2.TXT", 1, "RA"),
            ]
        },
        runs=[
            # y and Y, lines ended by CR LF or by LF alone.
            Run(
                r"A:\YES",
                "y" + "y\r\nY\n",
                asked(2, 1, 3, "Y")
                + deleting(r"A:\YES")
                + read_only(r"A:\YES\R1.TXT")
                + read_only(r"A:\YES\R2.TXT")
                + successful(r"A:\YES"),
                1,
            ),
            # No stops the whole walk: the file and all after it stay.
            Run(
                r"A:\NO",
                "y" + "n\r\n",
                asked(2, 1, 3, "Y") + deleting(r"A:\NO") + read_only(r"A:\NO\N1.TXT") + not_complete(r"A:\NO"),
                0,
            ),
            # "yes": y answers, e goes with it, s answers the next prompt.
            Run(
                r"A:\WORD",
                "y" + "yes\r\n",
                asked(3, 1, 3, "Y")
                + deleting(r"A:\WORD")
                + read_only(r"A:\WORD\W1.TXT")
                + read_only(r"A:\WORD\W2.TXT")
                + not_complete(r"A:\WORD"),
                0,
            ),
            # Enter alone is no; the line after it goes with it, unread.
            Run(
                r"A:\ENTER",
                "y" + "\r\nY\r\n",
                asked(2, 1, 2, "Y") + deleting(r"A:\ENTER") + read_only(r"A:\ENTER\E1.TXT") + not_complete(r"A:\ENTER"),
                0,
            ),
            # The end of input is no.
            Run(
                r"A:\END",
                "y",
                asked(1, 1, 1, "Y") + deleting(r"A:\END") + read_only(r"A:\END\F1.TXT") + not_complete(r"A:\END"),
                0,
            ),
            # So is 1Ah, the end of a text file, whatever follows it.
            Run(
                r"A:\CTRLZ",
                "y" + "\x1ay\r\n",
                asked(1, 1, 1, "Y") + deleting(r"A:\CTRLZ") + read_only(r"A:\CTRLZ\Z1.TXT") + not_complete(r"A:\CTRLZ"),
                0,
            ),
            # A CR before anything but LF is a character of its own.
            Run(
                r"A:\CR",
                "y" + "y\rn\r\n",
                asked(2, 1, 2, "Y")
                + deleting(r"A:\CR")
                + read_only(r"A:\CR\C1.TXT")
                + read_only(r"A:\CR\C2.TXT")
                + not_complete(r"A:\CR"),
                0,
            ),
        ],
        remaining={
            "A": [
                "NO",
                "NO/N1.TXT",
                "NO/N2.TXT",
                "WORD",
                "WORD/W2.TXT",
                "WORD/W3.TXT",
                "ENTER",
                "ENTER/E1.TXT",
                "ENTER/E2.TXT",
                "END",
                "END/F1.TXT",
                "CTRLZ",
                "CTRLZ/Z1.TXT",
                "CR",
                "CR/C2.TXT",
            ]
        },
    ),
    Scenario(
        "directory_attributes",
        disks={
            "A": [
                folder("TREE"),
                file("TREE/A.TXT", 100),
                folder("TREE/RODIR", "R"),
                file("TREE/RODIR/INNER.TXT", 9),
                folder("TREE2"),
                folder("TREE2/ARCDIR", "A"),
                folder("TREE3"),
                folder("TREE3/RODIR", "R"),
            ]
        },
        runs=[
            # A directory of 11h after "." and ".." counts as a file and is
            # asked about as one. DOSBox's 4301h reports success without
            # changing anything, so 41h is what fails (MS-DOS refuses the
            # attribute change on a directory: ATTRIBUTES_NOT_CHANGED).
            Run(
                r"A:\TREE",
                "y" + "y\r\n",
                asked(2, 1, 100, "Y")
                + deleting(r"A:\TREE")
                + read_only(r"A:\TREE\RODIR")
                + file_not_deleted(r"A:\TREE\RODIR")
                + not_complete(r"A:\TREE"),
                0,
            ),
            # 30h: a file that is no read-only file, and 41h fails on it.
            Run(
                r"A:\TREE2",
                "y",
                asked(1, 1, 0, "Y")
                + deleting(r"A:\TREE2")
                + file_not_deleted(r"A:\TREE2\ARCDIR")
                + not_complete(r"A:\TREE2"),
                0,
            ),
            Run(
                r"A:\TREE3",
                "y" + "n\r\n",
                asked(1, 1, 0, "Y") + deleting(r"A:\TREE3") + read_only(r"A:\TREE3\RODIR") + not_complete(r"A:\TREE3"),
                0,
            ),
        ],
        remaining={
            "A": ["TREE", "TREE/RODIR", "TREE/RODIR/INNER.TXT", "TREE2", "TREE2/ARCDIR", "TREE3", "TREE3/RODIR"]
        },
    ),
    Scenario(
        "hidden_entries",
        disks={
            "A": [
                folder("TREE"),
                file("TREE/VIS.TXT", 11),
                file("TREE/HID.TXT", 50, "HA"),
                folder("TREE2"),
                folder("TREE2/SUB"),
                file("TREE2/SUB/SYS.TXT", 1, "SA"),
                file("TREE2/SUB/S.TXT", 2),
                file("TREE2/AFTER.TXT", 3),
                folder("TREE3"),
                folder("TREE3/HIDDIR", "H"),
                file("TREE3/HIDDIR/X.TXT", 1),
                file("TREE3/Y.TXT", 4),
            ]
        },
        runs=[
            # Hidden and system entries are not listed: not counted, not
            # deleted, and the directory that holds them stays.
            Run(
                r"A:\TREE",
                "y",
                asked(1, 1, 11, "Y")
                + deleting(r"A:\TREE")
                + directory_not_deleted(r"A:\TREE")
                + not_complete(r"A:\TREE"),
                0,
            ),
            # Below the target, the walk stops at that directory.
            Run(
                r"A:\TREE2",
                "y",
                asked(2, 2, 5, "Y")
                + deleting(r"A:\TREE2")
                + directory_not_deleted(r"A:\TREE2\SUB")
                + not_complete(r"A:\TREE2"),
                0,
            ),
            Run(
                r"A:\TREE3",
                "y",
                asked(1, 1, 4, "Y")
                + deleting(r"A:\TREE3")
                + directory_not_deleted(r"A:\TREE3")
                + not_complete(r"A:\TREE3"),
                0,
            ),
        ],
        remaining={
            "A": [
                "TREE",
                "TREE/HID.TXT",
                "TREE2",
                "TREE2/SUB",
                "TREE2/SUB/SYS.TXT",
                "TREE2/AFTER.TXT",
                "TREE3",
                "TREE3/HIDDIR",
                "TREE3/HIDDIR/X.TXT",
            ]
        },
    ),
    Scenario(
        "current_directories",
        disks={
            "A": [
                folder("KEEP"),
                folder("KEEP/SUB"),
                file("KEEP/SUB/F.TXT", 6),
                folder("TREE"),
                file("TREE/T.TXT", 8),
            ],
            "B": [folder("CUR"), file("CUR/X.TXT", 3), folder("CUR/IN")],
        },
        before=["a:", r"cd \KEEP", "b:", r"cd \CUR"],
        start="B",
        current={"A": r"A:\KEEP", "B": r"B:\CUR"},
        runs=[
            Run(r"A:\TREE", "y", asked(1, 1, 8, "Y") + deleting(r"A:\TREE") + successful(r"A:\TREE"), 1),
            Run(r"A:\NOSUCH", "y", refused(not_a_directory(r"A:\NOSUCH")), 0),
            # The drive letter counts by its low seven bits (C3h is C:), but
            # DOS is given the argument as typed.
            Run("\xc3:\\TREE", "y", refused(not_a_directory("\xc3:\\TREE")), 0),
            # Relative to A:'s current directory, which validation puts back
            # before the walks use the argument.
            Run("A:SUB", "y", asked(1, 1, 6, "Y") + deleting("A:SUB") + successful("A:SUB"), 1),
            # The current directory of its drive cannot be removed.
            Run(
                r"B:\CUR",
                "y",
                asked(1, 2, 3, "Y") + deleting(r"B:\CUR") + directory_not_deleted(r"B:\CUR") + not_complete(r"B:\CUR"),
                0,
            ),
        ],
        remaining={"A": ["KEEP"], "B": ["CUR"]},
    ),
    Scenario(
        "host_folders",
        # Folders of the host mounted as drives: DOSBox lists them sorted,
        # directories first.
        disks={
            "C": [folder("WORK"), file("WORK/F.TXT", 5)],
            "D": [
                folder("KEEP"),
                file("KEEP/K.TXT", 1),
                folder("WORK"),
                file("WORK/A.TXT", 10),
                folder("WORK/SUB"),
                file("WORK/SUB/B.TXT", 20),
                folder("WORK/SUB/DEEP"),
            ],
        },
        runs=[
            Run(r"C:\WORK", "y", asked(1, 1, 5, "Y") + deleting(r"C:\WORK") + successful(r"C:\WORK"), 1),
            Run(r"D:\WORK", "y", asked(2, 3, 30, "Y") + deleting(r"D:\WORK") + successful(r"D:\WORK"), 1),
        ],
        remaining={"C": [], "D": ["KEEP", "KEEP/K.TXT"]},
    ),
    Scenario(
        "unmounted_drive",
        # DOSBox lets B: be selected with nothing mounted there, but cannot
        # read its current directory: the drive cannot be read.
        disks={"A": TREE},
        runs=[
            Run(r"B:\TREE", "y", refused(drive_unreadable("B")), 0),
            Run("B:", "y", refused(drive_unreadable("B")), 0),
        ],
        remaining={"A": [entry.path for entry in TREE]},
    ),
    Scenario(
        "long_paths",
        # The deepest directory cannot be listed, so it looks empty, and its
        # removal fails: the walk stops there before deleting anything.
        disks={"A": DEEP},
        runs=[
            Run(
                r"A:\TREE",
                "y",
                asked(1, 9, 1, "Y")
                + deleting(r"A:\TREE")
                + directory_not_deleted(r"A:\TREE" + "\\L1234567" * 8)
                + not_complete(r"A:\TREE"),
                0,
            )
        ],
        remaining={"A": [entry.path for entry in DEEP]},
    ),
    Scenario(
        "many_entries",
        # Directories of several clusters, entries deleted while their
        # directory is being listed.
        disks={
            "A": [folder("TREE")]
            + [file(f"TREE/F{number:03}.TXT", number) for number in range(60)]
            + [folder("TREE/SUB")]
            + [file(f"TREE/SUB/G{number:03}.TXT", 1000) for number in range(40)]
            + [file("AFTER.TXT", 1)]
        },
        runs=[Run(r"A:\TREE", "y", asked(100, 2, 41770, "Y") + deleting(r"A:\TREE") + successful(r"A:\TREE"), 1)],
        remaining={"A": ["AFTER.TXT"]},
    ),
    Scenario(
        "dos_version",
        # DOSBox reports the DOS version that VER SET gives; it has no
        # processor older than a 386 to test the other half with.
        disks={"A": [folder("TREE"), file("TREE/A.TXT", 1)]},
        runs=[
            Run(r"A:\TREE", "y", needs_a_386(), 0, setup=["ver set 1 0"]),
            Run(r"A:\TREE", "n", asked(1, 1, 1, "N") + aborted(r"A:\TREE"), 0, setup=["ver set 2 0"]),
        ],
        remaining={"A": ["TREE", "TREE/A.TXT"]},
    ),
]


def main(arguments):
    if arguments == ["--list"]:
        for scenario in SCENARIOS:
            print(scenario.name)
        return 0
    if len(arguments) == 3 and arguments[0] == "--program":
        by_name = {scenario.name: scenario for scenario in SCENARIOS}
        if arguments[2] not in by_name:
            print(f"no scenario {arguments[2]!r}", file=sys.stderr)
            return 2
        return run_scenario(by_name[arguments[2]], arguments[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
