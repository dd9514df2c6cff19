"""A download as a user gets it: gathered by tools/dist into a folder of its
own with SHA256SUMS, checked against its sum, and unpacked into a fresh
folder. The DOSBox and Wine tests of the zips (tests/dos/download.py,
tests/windows/download.py) then run the program from that folder."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile


class Failure(Exception):
    pass


def gather(tools_dist, archive, work):
    """Gathers archive as tools/dist gathers the downloads, into work/dist,
    and gives the copy there once SHA256SUMS names it with its sum and
    sha256sum -c agrees."""
    dist = os.path.join(work, "dist")
    name = os.path.basename(archive)
    made = subprocess.run(["sh", tools_dist, "--gather", dist, archive], capture_output=True)
    if made.returncode != 0:
        raise Failure(f"tools/dist --gather failed:\n{made.stdout.decode()}{made.stderr.decode()}")
    names = sorted(os.listdir(dist))
    if names != sorted(["SHA256SUMS", name]):
        raise Failure(f"tools/dist --gather made {names}")
    with open(os.path.join(dist, name), "rb") as stream:
        digest = hashlib.sha256(stream.read()).hexdigest()
    with open(os.path.join(dist, "SHA256SUMS"), "rb") as stream:
        sums = stream.read().decode()
    if sums != f"{digest}  {name}\n":
        raise Failure(f"SHA256SUMS reads {sums!r}; the sum of {name} is {digest}")
    checked = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, capture_output=True)
    if checked.returncode != 0:
        raise Failure(f"sha256sum -c SHA256SUMS fails:\n{checked.stdout.decode()}{checked.stderr.decode()}")
    return os.path.join(dist, name)


def unpack(archive, work, program, told):
    """The zip unpacked into a fresh folder, as any unzipper unpacks it. It
    must hold the program and PRUNALL.TXT and nothing else; every line of
    PRUNALL.TXT ends with CR LF, and it tells each line of told."""
    unpacked = os.path.join(work, "unpacked")
    os.mkdir(unpacked)
    with zipfile.ZipFile(archive) as opened:
        opened.extractall(unpacked)
    names = sorted(os.listdir(unpacked))
    if names != sorted([program, "PRUNALL.TXT"]):
        raise Failure(f"{os.path.basename(archive)} holds {names}")
    with open(os.path.join(unpacked, "PRUNALL.TXT"), "rb") as stream:
        text = stream.read()
    bare = text.replace(b"\r\n", b"")
    if b"\n" in bare or b"\r" in bare or not text.endswith(b"\r\n"):
        raise Failure("PRUNALL.TXT has a line that does not end with CR LF")
    for line in told:
        if line.encode() not in text:
            raise Failure(f"PRUNALL.TXT does not tell {line!r}")
    return unpacked


def contents(folder):
    """Every file of a folder and its bytes."""
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as stream:
            found[name] = stream.read()
    return found


def run_download(tools_dist, archive, program, told, run_from, where):
    """Gathers, checks and unpacks archive, then runs run_from(unpacked),
    which gives the scenario's status, and checks that the program's folder
    is as it was unpacked. Gives the test's exit status; on a failure the
    files are kept and the reason printed."""
    name = os.path.basename(archive)
    work = tempfile.mkdtemp(prefix=f"{os.path.splitext(name)[0]}-download-")
    try:
        unpacked = unpack(gather(tools_dist, archive, work), work, program, told)
        before = contents(unpacked)
        if run_from(unpacked) != 0:
            raise Failure("the run from the unpacked folder failed (above)")
        if contents(unpacked) != before:
            raise Failure("the folder the program was run from has changed")
    except Failure as failure:
        print(f"{name} (files kept in {work}): {failure}", file=sys.stderr)
        return 1
    shutil.rmtree(work)
    print(f"{name}: gathered with its sum, unpacked, and run {where} from its folder")
    return 0
