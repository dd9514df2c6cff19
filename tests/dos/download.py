#!/usr/bin/env python3
"""prunall-dos.zip as a DOSBox user gets it.

    download.py TOOLS_DIST ZIP

The zip is gathered by tools/dist and checked against SHA256SUMS, then
unpacked into a fresh folder (tests/tools/downloads.py). As PRUNALL.TXT
tells a DOSBox user, that folder is mounted as a drive and made current, a
floppy image is mounted as A:, and PRUNALL is run from there on a tree of
the floppy: the transcript, the status and the disks afterwards are
checked, and the program's own folder must be as it was unpacked.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from dosbox import Run, Scenario, file, folder, run_scenario  # noqa: E402
from downloads import run_download  # noqa: E402
from expected import banner, deleting, echo, read_only, scanned, successful  # noqa: E402

# The unpacked folder's drive: PRUNALL.TXT mounts it as C:, which is the
# harness's own here.
UNPACKED = "D"
# What PRUNALL.TXT must tell a DOSBox user to type.
TOLD = ["mount c ~/dos", "imgmount a ~/floppy.img -t floppy", "PRUNALL A:\\TEMP"]


def scenario(unpacked):
    """A short real dialogue: a tree with a read-only file on the floppy,
    yes to both questions, the tree gone and what is around it kept."""
    return Scenario(
        "from_the_download",
        disks={
            "A": [
                folder("TEMP"),
                file("TEMP/OLD.TXT", 100),
                folder("TEMP/SUB"),
                file("TEMP/SUB/NOTES.TXT", 20, "RA"),
                file("KEEP.TXT", 5),
            ]
        },
        mounted={UNPACKED: unpacked},
        start=UNPACKED,
        program="PRUNALL",
        runs=[
            Run(
                r"A:\TEMP",
                "y" + "y\r\n",
                banner()
                + scanned(2, 2, 120)
                + echo("Y")
                + deleting(r"A:\TEMP")
                + read_only(r"A:\TEMP\SUB\NOTES.TXT")
                + successful(r"A:\TEMP"),
                1,
            )
        ],
        remaining={"A": ["KEEP.TXT"]},
    )


def main(arguments):
    if len(arguments) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tools_dist, archive = arguments
    return run_download(tools_dist, archive, "PRUNALL.COM", TOLD,
                        lambda unpacked: run_scenario(scenario(unpacked), None), "in DOSBox")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
