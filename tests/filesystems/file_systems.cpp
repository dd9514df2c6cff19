/*
 * Prepares one of four file systems for a test below a scratch folder and shows it at a single
 * mount point, the view. The constructor does the slow part: it makes and mounts a btrfs or xfs
 * image, lays out the overlay's folders, or makes keys and starts sshd. Its outcome is kept in
 * made_, which open() returns first if it is a failure. A test fills source() and then calls
 * open(), which mounts the overlay or sshfs; the image kinds are mounted by then. close() undoes
 * open(), and the destructor takes down the rest.
 */
#include "file_systems.h"

#include <arpa/inet.h>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "stall_watch.h"

namespace fs_test {

namespace {

constexpr auto LOOK_AGAIN = std::chrono::milliseconds(2);

// Sizes of the images: sparse files, of which only what the file system
// writes takes room. Big enough for the trees of 100,000 files (whose files
// are sparse too), and xfs takes nothing under 300 MB.
constexpr const char* BTRFS_IMAGE_SIZE = "1G";
constexpr const char* XFS_IMAGE_SIZE = "2G";

// sshd keeps its privilege-separated children in this empty folder, which
// only its own start-up scripts make.
constexpr const char* SSHD_EMPTY_FOLDER = "/run/sshd";

// Ports taken meanwhile by another program make sshd fail at start; it is
// started again on another.
constexpr int SSHD_STARTS = 5;

// Makes one level only, so the parent must exist. A path that exists already counts as success.
readiness make_folder(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return broken("mkdir " + path + ": " + strerror(errno));
    return {};
}

readiness write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream out(path);
    out << text;
    // Closing flushes the buffer, so a write that fails only at that point still shows in the
    // stream's state below. The chmod then sets the exact mode, whatever the umask took away.
    out.close();
    if (!out || chmod(path.c_str(), mode) != 0)
        return broken("cannot write " + path);
    return {};
}

readiness ran(const std::vector<std::string>& argv)
{
    std::string failure = failure_of(argv);
    return failure.empty() ? readiness {} : broken(failure);
}

// A port on 127.0.0.1 that nothing listens on now.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    // The port stays zero in the bind, which lets the kernel pick a free one; getsockname reads it
    // back. A failure at any step leaves the result at 0.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// Whether an SSH server greets a connection to port on 127.0.0.1.
bool greets(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool greeted = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // A connection can succeed before the server has accepted it, so only the first four bytes
        // of its greeting count. Silence for ten seconds, a closed connection or a short read is a
        // no.
        pollfd p { fd, POLLIN, 0 };
        char banner[8] = {};
        greeted = poll(&p, 1, 10000) == 1 && read(fd, banner, 4) == 4 && strncmp(banner, "SSH-", 4) == 0;
    }
    close(fd);
    return greeted;
}

// Gives up as soon as sshd has ended, as it does when its port was taken, or when the watch sees
// no more movement; the caller then tries another port.
bool wait_for_greeting(int port, server& sshd)
{
    host_test::stall_watch watch;
    while (!greets(port)) {
        if (!sshd.running() || !watch.moving())
            return false;
        std::this_thread::sleep_for(LOOK_AGAIN);
    }
    return true;
}

// Root may log in by key only, which is how open_sshfs() connects. The sftp server is the one
// built into sshd, so no separate program has to be found.
std::string sshd_config(const std::string& folder, int port)
{
    return "ListenAddress 127.0.0.1\n"
           "Port "
        + std::to_string(port) + "\nHostKey " + folder + "/host_key\nAuthorizedKeysFile " + folder
        + "/authorized_keys\n"
          "PidFile none\n"
          "UsePAM no\n"
          "PermitRootLogin prohibit-password\n"
          "PasswordAuthentication no\n"
          "KbdInteractiveAuthentication no\n"
          // The scratch folder is open to others, which sshd would refuse.
          "StrictModes no\n"
          "Subsystem sftp internal-sftp\n"
          "LogLevel ERROR\n";
}

// The empty folder that sshd needs: a tmpfs of this namespace alone over
// /run gives it where the system has none, and leaves nothing behind.
readiness sshd_empty_folder(mount_point& run_folder)
{
    struct stat st;
    if (stat(SSHD_EMPTY_FOLDER, &st) == 0 && S_ISDIR(st.st_mode))
        return {};
    if (!mount_file_system("prunall-test-run", "/run", "tmpfs", "mode=0755"))
        return broken(std::string("cannot mount a tmpfs on /run: ") + strerror(errno));
    // The mount is handed to the caller before the folder is made, so it is still released if that
    // last step fails.
    run_folder = mount_point("/run");
    return make_folder(SSHD_EMPTY_FOLDER);
}

} // namespace

const char* name_of(file_system_kind kind)
{
    switch (kind) {
    case file_system_kind::btrfs:
        return "btrfs";
    case file_system_kind::xfs:
        return "xfs";
    case file_system_kind::overlay:
        return "overlay";
    case file_system_kind::sshfs:
        return "sshfs";
    }
    return "?";
}

// GoogleTest finds this by argument lookup and prints the name in its messages instead of a bare
// value.
void PrintTo(file_system_kind kind, std::ostream* out)
{
    *out << name_of(kind);
}

test_file_system::test_file_system(file_system_kind kind, const host_test::scratch& where)
    : kind_(kind)
    , where_(where)
{
    // The view must exist before anything is mounted on it, which for the images happens in this
    // constructor.
    made_ = make_folder(path(view()));
    if (!made_.ready())
        return;
    switch (kind) {
    case file_system_kind::btrfs:
        made_ = make_image("btrfs", BTRFS_IMAGE_SIZE, "mkfs.btrfs", "btrfs-progs");
        break;
    case file_system_kind::xfs:
        made_ = make_image("xfs", XFS_IMAGE_SIZE, "mkfs.xfs", "xfsprogs");
        break;
    case file_system_kind::overlay:
        made_ = make_overlay();
        break;
    case file_system_kind::sshfs:
        made_ = make_sshfs();
        break;
    }
}

// The order matters: sshfs is unmounted while its server still runs, and /run is released only
// after sshd, which needs its folder there, has stopped.
test_file_system::~test_file_system()
{
    close();
    sshd_.stop();
    image_.release();
    run_folder_.release();
}

// Where a test writes its tree before open(), relative to the scratch folder. For the overlay a
// file put in "lower" shows up in the view once mounted; an image is written through the view
// itself.
std::string test_file_system::source() const
{
    switch (kind_) {
    case file_system_kind::overlay:
        return "lower";
    case file_system_kind::sshfs:
        return "served";
    default:
        return view();
    }
}

readiness test_file_system::make_image(
    const std::string& type, const std::string& size, const std::string& mkfs, const std::string& package)
{
    readiness program = need_program(mkfs, package);
    if (!program.ready())
        return program;
    std::string image = path("image");
    if (readiness made = ran({ "truncate", "-s", size, image }); !made.ready())
        return made;
    // -K: no discard of the image's blocks, which would only cost time.
    if (readiness made = ran({ mkfs, "-q", "-K", image }); !made.ready())
        return made;
    readiness mounted = mount_image(image, path(view()), type);
    // Owned only once mounted, so a failed mount leaves the destructor nothing to unmount here.
    if (mounted.ready())
        image_ = mount_point(path(view()));
    return mounted;
}

// Only lays out the layers. The mount waits for open(), because the lower layer has to be filled
// first: overlayfs does not define what happens if it changes while mounted.
readiness test_file_system::make_overlay()
{
    for (const char* folder : { "lower", "upper", "work" })
        if (readiness made = make_folder(path(folder)); !made.ready())
            return made;
    if (!kernel_has("overlay"))
        return absent("the kernel has no overlay file system");
    return {};
}

// What the host must offer is checked before any folder or key is made, so a host without it is
// reported as such and not as a failed step.
readiness test_file_system::make_sshfs()
{
    for (auto [program, package] : { std::pair { "sshd", "openssh-server" }, { "ssh", "openssh-client" },
             { "ssh-keygen", "openssh-client" }, { "sshfs", "sshfs" } })
        if (readiness found = need_program(program, package); !found.ready())
            return found;
    if (access("/dev/fuse", R_OK | W_OK) != 0 || !kernel_has("fuse"))
        return absent("no FUSE here (/dev/fuse)");
    if (readiness made = make_folder(path("served")); !made.ready())
        return made;
    for (const char* key : { "host_key", "client_key" })
        if (readiness made = ran({ "ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path(key) });
            !made.ready())
            return made;
    // The client's public key becomes the whole list of keys that sshd_config() points to.
    if (readiness made = ran({ "cp", path("client_key.pub"), path("authorized_keys") }); !made.ready())
        return made;
    if (readiness made = sshd_empty_folder(run_folder_); !made.ready())
        return made;
    return start_sshd();
}

readiness test_file_system::start_sshd()
{
    // sshd starts its children again from its own absolute path.
    std::string sshd = find_program("sshd");
    for (int start = 0; start < SSHD_STARTS; ++start) {
        port_ = free_port();
        if (readiness written = write_file(path("sshd_config"), sshd_config(where_.path(), port_));
            !written.ready())
            return written;
        // -D keeps sshd in the foreground, so that the process held in sshd_ is the server itself
        // and can be watched and stopped.
        sshd_ = server({ sshd, "-D", "-e", "-f", path("sshd_config") }, path("sshd.log"));
        if (wait_for_greeting(port_, sshd_))
            return {};
        sshd_.stop();
    }
    return broken("sshd does not answer on 127.0.0.1: " + host_test::file_text(path("sshd.log")));
}

readiness test_file_system::open()
{
    if (!made_.ready())
        return made_;
    switch (kind_) {
    case file_system_kind::overlay: {
        std::string options
            = "lowerdir=" + path("lower") + ",upperdir=" + path("upper") + ",workdir=" + path("work");
        // ENODEV means that the kernel does not know the file system type, so it is reported as
        // absent; any other error is a broken setup.
        if (!mount_file_system("overlay", path(view()), "overlay", options))
            return errno == ENODEV ? absent("the kernel has no overlay file system")
                                   : broken(std::string("cannot mount the overlay: ") + strerror(errno));
        view_ = mount_point(path(view()));
        return {};
    }
    case file_system_kind::sshfs:
        return open_sshfs();
    default:
        return {};
    }
}

readiness test_file_system::open_sshfs()
{
    // The host key is freshly made, so no known-hosts file could list it; the check is turned off
    // and nothing is recorded. BatchMode makes ssh fail where it would otherwise wait for an
    // answer.
    std::string options = "port=" + std::to_string(port_) + ",IdentityFile=" + path("client_key")
        + ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR";
    // -f keeps sshfs in the foreground under sshfs_, and -F /dev/null keeps the user's own ssh
    // settings out.
    sshfs_ = server(
        { "sshfs", "-f", "-F", "/dev/null", "-o", options, "root@127.0.0.1:" + path("served"), path(view()) },
        path("sshfs.log"));
    if (!wait_for_mount(path(view()), sshfs_))
        return broken("sshfs does not mount: " + host_test::file_text(path("sshfs.log")));
    view_ = mount_point(path(view()));
    return {};
}

// A test may call this to look below the view, and the destructor calls it again, so a second call
// must do no harm. An image stays mounted, since its source is the view and image_ holds the
// mount.
void test_file_system::close()
{
    if (kind_ == file_system_kind::btrfs || kind_ == file_system_kind::xfs)
        return;
    view_.release();
    // sshfs ends once its file system is unmounted.
    sshfs_.wait();
}

} // namespace fs_test
