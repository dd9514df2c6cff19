#!/usr/bin/env python3
"""prunall-windows.zip as a Windows user gets it, run under Wine.

    download.py TOOLS_DIST ZIP [--template DIR]

The zip is gathered by tools/dist and checked against SHA256SUMS, then
unpacked into a fresh folder (tests/tools/downloads.py). As PRUNALL.TXT
tells a Windows user, a Command Prompt goes to that folder (mapped as a
drive of the test's prefix) and runs PRUNALL there on a folder of another
drive: the transcript, the status and the drives afterwards are checked,
and the program's own folder must be as it was unpacked.
"""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "dos"))
sys.path.insert(0, os.path.join(here, "..", "tools"))

from downloads import run_download  # noqa: E402
from expected import banner, deleting, echo, read_only, scanned, successful  # noqa: E402
from wine import Run, Scenario, file, folder, run_scenario  # noqa: E402

UNPACKED = "T"
# What PRUNALL.TXT must tell a Windows user to type.
TOLD = ["cd /d C:\\Tools", "PRUNALL C:\\Users\\me\\old-build"]


def scenario(unpacked):
    """A short real dialogue, from a batch file as a Command Prompt runs it:
    a folder with a read-only file, yes to both questions, the folder gone
    and what is around it kept."""
    return Scenario(
        "from_the_download",
        drives={
            "D": [
                folder("OLD"),
                file("OLD/A.TXT", 100),
                folder("OLD/SUB"),
                file("OLD/SUB/NOTES.TXT", 20, "R"),
                file("KEEP.TXT", 5),
            ]
        },
        mapped={UNPACKED: unpacked},
        program="PRUNALL",
        runs=[
            Run(
                "D:\\OLD",
                b"y" + b"y\r\n",
                banner()
                + scanned(2, 2, 120)
                + echo("Y")
                + deleting("D:\\OLD")
                + read_only("D:\\OLD\\SUB\\NOTES.TXT")
                + successful("D:\\OLD"),
                1,
                setup=[f"cd /d {UNPACKED}:\\"],
            )
        ],
        remaining={"D": ["KEEP.TXT"]},
    )


def main(arguments):
    template = None
    if len(arguments) == 4 and arguments[2] == "--template":
        template = arguments[3]
        arguments = arguments[:2]
    if len(arguments) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tools_dist, archive = arguments
    return run_download(tools_dist, archive, "PRUNALL.EXE", TOLD,
                        lambda unpacked: run_scenario(scenario(unpacked), None, template), "under Wine")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
