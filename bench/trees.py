"""The benchmark's trees: the master tree of each size, always the same, and
what the file system under a folder is."""

import os
import subprocess

import places


FILES_PER_LEAF = 100
MAX_FILE_SIZE = 600


def leaf_layout(leaves):
    """Fan-outs of the first two levels; the third fills up to `leaves`."""
    side = max(1, round(leaves ** (1 / 3)))
    third = -(-leaves // (side * side))
    return side, side, third


def file_size(number):
    # A multiplicative hash spreads the sizes over 0..600 without any
    # randomness.
    return (number * 2654435761) % (MAX_FILE_SIZE + 1)


def make_folder(root, files):
    """`files` files in the new folder root, and nothing else."""
    os.mkdir(root)
    payload = b"p" * MAX_FILE_SIZE
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    for number in range(files):
        fd = os.open(os.path.join(root, f"file{number:07}.dat"), flags, 0o644)
        os.write(fd, payload[:file_size(number)])
        os.close(fd)
    return files, 0


def make_tree(root, files, shape=places.SHAPE_TREE):
    """A deterministic tree of `files` files under the new folder root.

    Gives (files, directories below root)."""
    if shape == places.SHAPE_FOLDER:
        return make_folder(root, files)
    leaves = max(1, -(-files // FILES_PER_LEAF))
    first, second, third = leaf_layout(leaves)
    os.mkdir(root)
    made_files = 0
    made_dirs = 0
    made_leaves = 0
    payload = b"p" * MAX_FILE_SIZE
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL
    for a in range(first):
        if made_leaves == leaves:
            break
        level1 = os.path.join(root, f"d{a:02}")
        os.mkdir(level1)
        made_dirs += 1
        for b in range(second):
            if made_leaves == leaves:
                break
            level2 = os.path.join(level1, f"d{b:02}")
            os.mkdir(level2)
            made_dirs += 1
            for c in range(third):
                if made_leaves == leaves:
                    break
                leaf = os.path.join(level2, f"d{c:02}")
                os.mkdir(leaf)
                made_dirs += 1
                made_leaves += 1
                for f in range(min(FILES_PER_LEAF, files - made_files)):
                    size = file_size(made_files)
                    fd = os.open(os.path.join(leaf, f"file{f:03}.dat"), flags, 0o644)
                    os.write(fd, payload[:size])
                    os.close(fd)
                    made_files += 1
    return made_files, made_dirs


def tree_bytes_on_disk(files):
    # One page a file plus the inode, generously: enough to refuse a run
    # that would fill the file system.
    return files * 5 * 1024


def statfs_type(path):
    result = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else "unknown"


def mount_type(path):
    """The file system type of the mount holding path, from mountinfo."""
    path = os.path.realpath(path)
    best = ("", "unknown")
    try:
        with open("/proc/self/mountinfo") as mounts:
            for line in mounts:
                left, _, right = line.partition(" - ")
                mount_point = left.split()[4].replace("\\040", " ")
                fs_type = right.split()[0]
                inside = path == mount_point or path.startswith(mount_point.rstrip("/") + "/")
                if inside and len(mount_point) >= len(best[0]):
                    best = (mount_point, fs_type)
    except OSError:
        pass
    return best[1]


def describe_fs(path):
    return f"{mount_type(path)} (stat -f: {statfs_type(path)})"


def is_tmpfs(path):
    return mount_type(path) == "tmpfs" or statfs_type(path) == "tmpfs"
