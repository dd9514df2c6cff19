/*
 * Sets up and takes down what a file-system test borrows from the host. enter_private_mounts has
 * to run before the first mount, since it keeps later mounts from reaching the host and points
 * TMPDIR at the private tmpfs. Programs are forked through start: run_command reads their output
 * to its end and reaps them, while server keeps the process id and reaps it later. server and
 * mount_point each own one resource, with -1 or an empty target meaning nothing is held, so
 * stopping or releasing twice does nothing. wait_for_mount joins the two, polling the mount table
 * while the server runs.
 */
#include "mounts.h"

#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "stall_watch.h"

namespace fs_test {

namespace {

// A wait for a state gives up once nothing below the test has moved for a
// long while (stall_watch.h), never because the state is slow to come.

// How often a wait looks at the state again.
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(2);

std::string temporary_folder()
{
    // An empty TMPDIR counts as unset, so the pattern built from it never starts at the root
    // folder.
    const char* base = getenv("TMPDIR");
    return base != nullptr && *base != 0 ? base : "/tmp";
}

// The folder that the namespace's tmpfs is mounted on: one of its own below
// the temporary folder, never the temporary folder itself, which may hold
// the build and the program under test.
std::string private_folder;

void remove_private_folder()
{
    // Detaching works even while files on the tmpfs are still open; until the mount is off the
    // folder, rmdir would fail as busy.
    umount2(private_folder.c_str(), MNT_DETACH);
    rmdir(private_folder.c_str());
}

readiness make_private_mounts()
{
    if (geteuid() != 0)
        return absent("needs root to make file systems");
    std::string pattern = temporary_folder() + "/prunall-filesystems-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    if (mkdtemp(text.data()) == nullptr)
        return broken("cannot make a folder in " + temporary_folder() + ": " + strerror(errno));
    private_folder = text.data();
    // The folder is made before the namespace is split off, so it exists in the host's view too
    // and has to be removed by hand when this step fails.
    if (unshare(CLONE_NEWNS) != 0) {
        rmdir(private_folder.c_str());
        return absent(std::string("no mount namespace of its own here: ") + strerror(errno));
    }
    // Registered before the mounts, so the failure returns below also leave no folder behind.
    // Registered after private_folder was constructed, it runs before that string is destroyed.
    atexit(remove_private_folder);
    // A new namespace may still share propagation with the one it was copied from; without this
    // step the tmpfs and every later mount could appear on the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return broken(std::string("cannot make the mounts private: ") + strerror(errno));
    if (mount("prunall-test", private_folder.c_str(), "tmpfs", 0, "mode=1777") != 0)
        return broken("cannot mount a tmpfs on " + private_folder + ": " + strerror(errno));
    // Every folder the tests make from here on lies on that tmpfs.
    setenv("TMPDIR", private_folder.c_str(), 1);
    return {};
}

std::vector<char*> argument_vector(const std::vector<std::string>& argv)
{
    // The pointers borrow the characters of argv, which must outlive the result; the closing null
    // is the end mark that execvp needs.
    std::vector<char*> words;
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    return words;
}

// In the child between fork and exec: a child that outlives the test's
// process would keep its mounts alive, so it dies with it.
void die_with_parent(pid_t parent)
{
    // The kernel sends this signal when the thread that forked ends, so start belongs on a thread
    // that lives as long as the child should. A parent that died before the prctl call would send
    // nothing, which the comparison with the id taken before the fork catches.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(126);
}

pid_t start(const std::vector<std::string>& argv, int output)
{
    // Built before the fork, so the child allocates no memory: another thread could have held the
    // allocator's lock at that moment.
    std::vector<char*> words = argument_vector(argv);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        die_with_parent(parent);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // The copies made by dup2 lose the close-on-exec flag, so the program keeps 1 and 2 while
        // the original descriptor closes at exec.
        dup2(output, 1);
        dup2(output, 2);
        execvp(words[0], words.data());
        // Reached only if exec failed. _exit skips the atexit handlers, which in the child would
        // unmount the test's private folder.
        _exit(127);
    }
    return child;
}

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    // Zero comes once every copy of the write end is closed, so a background process that the
    // program leaves behind with its output open prolongs the read.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    return text;
}

int exit_status(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    // A signal's number is added to 128, as shells do: a process killed by SIGKILL, 9, gives 137.
    return 128 + WTERMSIG(wait_status);
}

// Unescapes a field of mountinfo, where a space is \040.
std::string unescaped(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            // For /a\040b the backslash is at 2, the digits 040 read in base 8 give 32, a space,
            // and i moves to 5 so that the loop goes on at b.
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

int open_free_loop_device(int control, int image)
{
    // Other processes take free devices at the same time: one that is
    // taken between the question and the configuration is asked again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            return -1;
        int device = open(("/dev/loop" + std::to_string(number)).c_str(), O_RDWR | O_CLOEXEC);
        if (device < 0)
            continue;
        loop_config config {};
        config.fd = static_cast<unsigned>(image);
        // With autoclear the device drops its image at the last close, so the caller must keep the
        // returned descriptor open until the file system is mounted.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(device, LOOP_CONFIGURE, &config) == 0)
            return device;
        // Saved first, as close may overwrite errno, which decides between another attempt and
        // giving up.
        int why = errno;
        close(device);
        if (why != EBUSY)
            return -1;
    }
    return -1;
}

} // namespace

readiness absent(const std::string& why)
{
    return { availability::absent, why };
}

readiness broken(const std::string& why)
{
    return { availability::broken, why };
}

readiness enter_private_mounts()
{
    static const readiness entered = make_private_mounts();
    return entered;
}

std::string find_program(const std::string& name)
{
    const char* path = getenv("PATH");
    // The system folders come last, so PATH wins. With PATH unset the list starts with a colon,
    // and the empty entry this gives is skipped below. execvp searches PATH alone, so a program
    // found only in these folders has to be started by the path returned here.
    std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream list(folders);
    for (std::string folder; std::getline(list, folder, ':');) {
        std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

readiness need_program(const std::string& name, const std::string& package)
{
    if (find_program(name).empty())
        return absent(name + " is missing (Debian package " + package + ")");
    return {};
}

bool kernel_has(const std::string& type)
{
    std::ifstream known("/proc/filesystems");
    // A line is a type after a tab, with nodev before the tab for types without a device. The type
    // must end the line and follow a tab: xfs matches a tab and xfs, but fs does not, as an x
    // stands before it.
    for (std::string line; std::getline(known, line);)
        if (line.size() >= type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0
            && (line.size() == type.size() || line[line.size() - type.size() - 1] == '\t'))
            return true;
    return false;
}

command_result run_command(const std::vector<std::string>& argv)
{
    int out[2];
    command_result result;
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    pid_t child = start(argv, out[1]);
    // While this process holds the write end, read_all would never see the end of the output.
    close(out[1]);
    // Read before waiting: a program that fills the pipe blocks until someone reads, and would
    // never exit. If the fork failed, the output is empty and the status stays -1.
    result.output = read_all(out[0]);
    close(out[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child)
        result.status = exit_status(status);
    return result;
}

std::string failure_of(const std::vector<std::string>& argv)
{
    command_result result = run_command(argv);
    if (result.status == 0)
        return "";
    std::string command;
    for (const std::string& word : argv)
        command += (command.empty() ? "" : " ") + word;
    return command + ": status " + std::to_string(result.status) + ": " + result.output;
}

server::server(const std::vector<std::string>& argv, const std::string& log)
    : log_(log)
{
    int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Without a log nothing is started; pid_ stays -1 and running() says false.
    if (output < 0)
        return;
    pid_ = start(argv, output);
    close(output);
}

server::~server()
{
    stop();
}

server::server(server&& other) noexcept
    : pid_(other.pid_)
    , status_(other.status_)
    , log_(std::move(other.log_))
{
    // Ownership moves with the id; otherwise the destructor of other would kill the process that
    // this one now holds.
    other.pid_ = -1;
}

server& server::operator=(server&& other) noexcept
{
    if (this != &other) {
        // The process held so far is killed and reaped before its id is overwritten, or nothing
        // could end it before the test does.
        stop();
        pid_ = other.pid_;
        status_ = other.status_;
        log_ = std::move(other.log_);
        other.pid_ = -1;
    }
    return *this;
}

bool server::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    status_ = exit_status(status);
    // Once reaped, the id may be given to another process, so it is forgotten here and stop()
    // cannot kill a stranger.
    pid_ = -1;
    return false;
}

int server::wait()
{
    host_test::stall_watch watch;
    while (running() && watch.moving())
        std::this_thread::sleep_for(LOOK_AGAIN);
    // Does nothing if the process ended by itself, whose status running() has stored; after a
    // stall it kills, and the status becomes 137.
    stop();
    return status_;
}

void server::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    // A process that had already exited but was not yet reaped keeps its own exit status, as the
    // signal no longer affects it.
    if (waitpid(pid_, &status, 0) == pid_)
        status_ = exit_status(status);
    pid_ = -1;
}

mount_point::~mount_point()
{
    release();
}

mount_point::mount_point(mount_point&& other) noexcept
    : target_(std::move(other.target_))
{
    // A moved-from string may hold anything, so it is cleared explicitly; a target left in it
    // would be unmounted when other goes.
    other.target_.clear();
}

mount_point& mount_point::operator=(mount_point&& other) noexcept
{
    if (this != &other) {
        release();
        target_ = std::move(other.target_);
        other.target_.clear();
    }
    return *this;
}

void mount_point::release()
{
    if (target_.empty())
        return;
    // A busy file system (a server still closing its files) is detached
    // at once and goes when its last user lets go.
    if (umount2(target_.c_str(), 0) != 0)
        umount2(target_.c_str(), MNT_DETACH);
    target_.clear();
}

bool mount_file_system(
    const std::string& source, const std::string& target, const std::string& type, const std::string& options)
{
    // An empty option string is passed as null, meaning no options. The target may be any existing
    // folder; the caller unmounts it, for example through a mount_point.
    return mount(source.c_str(), target.c_str(), type.c_str(), 0, options.empty() ? nullptr : options.c_str())
        == 0;
}

readiness mount_image(const std::string& image, const std::string& target, const std::string& type)
{
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        return absent(std::string("no loop devices here: ") + strerror(errno));
    int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
    int device = file < 0 ? -1 : open_free_loop_device(control, file);
    // Kept before the closes below can change it. The image's descriptor may go at once, since an
    // attached loop device holds its own reference to the file.
    int why = errno;
    close(control);
    if (file >= 0)
        close(file);
    if (device < 0)
        return broken(std::string("cannot attach a loop device to ") + image + ": " + strerror(why));
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", device);
    char name[64] = {};
    // The link of the open descriptor names the device, such as /dev/loop3, so its number need not
    // be handed back. readlink adds no terminator; the zeroed array and the byte held back supply
    // it.
    ssize_t length = readlink(path, name, sizeof name - 1);
    bool mounted = length > 0 && mount_file_system(name, target, type);
    why = errno;
    // Closed only now: the device lets its image go when its last user
    // closes it, the file system mounted on it from here on.
    close(device);
    if (mounted)
        return {};
    // ENODEV means that the type is unknown to the kernel, which skips the test; another error
    // means that the mount was possible and failed.
    if (why == ENODEV)
        return absent("the kernel has no " + type + " file system");
    return broken("cannot mount " + image + " as " + type + ": " + strerror(why));
}

bool is_mounted(const std::string& target)
{
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The fifth field is the mount point: 36 35 98:0 / /tmp/x gives /tmp/x. The comparison is
        // by text, so target must be absolute, without symbolic links or a trailing slash.
        fields >> id >> parent >> device >> root >> point;
        if (unescaped(point) == target)
            return true;
    }
    return false;
}

bool wait_for_mount(const std::string& target, server& owner)
{
    host_test::stall_watch watch;
    while (!is_mounted(target)) {
        // A server that ended can no longer mount anything, so the wait stops early. One that puts
        // itself in the background would look ended here and must stay in the foreground.
        if (!owner.running() || !watch.moving())
            return false;
        std::this_thread::sleep_for(LOOK_AGAIN);
    }
    return true;
}

} // namespace fs_test
