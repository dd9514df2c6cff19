// Runs the built prunall on real trees in fresh folders: builds the trees,
// runs the program with piped input or in a pseudo-terminal, and lists what
// is left on disk.
#pragma once

#include <functional>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "expected.h"
#include "stall_watch.h"

namespace host_test {

// The program's texts (tests/common/expected.h): the tests compare the Linux
// program's output with on_linux() of them, a terminal's screen with
// on_terminal().
using namespace expected;

// The Linux program's exit statuses, a shell's: 0 when the tree is gone, 1
// for a refusal, a no or a deletion that is not complete, 2 for a command
// line that cannot be run.
constexpr int STATUS_DELETED = 0;
constexpr int STATUS_NOT_DELETED = 1;
constexpr int STATUS_USAGE = 2;

// The unprivileged user that runs the permission cases when the tests run
// as root.
constexpr uid_t NOBODY = 65534;
bool running_as_root();

// A fresh folder for one test, which the unprivileged user can reach; it is
// removed afterwards, whatever modes the test left in it.
class scratch {
public:
    scratch();
    // In a folder of its own below base instead of TMPDIR.
    explicit scratch(const std::string& base);
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    const std::string& path() const { return path_; }
    // The folder as a prunall argument: C:\tmp\x with backslashes, or C:/tmp/x.
    std::string dos() const;
    std::string dos_slashes() const;

private:
    std::string path_;
};

enum class kind { file, directory, link, hard_link, fifo, socket };

// One entry of a tree, its path relative to the scratch folder with "/"
// between components; its parents are made as needed.
struct node {
    std::string path;
    kind type = kind::file;
    uint64_t size = 0; // a file's length; large files are sparse
    std::string target; // a link's text; a hard link's file, relative
    int mode = -1; // -1: the default; set after the whole tree exists
    bool nobody = false;

    node& with_mode(int m)
    {
        mode = m;
        return *this;
    }
    node& owned_by_nobody()
    {
        nobody = true;
        return *this;
    }
};

node file(const std::string& path, uint64_t size = 0);
node directory(const std::string& path);
node link(const std::string& path, const std::string& target);
node hard_link(const std::string& path, const std::string& file);
node fifo(const std::string& path);
node socket(const std::string& path);

void build(const scratch& where, const std::vector<node>& tree);

// Removes a tree whose paths are too long for the scratch folder's own
// clean-up, should the program have left it.
struct remove_deep_tree {
    std::string path;
    ~remove_deep_tree();
};

// A chain top/d/d/.../d of levels directories below the scratch folder,
// each made relative to the one above, so that it may go deeper than a path
// can name. fill adds entries to each directory of the chain, given its
// descriptor and its depth (0 for top).
void build_chain(const scratch& where, const std::string& top, unsigned levels,
    const std::function<void(int directory, unsigned depth)>& fill);
// A chain of levels directories named d below the directory dirfd.
void chain_below(int dirfd, unsigned levels);
// The path of depth levels of such a chain below top: "tree/d/d", or with
// '\\' for the separator, "C:deep\\d\\d".
std::string chain_path(const std::string& top, unsigned depth, char separator = '/');
// A file of size bytes in the directory dirfd.
void file_at(int dirfd, const std::string& name, uint64_t size = 0, int mode = 0644);

// The names in a directory, in the order in which the host lists them.
// names_in gives none for a directory that cannot be opened; host_order
// takes that for a failure of the test.
std::vector<std::string> names_in(const std::string& path);
std::vector<std::string> host_order(const std::string& path);
std::vector<std::string> host_order(int directory);

// A file system mounted over a directory for as long as this lives (done()
// says whether the mount took place).
class mounted {
public:
    mounted(const std::string& source, const std::string& target, const char* type, unsigned long flags);
    ~mounted();
    mounted(const mounted&) = delete;
    mounted& operator=(const mounted&) = delete;
    bool done() const { return done_; }

private:
    std::string target_;
    bool done_ = false;
};

// A file that the host refuses to unlink whatever its mode (its immutable
// flag set), for as long as this lives, so that the scratch folder can go
// afterwards. set says whether the flag could be set (it needs
// CAP_LINUX_IMMUTABLE and a file system that keeps the flag).
struct immutable_file {
    std::string path;
    bool set;
    explicit immutable_file(const std::string& p);
    ~immutable_file();
    immutable_file(const immutable_file&) = delete;
    immutable_file& operator=(const immutable_file&) = delete;
};

// Every entry below root, sorted: "a/" a directory, "a/f" a file ("a/f
// (read-only)" without owner write permission), "a/l -> t" a link, "a/p|" a
// fifo, "a/s=" a socket.
std::vector<std::string> listing(const std::string& root);

struct run_options {
    std::string cwd; // relative to the scratch folder
    bool nobody = false; // run as the unprivileged user
    // Started with an empty argument vector (argc 0), as execve allows: not
    // even the program's name, and no wrapper or runner before it.
    bool without_arguments = false;
    int descriptor_limit = 0; // soft and hard limit on open files; 0: as inherited
    int descriptor_hard_limit = 0; // with descriptor_limit: a higher hard limit; 0: the same
    int inherited_descriptors = 0; // open on /dev/null from 3 on, as a caller may leave them
    unsigned long address_space_limit = 0; // bytes, as ulimit -v sets them; 0: as inherited
    std::vector<std::string> environment = {}; // NAME=value, added to the program's environment
    // A command that runs prunall, such as strace with its options; prunall's
    // path and arguments follow it. Empty: prunall runs itself.
    std::vector<std::string> runner = {};
    // A piped run in which nothing has moved for this long (no CPU time, no
    // system call, no output: stall_watch.h) is killed (result::killed). A
    // slow run is never killed.
    int stall_seconds = static_cast<int>(STALL_PATIENCE.count());
    // With terminal_run: standard output, or standard error, to this file
    // instead of the terminal; empty: the terminal.
    std::string output_file = {};
    std::string error_file = {};
    // With terminal_run: standard input from this file instead of the
    // terminal; empty: the terminal.
    std::string input_file = {};
    // With terminal_run: changes to the terminal's settings before the
    // program starts.
    std::function<void(termios&)> terminal = {};
};

// Whether strace is here and may trace: the runs that make calls fail or
// slow them down need it.
bool strace_works();

// Which threads strace follows: the first alone, or all that the program
// starts.
enum class traced_threads { first, all };

// A runner: strace making the calls that injection names fail or wait, as
// its inject= takes them ("getdents64:error=EIO:when=3"); its own trace is
// thrown away.
std::vector<std::string> strace_injecting(const std::string& injection, traced_threads threads);

// The tool the program runs under, from PRUNALL_HOST_WRAPPER: it is given
// the program and its arguments. Empty when the program runs itself.
std::string wrapper();

struct result {
    std::string out;
    std::string err;
    int status = -1; // the exit status, or -1 after a signal
    int signal = 0;
    bool killed = false; // by the run's guard: nothing moved in it for the stall_seconds
};

// Runs prunall with args, input on standard input (closed after it) and
// standard output and error captured.
result run_prunall(const scratch& where, const std::vector<std::string>& args, const std::string& input,
    const run_options& options = {});

// What a pseudo-terminal has shown, read from its master side.
class pty_screen {
public:
    explicit pty_screen(int master = -1)
        : master_(master)
    {
    }
    void attach(int master) { master_ = master; }
    // Adds what the terminal has, waiting up to timeout_ms; false once the
    // program's side is closed.
    bool read(int timeout_ms);
    // Reads until the screen holds text after what was consumed so far, and
    // consumes up to its end. False if the program's side closes first.
    bool wait_for(const std::string& text);
    // Reads what is left, up to the close of the program's side.
    void read_to_end();
    bool closed() const { return closed_; }
    const std::string& all() const { return text_; }
    // What the screen showed after the last text waited for.
    std::string rest() const { return text_.substr(consumed_); }

private:
    int master_;
    std::string text_;
    size_t consumed_ = 0;
    bool closed_ = false;
};

// prunall in a pseudo-terminal of its own, driven key by key.
class terminal_run {
public:
    terminal_run(const scratch& where, const std::vector<std::string>& args, const run_options& options = {});
    ~terminal_run();
    terminal_run(const terminal_run&) = delete;
    terminal_run& operator=(const terminal_run&) = delete;

    // Reads the screen until it holds text after what was consumed so far,
    // and consumes up to its end. False if the program ends first.
    bool wait_for(const std::string& text);
    // Waits until the terminal is in (or out of) non-canonical mode.
    bool wait_for_key_mode(bool on);
    void type(const std::string& keys);
    // Reads to the end and waits for the program; out holds what the screen
    // showed after the last text waited for.
    result finish();
    // The terminal's settings now, and as they were before the program
    // started.
    termios modes() const;
    // Everything the terminal has shown so far.
    const std::string& screen() const { return screen_.all(); }
    termios initial_modes() const;
    // The program's process, for a test that stops and continues it.
    pid_t pid() const { return child_; }

private:
    int master_ = -1;
    pid_t child_ = -1;
    pty_screen screen_;
    termios initial_ {};
};

// The Linux program's lines on standard error, which give the host's reason
// for a refusal or a failure; quoted is a name as the program quotes it.
std::string reason(const std::string& line);
std::string dangerous(const std::string& quoted);
std::string working_directory(const std::string& quoted);
std::string holds_working_directory(const std::string& quoted);
std::string dot_or_dot_dot(const std::string& quoted);
std::string cannot_access(const std::string& quoted, const std::string& why);
std::string no_such_drive(char letter);
// The line between the figures and the question about the whole tree when
// the scan found read-only files: whether each of them will be asked about,
// or none (-I).
enum class asked { each, none };
std::string read_only_found(unsigned count, asked questions = asked::each);
// The line that a signal ending the run during a deletion gives: how many
// of the counted files and directories were removed.
std::string interrupted(uint64_t files, uint64_t of_files, uint64_t directories, uint64_t of_directories);
// The line between the figures and the question about the whole tree when
// the scan could not read some directories: how many.
std::string unread_found(unsigned directories);
// The reason a run ends with the count when the tree holds a directory whose
// path is too long for the walks: the first such directory, quoted.
std::string out_of_reach(const std::string& quoted);
// What the file at path holds ("" if it cannot be read), and a wait until
// it holds text.
std::string file_text(const std::string& path);

// The environment that preloads a shim (a module built without the
// sanitizers) into prunall: LD_PRELOAD, and under AddressSanitizer leave
// for its runtime not to come first, since the shim needs none of it.
std::vector<std::string> preloading(const char* shim);
bool wait_for_file(const std::string& path, const std::string& text);
// Waits until the file at path holds `count` read-only questions; false once
// it has not changed for a minute short of them.
bool wait_for_questions(const std::string& path, size_t count);

} // namespace host_test
