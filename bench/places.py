"""Where bench/run makes its trees: a folder on tmpfs or the disk, and the
file systems that it mounts itself as root in a mount namespace of its own
(sshfs through an sshd on 127.0.0.1, overlayfs, btrfs and xfs on loop
images), all of it gone with the namespace however the run ends.

A place makes one master tree per size, fresh copies of it at the paths
that the tools are given, and lets each copy go after its run."""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

# The shapes of the master trees: three levels of folders with 100 files in
# each leaf (bench/run's make_tree), or every file in one folder.
SHAPE_TREE = "tree"
SHAPE_FOLDER = "folder"

# The places that bench/run mounts itself, and the one folder on tmpfs.
MOUNTED = ["sshfs", "overlay", "btrfs", "xfs"]
OTHER_PLACES = MOUNTED + ["folder"]

# Sparse images; only what the file system writes takes memory.
IMAGE_SIZE = {"btrfs": "12G", "xfs": "12G"}
MKFS = {"btrfs": ("mkfs.btrfs", "btrfs-progs"), "xfs": ("mkfs.xfs", "xfsprogs")}
SSH_PROGRAMS = {"sshd": "openssh-server", "ssh": "openssh-client", "ssh-keygen": "openssh-client",
                "sshfs": "sshfs"}
# How long a state may take to come: a guard against a hang, far beyond
# what any of them takes; and how often it is looked at.
GUARD_SECONDS = 60
LOOK_AGAIN_SECONDS = 0.002

CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
PR_SET_PDEATHSIG = 1


class Unavailable(Exception):
    """The place cannot be had here: why, for the note of what was left out."""


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: status {result.returncode}: {result.stderr.strip()}")
    return result.stdout


_libc = None


def libc():
    global _libc
    if _libc is None:
        _libc = ctypes.CDLL(None, use_errno=True)
    return _libc


_private = None


def enter_private_mounts():
    """Moves this process into a mount namespace where no mount propagates
    back: what it mounts goes when its last process ends. None, or why not."""
    global _private
    if _private is None:
        if os.geteuid() != 0:
            _private = "needs root to mount file systems"
        elif libc().unshare(CLONE_NEWNS) != 0:
            _private = "no mount namespace of its own here: " + os.strerror(ctypes.get_errno())
        elif libc().mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            _private = "cannot make the mounts private: " + os.strerror(ctypes.get_errno())
        else:
            _private = ""
    return _private or None


def die_with_parent():
    # A server that outlived the benchmark would keep its mounts alive.
    libc().prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def kernel_has(fs_type):
    try:
        with open("/proc/filesystems") as known:
            return any(line.split()[-1] == fs_type for line in known if line.strip())
    except OSError:
        return False


def need_programs(programs):
    for program, package in programs.items():
        if shutil.which(program) is None and not os.access(f"/usr/sbin/{program}", os.X_OK):
            raise Unavailable(f"needs {program} (Debian package {package})")


def is_mounted(target):
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == target for line in table)


def wait_for(condition, process=None):
    deadline = time.monotonic() + GUARD_SECONDS
    while not condition():
        if (process is not None and process.poll() is not None) or time.monotonic() > deadline:
            return False
        time.sleep(LOOK_AGAIN_SECONDS)
    return True


def mount_tmpfs(target):
    run(["mount", "-t", "tmpfs", "-o", "mode=0755", "prunall-bench", target])


def unmount(target):
    if is_mounted(target):
        if subprocess.run(["umount", target], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", target], capture_output=True)


def copy_side_by_side(pairs, jobs):
    """cp -a of each (source, target), up to jobs of them at once."""
    running = []
    failed = False
    pairs = list(pairs)
    while pairs or running:
        while pairs and len(running) < max(1, jobs):
            source, target = pairs.pop(0)
            running.append(subprocess.Popen(["cp", "-a", source, target]))
        failed |= running.pop(0).wait() != 0
    if failed:
        raise RuntimeError("cannot copy the master tree")


def free_bytes(path, on_tmpfs):
    room = shutil.disk_usage(path).free
    if on_tmpfs:
        try:
            with open("/proc/meminfo") as info:
                for line in info:
                    if line.startswith("MemAvailable:"):
                        room = min(room, int(line.split()[1]) * 1024)
        except (OSError, ValueError, IndexError):
            pass
    return room


class Folder:
    """Trees in a folder of its own below base: tmpfs, the disk, or (for
    the mounted places) the file system that a subclass mounts there."""

    def __init__(self, label, base, make_tree, shape=SHAPE_TREE, on_tmpfs=False):
        self.label = label
        self.base = base
        self.shape = shape
        self.make_tree = make_tree
        self.on_tmpfs = on_tmpfs
        self.root = None
        self.generation = 0

    def open(self):
        self.root = tempfile.mkdtemp(prefix="prunall-bench-", dir=self.base)

    def close(self):
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
        self.root = None

    def describe(self):
        return self.root

    # Where the master is made, and where the copies are, as the file
    # system that makes them sees them.
    def master(self):
        return os.path.join(self.root, "master")

    def made_at(self, tree):
        return tree

    def room(self):
        return free_bytes(self.root, self.on_tmpfs)

    def make_master(self, files):
        return self.make_tree(self.master(), files, self.shape)

    def drop_master(self):
        shutil.rmtree(self.master(), ignore_errors=True)

    def trees(self, count):
        """Paths for count fresh copies, all of the same length, new each
        time: a name that a cache may still know as gone is never reused."""
        self.generation += 1
        return [os.path.join(self.root, f"g{self.generation:04}t{number:02}") for number in range(count)]

    def copy(self, trees, jobs):
        master = self.master()
        targets = [self.made_at(tree) for tree in trees]
        if self.shape == SHAPE_FOLDER:
            # One cp a folder: each copy lists its files in the master's order.
            copy_side_by_side([(master, target) for target in targets], jobs)
        else:
            # Each entry of the master's top by a cp of its own, so that a
            # big tree is copied in seconds; each folder below by one cp,
            # in its listing order, as a cp -a of the whole would.
            for target in targets:
                os.mkdir(target)
            entries = sorted(os.listdir(master))
            copy_side_by_side([(os.path.join(master, entry), target) for entry in entries for target in targets],
                              jobs)
            for target in targets:
                shutil.copystat(master, target, follow_symlinks=False)
        # The copies' dirty pages are written now, so that neither their
        # write-back nor its cancellation lands inside a timed run.
        subprocess.run(["sync", "-f", master], check=False)

    def release(self, tree):
        pass


class Image(Folder):
    """btrfs or xfs on a sparse image in a tmpfs of the namespace's own,
    through a loop device that the kernel lets go at the unmount."""

    def __init__(self, fs_type, base, make_tree):
        super().__init__(fs_type, base, make_tree)
        self.fs_type = fs_type
        self.outer = None

    def open(self):
        why = enter_private_mounts()
        if why:
            raise Unavailable(why)
        need_programs({MKFS[self.fs_type][0]: MKFS[self.fs_type][1]})
        self.outer = tempfile.mkdtemp(prefix="prunall-bench-", dir=self.base)
        mount_tmpfs(self.outer)
        image = os.path.join(self.outer, "image")
        run(["truncate", "-s", IMAGE_SIZE[self.fs_type], image])
        run([MKFS[self.fs_type][0], "-q", "-K", image])
        self.root = os.path.join(self.outer, "mounted")
        os.mkdir(self.root)
        try:
            run(["mount", "-t", self.fs_type, "-o", "loop", image, self.root])
        except RuntimeError as error:
            if not kernel_has(self.fs_type):
                raise Unavailable(f"the kernel has no {self.fs_type}") from error
            raise

    def close(self):
        if self.outer:
            unmount(self.root)
            unmount(self.outer)
            shutil.rmtree(self.outer, ignore_errors=True)
        self.outer = self.root = None

    def describe(self):
        return f"{self.fs_type} on a {IMAGE_SIZE[self.fs_type]} sparse image in tmpfs, loop device, at {self.root}"


class Overlay(Folder):
    """overlayfs over two folders on tmpfs: half the master's leaf folders
    in the lower layer, which every copy shares, and half in an upper layer
    copied for each; the tree's folders above the leaves are in both."""

    def __init__(self, base, make_tree):
        super().__init__("overlay", base, make_tree, on_tmpfs=True)
        self.outer = None

    def open(self):
        why = enter_private_mounts()
        if why:
            raise Unavailable(why)
        if not kernel_has("overlay"):
            raise Unavailable("the kernel has no overlay")
        self.outer = tempfile.mkdtemp(prefix="prunall-bench-", dir=self.base)
        mount_tmpfs(self.outer)
        self.root = self.outer
        for folder in ["lower", "upper", "merged"]:
            os.mkdir(os.path.join(self.outer, folder))

    def close(self):
        if self.outer:
            for name in os.listdir(os.path.join(self.outer, "merged")):
                unmount(os.path.join(self.outer, "merged", name))
            unmount(self.outer)
            shutil.rmtree(self.outer, ignore_errors=True)
        self.outer = self.root = None

    def describe(self):
        return f"overlay of two folders on tmpfs at {self.outer}"

    def master(self):
        return os.path.join(self.outer, "lower", "tree")

    def upper_master(self):
        return os.path.join(self.outer, "upper", "tree")

    def make_master(self, files):
        made = self.make_tree(self.master(), files, self.shape)
        # Every other leaf folder moves to the upper layer, where the
        # folders above it are made again: those are in both layers.
        lower = self.master()
        leaves = sorted(os.path.relpath(folder, lower) for folder, subfolders, _ in os.walk(lower)
                        if not subfolders and folder != lower)
        for leaf in leaves[1::2]:
            target = os.path.join(self.upper_master(), leaf)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.rename(os.path.join(lower, leaf), target)
        os.makedirs(self.upper_master(), exist_ok=True)
        return made

    def drop_master(self):
        shutil.rmtree(self.master(), ignore_errors=True)
        shutil.rmtree(self.upper_master(), ignore_errors=True)

    def trees(self, count):
        self.generation += 1
        return [os.path.join(self.outer, "merged", f"g{self.generation:04}t{number:02}", "tree")
                for number in range(count)]

    def layers(self, tree):
        name = os.path.basename(os.path.dirname(tree))
        return os.path.join(self.outer, f"upper-{name}"), os.path.join(self.outer, f"work-{name}")

    def copy(self, trees, jobs):
        pairs = []
        for tree in trees:
            upper, work = self.layers(tree)
            os.mkdir(upper)
            os.mkdir(work)
            pairs.append((self.upper_master(), upper))
        copy_side_by_side(pairs, jobs)
        for tree in trees:
            upper, work = self.layers(tree)
            merged = os.path.dirname(tree)
            os.mkdir(merged)
            run(["mount", "-t", "overlay", "overlay", "-o",
                 f"lowerdir={os.path.join(self.outer, 'lower')},upperdir={upper},workdir={work}", merged])

    def release(self, tree):
        merged = os.path.dirname(tree)
        unmount(merged)
        os.rmdir(merged)
        for layer in self.layers(tree):
            shutil.rmtree(layer, ignore_errors=True)


class Sshfs(Folder):
    """sshfs of a folder on tmpfs, through an sshd of the benchmark's own
    on 127.0.0.1 with a key made for the run and sshd's internal sftp."""

    def __init__(self, base, make_tree):
        super().__init__("sshfs", base, make_tree, on_tmpfs=True)
        self.outer = None
        self.sshd = None
        self.sshfs = None

    def path(self, name):
        return os.path.join(self.outer, name)

    def open(self):
        why = enter_private_mounts()
        if why:
            raise Unavailable(why)
        need_programs(SSH_PROGRAMS)
        if not os.path.exists("/dev/fuse"):
            raise Unavailable("no FUSE here (/dev/fuse)")
        self.outer = tempfile.mkdtemp(prefix="prunall-bench-", dir=self.base)
        mount_tmpfs(self.outer)
        for key in ["host_key", "client_key"]:
            run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.path(key)])
        shutil.copy(self.path("client_key.pub"), self.path("authorized_keys"))
        # sshd keeps its privilege-separated children in this empty
        # folder, which only its start-up scripts make; a tmpfs of this
        # namespace alone over /run gives it where the system has none.
        if not os.path.isdir("/run/sshd"):
            mount_tmpfs("/run")
            os.mkdir("/run/sshd", 0o755)
        os.mkdir(self.path("served"))
        os.mkdir(self.path("view"))
        self.start_sshd()
        self.mount()
        self.root = self.path("view")

    def start_sshd(self):
        sshd = shutil.which("sshd") or "/usr/sbin/sshd"
        for _ in range(5):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                self.port = probe.getsockname()[1]
            with open(self.path("sshd_config"), "w") as config:
                config.write(f"ListenAddress 127.0.0.1\nPort {self.port}\nHostKey {self.path('host_key')}\n"
                             f"AuthorizedKeysFile {self.path('authorized_keys')}\nPidFile none\nUsePAM no\n"
                             "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                             "KbdInteractiveAuthentication no\nStrictModes no\n"
                             "Subsystem sftp internal-sftp\nLogLevel ERROR\n")
            log = open(self.path("sshd.log"), "w")
            self.sshd = subprocess.Popen([sshd, "-D", "-e", "-f", self.path("sshd_config")], stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log, preexec_fn=die_with_parent)
            log.close()
            if wait_for(self.greets, self.sshd):
                return
            self.stop(self.sshd)
        with open(self.path("sshd.log")) as log:
            raise RuntimeError("sshd does not answer: " + log.read())

    def greets(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
                return connection.recv(4) == b"SSH-"
        except OSError:
            return False

    def mount(self):
        options = (f"port={self.port},IdentityFile={self.path('client_key')},StrictHostKeyChecking=no,"
                   "UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR")
        log = open(self.path("sshfs.log"), "w")
        self.sshfs = subprocess.Popen(["sshfs", "-f", "-F", "/dev/null", "-o", options,
                                       f"root@127.0.0.1:{self.path('served')}", self.path("view")],
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=die_with_parent)
        log.close()
        if not wait_for(lambda: is_mounted(self.path("view")), self.sshfs):
            with open(self.path("sshfs.log")) as log:
                raise RuntimeError("sshfs does not mount: " + log.read())

    @staticmethod
    def stop(process):
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()

    def close(self):
        if self.outer:
            unmount(self.path("view"))
            if self.sshfs is not None:
                try:
                    self.sshfs.wait(timeout=GUARD_SECONDS)
                except subprocess.TimeoutExpired:
                    pass
            self.stop(self.sshfs)
            self.stop(self.sshd)
            unmount("/run")
            unmount(self.outer)
            shutil.rmtree(self.outer, ignore_errors=True)
        self.outer = self.root = None

    def describe(self):
        return f"sshfs of a tmpfs folder through sshd on 127.0.0.1:{self.port}, at {self.root}"

    def master(self):
        return self.path("served/master")

    def made_at(self, tree):
        # The copies are made on the server's side, where cp is quick.
        return os.path.join(self.path("served"), os.path.basename(tree))

    def room(self):
        return free_bytes(self.path("served"), True)


def place_for(label, bases, make_tree):
    """The place of a label: tmpfs and disk at their folders, folder (one
    folder of files) on tmpfs, the mounted ones in the tmpfs folder."""
    if label == "tmpfs":
        return Folder(label, bases["tmpfs"], make_tree, on_tmpfs=True)
    if label == "disk":
        return Folder(label, bases["disk"], make_tree)
    if label == "folder":
        return Folder(label, bases["tmpfs"], make_tree, shape=SHAPE_FOLDER, on_tmpfs=True)
    if label == "overlay":
        return Overlay(bases["tmpfs"], make_tree)
    if label == "sshfs":
        return Sshfs(bases["tmpfs"], make_tree)
    return Image(label, bases["tmpfs"], make_tree)
