/*
 * Builds file trees in scratch folders, runs prunall on them as a child process and gathers what
 * it wrote, how it ended and what it left, together with the message texts tests compare against.
 * A run starts with the argument and environment vectors, forks, sets up the child in enter, and
 * execs. The parent then reads pipes or a pseudo terminal until they close or a stall_watch sees
 * no more movement, and decode turns the wait status into a result. Set-up errors throw through
 * check in the parent, while the child can only report them by exit codes 126 and 127.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdexcept>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

namespace host_test {

namespace {

// The text of errno is added here, so this has to be called before anything else can overwrite
// errno.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

void check(bool ok, const std::string& what)
{
    if (!ok)
        fail(what);
}

// Makes the directories above path but not path itself: "/tmp/x/tree/a.txt" gives /tmp, /tmp/x and
// /tmp/x/tree. The search begins at 1 to skip the root's own slash, and EEXIST is accepted because
// the nodes of a tree share parents.
void make_parents(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            fail("mkdir " + parent);
    }
}

// "/tmp/x" becomes "C:\tmp\x" with a backslash as separator and "C:/tmp/x" with a slash.
std::string to_dos(const std::string& path, char separator)
{
    std::string text = "C:" + path;
    std::replace(text.begin(), text.end(), '/', separator);
    return text;
}

// The names in the directory dir, without "." and "..", which it closes.
std::vector<std::string> names_read(DIR* dir)
{
    std::vector<std::string> names;
    // A directory that could not be opened gives the same empty list as one with no entries.
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

} // namespace

// The names come in the order readdir gives them, unsorted.
std::vector<std::string> names_in(const std::string& path)
{
    return names_read(opendir(path.c_str()));
}

namespace {

// Directories get their mode before they are read, since one without read or search permission
// could not be listed or emptied. lstat matters here: chmod follows links, so a link to a
// directory would otherwise change a folder outside the tree.
void make_removable(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    chmod(path.c_str(), 0700);
    for (const std::string& name : names_in(path))
        make_removable(path + "/" + name);
}

// Works depth first, because rmdir takes only an empty directory. A symbolic link is unlinked
// itself and never followed, and failures are passed over, so make_removable has to run first for
// closed directories.
void remove_tree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : names_in(path))
            remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Appends the entries under relative, as paths from root, marked by kind: "sub/" for a directory,
// "l -> target" for a link, "p|" for a fifo, "s=" for a socket, and " (read-only)" after a file
// without the owner's write bit. The mode bit is used rather than an access check, which root
// would pass anyway.
void list_below(const std::string& root, const std::string& relative, std::vector<std::string>& out)
{
    std::string path = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : names_in(path)) {
        std::string entry = relative.empty() ? name : relative + "/" + name;
        std::string full = root + "/" + entry;
        struct stat st;
        // An entry that is gone by the time it is looked at is left out.
        if (lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back(entry + "/");
            list_below(root, entry, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(full.c_str(), target, sizeof target);
            // readlink writes no terminating null, so the length it returns bounds the text; a
            // failure gives an empty target.
            out.push_back(entry + " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
        } else if (S_ISFIFO(st.st_mode)) {
            out.push_back(entry + "|");
        } else if (S_ISSOCK(st.st_mode)) {
            out.push_back(entry + "=");
        } else {
            out.push_back(entry + ((st.st_mode & S_IWUSR) != 0 ? "" : " (read-only)"));
        }
    }
}

// The pointers lead into args, runner and the static tool, so the caller's strings must live until
// the exec. With the runner { "strace", "-f" } and the argument "C:tree", the command is strace
// -f, the binary, then C:tree.
std::vector<char*> argument_vector(
    const std::vector<std::string>& args, const std::vector<std::string>& runner = {})
{
    static const std::string tool = wrapper();
    std::vector<char*> argv;
    // A run through a command of its own (strace injecting faults, with
    // openat2 failing or not as the test chooses) is left as the test wrote
    // it: under the wrapper, that command would count other calls.
    if (!tool.empty() && runner.empty())
        argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& word : runner)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(PRUNALL_BINARY));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// In the child, between fork and exec: only calls that are safe there.
void enter(const scratch& where, const run_options& options)
{
    // The working directory changes first, so relative paths in the redirections below are
    // resolved from it.
    std::string cwd = options.cwd.empty() ? where.path() : where.path() + "/" + options.cwd;
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    // Without a hard limit of its own the hard limit equals the soft one, so an unprivileged
    // program cannot raise it.
    if (options.descriptor_limit > 0) {
        int hard
            = options.descriptor_hard_limit > 0 ? options.descriptor_hard_limit : options.descriptor_limit;
        rlimit limit { static_cast<rlim_t>(options.descriptor_limit), static_cast<rlim_t>(hard) };
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(126);
    }
    // These take the place of the pipes or the terminal already set on 0, 1 and 2. The opened
    // descriptor closes at the exec, while the copy dup2 makes does not carry the close-on-exec
    // flag and stays.
    for (auto [fd, path] : { std::pair { 0, &options.input_file }, std::pair { 1, &options.output_file },
             std::pair { 2, &options.error_file } }) {
        if (path->empty())
            continue;
        int flags = fd == 0 ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        int file = open(path->c_str(), flags, 0644);
        if (file < 0 || dup2(file, fd) != fd)
            _exit(126);
    }
    // The limit holds for this process from here on and is inherited across the exec, so it covers
    // a runner as well as prunall.
    if (options.address_space_limit > 0) {
        rlimit limit { options.address_space_limit, options.address_space_limit };
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
    }
    // The program starts with the three standard descriptors and those the
    // options leave it, not with what the test program holds without
    // close-on-exec at the fork (what the test program's own caller left
    // open is closed once, at its start: tests/common/test_main.cpp).
    if (close_range(3, ~0u, 0) != 0)
        _exit(126);
    // Everything from 3 up was just closed, so these take the numbers from 3 on: five of them are
    // 3 to 7. They are opened without O_CLOEXEC so that they survive the exec, and must fit under
    // the descriptor limit set above.
    for (int i = 0; i < options.inherited_descriptors; ++i)
        if (open("/dev/null", O_RDONLY) < 0)
            _exit(126);
    // Privileges go last, after the steps that may need them. Groups go before the user, because a
    // process that has given up root may no longer change its groups; setting all three ids leaves
    // no saved id to return to.
    if (options.nobody) {
        if (setgroups(0, nullptr) != 0 || setresgid(NOBODY, NOBODY, NOBODY) != 0
            || setresuid(NOBODY, NOBODY, NOBODY) != 0)
            _exit(126);
    }
}

// Whether an entry of the environment sets the variable that `added` sets.
bool same_variable(const char* entry, const std::string& added)
{
    // The comparison includes the '=': for "PRUNALL_THREADS=1" it covers 16 characters, so
    // "PRUNALL_THREADS_X=1" does not match. An addition without '=' replaces nothing.
    size_t name = added.find('=');
    return name != std::string::npos && strncmp(entry, added.c_str(), name + 1) == 0;
}

// The environment of the program: the tests' own and the options' additions,
// which take the place of a variable of the same name.
std::vector<char*> environment_vector(const run_options& options)
{
    // The entries point into environ and into options, which must both stay unchanged until the
    // exec.
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& added : options.environment)
            replaced = replaced || same_variable(*e, added);
        if (!replaced)
            envp.push_back(*e);
    }
    for (const std::string& added : options.environment)
        envp.push_back(const_cast<char*>(added.c_str()));
    envp.push_back(nullptr);
    return envp;
}

// An empty TMPDIR counts as unset.
std::string temporary_folder()
{
    const char* base = getenv("TMPDIR");
    return base != nullptr && *base != 0 ? base : "/tmp";
}

// An end by a signal gives status -1, which no exit code can equal, and the signal's number beside
// it.
void decode(int status, result& r)
{
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.status = -1;
        r.signal = WTERMSIG(status);
    }
}

} // namespace

// Tried once per test process, on the command true. This covers both a missing strace and a system
// that refuses tracing, as either makes the shell command fail.
bool strace_works()
{
    static const bool works = system("strace -o /dev/null true >/dev/null 2>&1") == 0;
    return works;
}

// The part before the first colon names the calls to trace: "newfstatat:error=EIO:when=3+" gives
// trace=newfstatat and passes the whole text to inject=. The log goes to /dev/null so that
// strace's lines do not mix with the standard error the test reads.
std::vector<std::string> strace_injecting(const std::string& injection, traced_threads threads)
{
    std::vector<std::string> runner = { "strace" };
    // Without -f strace follows the first thread alone, and the others make their calls
    // undisturbed.
    if (threads == traced_threads::all)
        runner.push_back("-f");
    std::string calls = injection.substr(0, injection.find(':'));
    runner.insert(runner.end(), { "-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=" + injection });
    return runner;
}

bool running_as_root()
{
    return geteuid() == 0;
}

std::string wrapper()
{
    const char* tool = getenv("PRUNALL_HOST_WRAPPER");
    return tool != nullptr ? tool : "";
}

scratch::scratch()
    : scratch(temporary_folder())
{
}

// mkdtemp replaces the six X in place, so it needs a writable buffer ending in a null. Folders
// under one base therefore have names of equal length.
scratch::scratch(const std::string& base)
{
    std::string pattern = base + "/prunall-host-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    check(mkdtemp(text.data()) != nullptr, "mkdtemp");
    path_ = text.data();
    // mkdtemp creates the folder with mode 0700; a run as NOBODY could not enter it.
    check(chmod(path_.c_str(), 0755) == 0, "chmod " + path_);
}

// The modes are opened up over the whole tree first, since remove_tree does not change them.
// Whatever holds a mount or an immutable file in the folder must be destroyed before this.
scratch::~scratch()
{
    make_removable(path_);
    remove_tree(path_);
}

std::string scratch::dos() const
{
    return to_dos(path_, '\\');
}

std::string scratch::dos_slashes() const
{
    return to_dos(path_, '/');
}

namespace {

// Size, mode and owner keep node's defaults unless the caller sets them afterwards.
node of_kind(const std::string& path, kind type, const std::string& target = "")
{
    node n;
    n.path = path;
    n.type = type;
    n.target = target;
    return n;
}

} // namespace

node file(const std::string& path, uint64_t size)
{
    node n = of_kind(path, kind::file);
    n.size = size;
    return n;
}

node directory(const std::string& path)
{
    return of_kind(path, kind::directory);
}

// The target is stored in the link exactly as given and need not exist.
node link(const std::string& path, const std::string& target)
{
    return of_kind(path, kind::link, target);
}

// Here file is a path inside the scratch folder, unlike the target of link, and its node must come
// earlier in the tree.
node hard_link(const std::string& path, const std::string& file)
{
    return of_kind(path, kind::hard_link, file);
}

node fifo(const std::string& path)
{
    return of_kind(path, kind::fifo);
}

node socket(const std::string& path)
{
    return of_kind(path, kind::socket);
}

// Creates the nodes in the order given, making missing parents on the way, and throws at the first
// failure. Since modes are set in reverse order, a directory with a mode of its own must be listed
// ahead of its contents; a negative mode leaves what creation gave.
void build(const scratch& where, const std::vector<node>& tree)
{
    for (const node& n : tree) {
        std::string path = where.path() + "/" + n.path;
        make_parents(path);
        switch (n.type) {
        case kind::file: {
            // O_EXCL makes a file listed twice an error instead of silently overwriting the first.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            check(fd >= 0, "create " + path);
            // Above 1 MiB (1048576 bytes) the file is only extended, which leaves a hole and takes
            // next to no disk space; up to and including that size it is really written.
            if (n.size > (1u << 20)) {
                check(ftruncate(fd, static_cast<off_t>(n.size)) == 0, "truncate " + path);
            } else {
                std::string content(n.size, 'x');
                check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
                    "write " + path);
            }
            close(fd);
            break;
        }
        case kind::directory:
            // The directory may already be there as the parent of an earlier node.
            check(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + path);
            break;
        case kind::link:
            check(symlink(n.target.c_str(), path.c_str()) == 0, "symlink " + path);
            break;
        case kind::hard_link:
            // The :: picks the system call; plain link here is the function that makes a node. The
            // same goes for ::socket below.
            check(::link((where.path() + "/" + n.target).c_str(), path.c_str()) == 0, "link " + path);
            break;
        case kind::fifo:
            check(mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path);
            break;
        case kind::socket: {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // Strictly less, so that the terminating null copied below fits too.
            check(path.size() < sizeof address.sun_path, "socket path too long " + path);
            memcpy(address.sun_path, path.c_str(), path.size() + 1);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            check(fd >= 0, "socket");
            check(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind " + path);
            // Closing the descriptor leaves the socket's entry in the folder, which is all the
            // tree needs.
            close(fd);
            break;
        }
        }
        // lchown changes a symbolic link itself, not what it points to.
        if (n.nobody)
            check(lchown(path.c_str(), NOBODY, NOBODY) == 0, "chown " + path);
    }
    // Modes last, deepest first, so that a directory closed to writing still
    // gets its contents.
    for (auto n = tree.rbegin(); n != tree.rend(); ++n)
        if (n->mode >= 0)
            check(chmod((where.path() + "/" + n->path).c_str(), static_cast<mode_t>(n->mode)) == 0,
                "chmod " + n->path);
}

// remove_tree hands whole paths to the system, which refuses those beyond PATH_MAX, while rm can
// go down by directory descriptors. The path stands in single quotes for the shell, so it must not
// contain one. A failure is recorded rather than thrown, as this is a destructor.
remove_deep_tree::~remove_deep_tree()
{
    if (system(("rm -rf '" + path + "'").c_str()) != 0)
        ADD_FAILURE() << "could not remove " << path;
}

// Makes top and then levels directories named "d", each inside the last. Working from a descriptor
// lets the chain grow deeper than a path can be long. The descriptor passed to fill belongs to
// this function: fill may create entries through it but must not close it.
void build_chain(const scratch& where, const std::string& top, unsigned levels,
    const std::function<void(int directory, unsigned depth)>& fill)
{
    std::string path = where.path() + "/" + top;
    make_parents(path);
    check(mkdir(path.c_str(), 0755) == 0, "mkdir " + path);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open " + path);
    // fill runs before the test for the end, so it sees the deepest directory too: levels 2 calls
    // it for depths 0, 1 and 2, that is top, top/d and top/d/d.
    for (unsigned depth = 0;; ++depth) {
        if (fill)
            fill(fd, depth);
        if (depth == levels)
            break;
        check(mkdirat(fd, "d", 0755) == 0, "mkdir d in " + top);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(next >= 0, "open d in " + top);
        // The parent is let go once the child is open, so at most two descriptors are held at any
        // depth.
        close(fd);
        fd = next;
    }
    close(fd);
}

void chain_below(int dirfd, unsigned levels)
{
    // The loop closes each descriptor it leaves, so it starts from a copy and the caller's stays
    // open.
    int fd = dup(dirfd);
    check(fd >= 0, "dup");
    for (unsigned i = 0; i < levels; ++i) {
        check(mkdirat(fd, "d", 0755) == 0, "mkdir d");
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(next >= 0, "open d");
        close(fd);
        fd = next;
    }
    close(fd);
}

// Names the directory build_chain reaches at that depth: "tree", 2 and '/' give "tree/d/d".
std::string chain_path(const std::string& top, unsigned depth, char separator)
{
    std::string path = top;
    for (unsigned i = 0; i < depth; ++i)
        path += std::string(1, separator) + "d";
    return path;
}

std::vector<std::string> host_order(int directory)
{
    // Opening "." gives a new read position at the start; a dup would share the caller's position
    // and move it.
    int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open a directory to list");
    DIR* dir = fdopendir(fd);
    check(dir != nullptr, "fdopendir");
    // The stream has taken over fd, and names_read closes both.
    return names_read(dir);
}

std::vector<std::string> host_order(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open " + path);
    std::vector<std::string> names = host_order(fd);
    // The other overload listed through a descriptor of its own, so this one is still open.
    close(fd);
    return names;
}

// A failed mount does not throw: it is kept in done_, so that a test can skip where mounting is
// not allowed.
mounted::mounted(const std::string& source, const std::string& target, const char* type, unsigned long flags)
    : target_(target)
{
    done_ = mount(source.c_str(), target.c_str(), type, flags, nullptr) == 0;
}

// Declare this after its scratch folder, so that it is destroyed first: remove_tree would
// otherwise go into the mount and, for a bind mount, delete the files of its source. MNT_DETACH
// takes the mount out of the tree even while something still uses it.
mounted::~mounted()
{
    if (done_)
        umount2(target_.c_str(), MNT_DETACH);
}

// Takes a name relative to dirfd, so it can be used from build_chain's fill at depths no path
// reaches. Large sizes become holes, as in build.
void file_at(int dirfd, const std::string& name, uint64_t size, int mode)
{
    int fd = openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "create " + name);
    if (size > (1u << 20)) {
        check(ftruncate(fd, static_cast<off_t>(size)) == 0, "truncate " + name);
    } else if (size > 0) {
        std::string content(size, 'x');
        check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()),
            "write " + name);
    }
    close(fd);
    if (mode != 0644)
        check(fchmodat(dirfd, name.c_str(), static_cast<mode_t>(mode), 0) == 0, "chmod " + name);
}

namespace {

// Returns false where the file system has no such flags or the process lacks the privilege.
// Opening for reading is enough, and necessary for clearing the flag: an immutable file cannot be
// opened for writing.
bool change_immutable(const std::string& path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The other flags read from the file are written back as they were. If reading them failed,
    // the && below keeps this value from being written.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

} // namespace

immutable_file::immutable_file(const std::string& p)
    : path(p)
    , set(change_immutable(p, true))
{
}

// An immutable file cannot be unlinked, so the flag has to go before the scratch folder does.
// Nothing is undone if the flag was not set.
immutable_file::~immutable_file()
{
    if (set)
        change_immutable(path, false);
}

std::vector<std::string> listing(const std::string& root)
{
    std::vector<std::string> out;
    list_below(root, "", out);
    // Sorting removes the host's own order, and puts "tree/" ahead of "tree/a.txt", since a prefix
    // sorts before what extends it.
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the program to its end with its input prepared in full, and returns both outputs and the
// way it ended. A run that stalls is killed and marked as such.
result run_prunall(const scratch& where, const std::vector<std::string>& args, const std::string& input,
    const run_options& options)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the program; the copies on 0, 1 and 2 made by dup2
    // lose the flag and remain.
    check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    // The input is small: it fits the pipe whole before the program starts.
    check(input.size() < 65536, "input too long");
    check(write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()), "write input");
    // With the last write end closed, the program reads end of file once it has used up the input.
    close(in[1]);
    // Both vectors are built before the fork, so that the child has no need to allocate for them.
    std::vector<char*> argv = argument_vector(args, options.runner);
    std::vector<char*> envp = environment_vector(options);
    pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        enter(where, options);
        // Starts the binary with an empty argument list, without even a program name; runner and
        // wrapper play no part.
        if (options.without_arguments) {
            char* none[] = { nullptr };
            execve(PRUNALL_BINARY, none, envp.data());
        }
        execvpe(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and buffered output inherited from the test program. 127
        // means the command could not be started, 126 that enter failed.
        _exit(127);
    }
    // The parent must drop its copies of the write ends, or the reads below would never see end of
    // file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    result r;
    pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
    std::string* sinks[2] = { &r.out, &r.err };
    int open_count = 2;
    stall_watch watch(child, std::chrono::seconds(options.stall_seconds));
    // Both pipes are read in turn as they fill: waiting for one alone could leave the program
    // blocked writing to the other. The one-second limit on poll lets the watch be asked even when
    // no output comes.
    while (open_count > 0 && watch.moving()) {
        if (poll(fds, 2, 1000) < 0 && errno != EINTR)
            fail("poll");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
                watch.progress();
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so a finished pipe drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // A pipe still open here means the watch gave up. The kill makes sure that the waitpid below
    // returns.
    if (open_count > 0) {
        kill(child, SIGKILL);
        r.killed = true;
        for (pollfd& p : fds)
            if (p.fd >= 0)
                close(p.fd);
    }
    int status = 0;
    check(waitpid(child, &status, 0) == child, "waitpid");
    decode(status, r);
    return r;
}

terminal_run::terminal_run(
    const scratch& where, const std::vector<std::string>& args, const run_options& options)
{
    std::vector<char*> argv = argument_vector(args, options.runner);
    std::vector<char*> envp = environment_vector(options);
    int slave = -1;
    check(openpty(&master_, &slave, nullptr, nullptr, nullptr) == 0, "openpty");
    // The test's changes are made before the fork, so the program finds them in place from its
    // first instruction.
    if (options.terminal) {
        termios settings {};
        check(tcgetattr(slave, &settings) == 0, "tcgetattr");
        options.terminal(settings);
        check(tcsetattr(slave, TCSANOW, &settings) == 0, "tcsetattr");
    }
    // The settings the program finds, read before it can change them.
    check(tcgetattr(slave, &initial_) == 0, "tcgetattr");
    child_ = fork();
    check(child_ >= 0, "fork");
    if (child_ == 0) {
        close(master_);
        // Starts a new session with the slave as its controlling terminal and as descriptors 0, 1
        // and 2. enter comes afterwards, so that its redirections win over the terminal.
        if (login_tty(slave) != 0)
            _exit(126);
        enter(where, options);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(slave);
    // Non-blocking, so a read that finds nothing returns at once with EAGAIN.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The screen only uses master_; the destructor here closes it.
    screen_.attach(master_);
}

// After finish child_ is -1, so only a child not yet waited for is killed and reaped.
terminal_run::~terminal_run()
{
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
}

// Returns false only once the terminal is closed. A timeout or an interruption returns true with
// no new text, so callers compare the text's length to see whether anything came.
bool pty_screen::read(int timeout_ms)
{
    if (closed_)
        return false;
    pollfd p { master_, POLLIN, 0 };
    if (poll(&p, 1, timeout_ms) <= 0)
        return true;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) {
        text_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    // EIO: the program has closed the terminal.
    closed_ = true;
    return false;
}

// The program on the terminal is this process's child, or below it: the
// waits give up once nothing there has moved for a long while, never
// because the run is slow.
bool pty_screen::wait_for(const std::string& text)
{
    stall_watch watch;
    for (;;) {
        // The search starts behind the previous match, so waiting twice for the same question
        // needs it to appear twice.
        size_t at = text_.find(text, consumed_);
        if (at != std::string::npos) {
            consumed_ = at + text.size();
            return true;
        }
        size_t before = text_.size();
        // A read that returns false has added no text, so everything received has already been
        // searched.
        if (!read(100))
            return false;
        if (text_.size() != before)
            watch.progress();
        else if (!watch.moving())
            return false;
    }
}

// Stops at the closed terminal or when nothing moves any longer; closed() tells the two apart
// afterwards.
void pty_screen::read_to_end()
{
    stall_watch watch;
    for (size_t before = text_.size(); read(100); before = text_.size()) {
        if (text_.size() != before)
            watch.progress();
        else if (!watch.moving())
            return;
    }
}

bool terminal_run::wait_for(const std::string& text)
{
    return screen_.wait_for(text);
}

bool terminal_run::wait_for_key_mode(bool on)
{
    stall_watch watch(child_);
    while (watch.moving()) {
        bool canonical = (modes().c_lflag & ICANON) != 0;
        // Key mode is on when ICANON is off, so the state asked for is reached when the two values
        // differ.
        if (canonical != on)
            return true;
        // Takes up output while waiting, as a program blocked on a full terminal buffer would
        // never get to change the mode.
        screen_.read(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void terminal_run::type(const std::string& keys)
{
    check(write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size()), "type");
}

// Reads all output first, then waits for the child; one that still holds the terminal open is
// killed so that the wait ends. To be called once, as it gives up the child.
result terminal_run::finish()
{
    screen_.read_to_end();
    result r;
    int status = 0;
    if (!screen_.closed())
        kill(child_, SIGKILL);
    check(waitpid(child_, &status, 0) == child_, "waitpid");
    // The process id is free for reuse after the wait, so the destructor must not signal it.
    child_ = -1;
    decode(status, r);
    r.out = screen_.rest();
    return r;
}

termios terminal_run::initial_modes() const
{
    return initial_;
}

// On Linux, asking the master side gives the settings of the terminal the program sees.
termios terminal_run::modes() const
{
    termios t {};
    check(tcgetattr(master_, &t) == 0, "tcgetattr");
    return t;
}

std::string reason(const std::string& line)
{
    return "prunall: " + line + "\n";
}

// For "'/'" the note is left out; a quoted "'/..'" would be followed by " (same as '/')".
std::string dangerous(const std::string& quoted)
{
    return reason(
        "it is dangerous to operate recursively on " + quoted + (quoted == "'/'" ? "" : " (same as '/')"));
}

std::string working_directory(const std::string& quoted)
{
    return reason("refusing to remove " + quoted + ": it is the working directory");
}

std::string holds_working_directory(const std::string& quoted)
{
    return reason("refusing to remove " + quoted + ": it holds the working directory");
}

std::string dot_or_dot_dot(const std::string& quoted)
{
    return reason("refusing to remove '.' or '..' directory: skipping " + quoted);
}

std::string cannot_access(const std::string& quoted, const std::string& why)
{
    return reason("cannot access " + quoted + ": " + why);
}

std::string no_such_drive(char letter)
{
    return reason(
        std::string("there is no drive ") + letter + ": here (C: is the only one, and its root is '/')");
}

std::string interrupted(uint64_t files, uint64_t of_files, uint64_t directories, uint64_t of_directories)
{
    return reason("interrupted: " + std::to_string(files) + " of " + std::to_string(of_files) + " files and "
        + std::to_string(directories) + " of " + std::to_string(of_directories)
        + " directories removed; the rest is left");
}

// Both the verb and the ending depend on the count: 1 gives "1 of these files is read-only; it
// will be asked about", 3 gives "3 of these files are read-only; each will be asked about".
std::string read_only_found(unsigned count, asked questions)
{
    std::string line = std::to_string(count) + (count == 1 ? " of these files is" : " of these files are");
    line += " read-only; ";
    if (questions == asked::each)
        line += count == 1 ? "it will be asked about (-I deletes it without asking)"
                           : "each will be asked about (-I: none)";
    else
        line += count == 1 ? "it will not be asked about (-I)" : "none will be asked about (-I)";
    return reason(line);
}

std::string unread_found(unsigned directories)
{
    return reason("the figures leave out what could not be read in " + std::to_string(directories)
        + (directories == 1 ? " directory" : " directories"));
}

std::string out_of_reach(const std::string& quoted)
{
    return reason("cannot delete " + quoted
        + ": its path is longer than 32763 characters, so the tree cannot be deleted whole; nothing was "
          "deleted");
}

std::vector<std::string> preloading(const char* shim)
{
    std::vector<std::string> environment = { std::string("LD_PRELOAD=") + shim };
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime stops a program when another library is loaded ahead of it, as a
    // preloaded shim is, so that check is turned off. Options already set are kept in front: "a=1"
    // becomes "a=1:verify_asan_link_order=0".
    const char* asan = getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "")
        + "verify_asan_link_order=0");
#endif
    return environment;
}

// A file that cannot be opened reads as empty, so the waits below can begin before it exists.
std::string file_text(const std::string& path)
{
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Reads the whole file afresh about every millisecond, and gives up with false once the watch sees
// no movement.
bool wait_for_file(const std::string& path, const std::string& text)
{
    stall_watch watch;
    while (file_text(path).find(text) == std::string::npos) {
        if (!watch.moving())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until the file holds the read-only question at least count times. The 60 seconds run from
// the last change of the text, not from the start, so a slow run that keeps writing is never cut
// off.
bool wait_for_questions(const std::string& path, size_t count)
{
    std::string question = confirm_read_only();
    std::string seen;
    auto still = std::chrono::steady_clock::now();
    for (;;) {
        std::string text = file_text(path);
        size_t found = 0;
        for (size_t at = text.find(question); at != std::string::npos; at = text.find(question, at + 1))
            ++found;
        if (found >= count)
            return true;
        if (text != seen) {
            seen = text;
            still = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - still > std::chrono::seconds(60)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace host_test
