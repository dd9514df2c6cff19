// What the file-system tests need of the host around prunall: a private
// mount namespace with a temporary folder of its own, loop devices, mounts
// that go when the test does, other programs run to their end or kept
// running as servers, and waits for the states they reach.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace fs_test {

// Whether something a test needs is here. Absent: the kernel lacks a file
// system type, a program is missing or the run is not root, and the test
// skips; broken: it is here and did not work, and the test fails.
enum class availability { present, absent, broken };

struct readiness {
    availability state = availability::present;
    std::string why; // for absent and broken

    bool ready() const { return state == availability::present; }
};

readiness absent(const std::string& why);
readiness broken(const std::string& why);

// Moves this process into a mount namespace of its own, where no mount
// propagates back, and mounts a fresh tmpfs on a folder of its own below
// the temporary folder (TMPDIR, or /tmp), which becomes TMPDIR: every mount,
// image and file a test makes there goes with the namespace when the last
// of its processes ends, however the test ends, and the empty folder at the
// process's exit. Done once a process; later calls give the first answer.
readiness enter_private_mounts();

// The path of a program in PATH or the system's sbin folders; "" if none.
std::string find_program(const std::string& name);
// absent, naming the Debian package, when the program is missing.
readiness need_program(const std::string& name, const std::string& package);

// Whether the kernel knows the file system type (or loads it for a mount).
bool kernel_has(const std::string& type);

// A program run to its end, its standard output and error together.
struct command_result {
    int status = -1;
    std::string output;
};
command_result run_command(const std::vector<std::string>& argv);
// "" if the command succeeded, else what it printed and its status.
std::string failure_of(const std::vector<std::string>& argv);

// A program left running beside the test, with its output in log; it is
// killed when the test's process ends, whatever the reason, and when this
// goes.
class server {
public:
    server() = default;
    server(const std::vector<std::string>& argv, const std::string& log);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;
    server(server&& other) noexcept;
    server& operator=(server&& other) noexcept;

    bool running();
    // Waits for the end of a process that was asked to end (by an unmount,
    // say); kills it if it is not gone by the guard. Its exit status.
    int wait();
    void stop();
    const std::string& log() const { return log_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string log_;
};

// A file system mounted for as long as this lives, unmounted (and a loop
// device under it let go) when it goes.
class mount_point {
public:
    mount_point() = default;
    explicit mount_point(const std::string& target)
        : target_(target)
    {
    }
    ~mount_point();
    mount_point(const mount_point&) = delete;
    mount_point& operator=(const mount_point&) = delete;
    mount_point(mount_point&& other) noexcept;
    mount_point& operator=(mount_point&& other) noexcept;

    void release();
    const std::string& target() const { return target_; }

private:
    std::string target_;
};

// Mounts source on target; errno is set when it fails.
bool mount_file_system(const std::string& source, const std::string& target, const std::string& type,
    const std::string& options = "");
// Mounts the image file on target through a loop device that the kernel
// lets go once the file system is unmounted.
readiness mount_image(const std::string& image, const std::string& target, const std::string& type);

// Whether a file system is mounted at target in this namespace
// (/proc/self/mountinfo), and a wait for it while owner runs.
bool is_mounted(const std::string& target);
bool wait_for_mount(const std::string& target, server& owner);

} // namespace fs_test
