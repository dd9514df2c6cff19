// The console of the Linux program with its standard descriptors redirected:
// output to a pipe or a file is there as soon as each message is printed,
// and still there after a signal ends the run; a write error on standard
// output is told once and the run goes on; an input that cannot be read
// answers no; a CR LF ends one answer line.
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

// prunall with its standard input a pipe that the test writes to as the run
// goes (or a descriptor of the test's), standard output a pipe that the test
// reads (or a descriptor of the test's) and standard error captured.
class piped_run {
public:
    piped_run(const scratch& where, const std::vector<std::string>& args, int input = -1, int output = -1)
    {
        int in[2] = { -1, -1 }, out[2] = { -1, -1 }, err[2];
        bool made = pipe2(err, O_CLOEXEC) == 0 && (input >= 0 || pipe2(in, O_CLOEXEC) == 0)
            && (output >= 0 || pipe2(out, O_CLOEXEC) == 0);
        EXPECT_TRUE(made) << strerror(errno);
        std::vector<char*> argv { const_cast<char*>(PRUNALL_BINARY) };
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        child_ = fork();
        if (child_ == 0) {
            dup2(input < 0 ? in[0] : input, 0);
            dup2(output < 0 ? out[1] : output, 1);
            dup2(err[1], 2);
            if (chdir(where.path().c_str()) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        input_ = in[1];
        out_ = out[0];
        err_ = err[0];
        for (int fd : { in[0], out[1], err[1] })
            if (fd >= 0)
                close(fd);
    }

    ~piped_run()
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        for (int fd : { input_, out_, err_ })
            if (fd >= 0)
                close(fd);
    }

    piped_run(const piped_run&) = delete;
    piped_run& operator=(const piped_run&) = delete;

    // Reads standard output until it holds text; false if it ends first.
    bool wait_for(const std::string& text)
    {
        stall_watch watch;
        while (out_text_.find(text) == std::string::npos) {
            if (!read_some() || !watch.moving())
                return false;
        }
        return true;
    }

    void type(const std::string& text)
    {
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void send(int signal) { ASSERT_EQ(kill(child_, signal), 0); }

    // Closes standard input, reads both outputs to their ends and waits for
    // the program: out is the whole of standard output.
    result finish()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
        stall_watch watch;
        while (read_some() && watch.moving()) { }
        result r;
        int status = 0;
        if (out_ >= 0 || err_ >= 0)
            kill(child_, SIGKILL);
        EXPECT_EQ(waitpid(child_, &status, 0), child_);
        child_ = -1;
        if (WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            r.signal = WTERMSIG(status);
        r.out = out_text_;
        r.err = err_text_;
        return r;
    }

private:
    // Reads what either output has; false once both have ended.
    bool read_some()
    {
        pollfd fds[2] = { { out_, POLLIN, 0 }, { err_, POLLIN, 0 } };
        if (out_ < 0 && err_ < 0)
            return false;
        if (poll(fds, 2, 100) <= 0)
            return true;
        int* ends[2] = { &out_, &err_ };
        std::string* sinks[2] = { &out_text_, &err_text_ };
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                *ends[i] = -1;
            }
        }
        return true;
    }

    pid_t child_ = -1;
    int input_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_text_;
    std::string err_text_;
};

// --- Output that a pipe or a file sees as it is printed ---------------------

enum class sink { pipe, file };

struct visible_case {
    const char* name;
    sink output;
    bool read_only; // the tree holds a read-only file: the run is held at its question
    int signal; // sent while the run waits at the question; 0: the question is answered
};

void PrintTo(const visible_case& c, std::ostream* out)
{
    *out << c.name;
}

class output_seen_at_the_question : public testing::TestWithParam<visible_case> { };

// The question is out before the answer is read, and a signal at the
// question leaves everything printed so far; during the deletion it also
// tells how much went.
TEST_P(output_seen_at_the_question, before_the_answer_and_after_a_signal)
{
    const visible_case& c = GetParam();
    scratch where;
    std::vector<node> tree = { file("tree/a.txt", 3) };
    if (c.read_only)
        tree.push_back(file("tree/ro.txt", 4).with_mode(0444));
    build(where, tree);
    std::string log = where.path() + "/log";
    int output = -1;
    if (c.output == sink::file) {
        output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(output, 0);
    }
    piped_run run(where, { "C:tree" }, -1, output);
    if (output >= 0)
        close(output);
    auto wait_for = [&](const std::string& text) {
        return c.output == sink::file ? wait_for_file(log, text) : run.wait_for(text);
    };

    std::string shown = on_linux(banner()) + scanned(c.read_only ? 2 : 1, 1, c.read_only ? 7 : 3);
    ASSERT_TRUE(wait_for(shown));
    if (c.read_only) {
        run.type("Y");
        shown += on_linux(answered_yes("C:tree")) + read_only_file("C:tree/ro.txt") + confirm_read_only();
        ASSERT_TRUE(wait_for(shown));
    }
    if (c.signal != 0) {
        run.send(c.signal);
    } else {
        run.type(c.read_only ? "y\n" : "y");
        shown = on_linux(banner()) + scanned(1, 1, 3) + on_linux(deleted("C:tree"));
        if (c.read_only)
            shown = on_linux(banner()) + scanned(2, 1, 7) + on_linux(answered_yes("C:tree"))
                + read_only_file("C:tree/ro.txt") + confirm_read_only() + "\n" + successful("C:tree");
    }
    result r = run.finish();
    EXPECT_EQ(c.output == sink::file ? file_text(log) : r.out, shown);
    // A signal during the deletion tells how much of it went: a.txt, if the
    // walk met it before ro.txt.
    std::string err = c.read_only ? read_only_found(1) : "";
    if (c.read_only && c.signal != 0) {
        bool a_gone = access((where.path() + "/tree/a.txt").c_str(), F_OK) != 0;
        err += interrupted(a_gone ? 1 : 0, 2, 0, 1);
    }
    EXPECT_EQ(r.err, err);
    if (c.signal != 0) {
        EXPECT_EQ(r.signal, c.signal);
    } else {
        EXPECT_EQ(r.status, STATUS_DELETED);
        EXPECT_EQ(listing(where.path() + "/tree"), entries {});
    }
}

INSTANTIATE_TEST_SUITE_P(linux, output_seen_at_the_question,
    testing::Values(visible_case { "pipe_answered", sink::pipe, false, 0 },
        visible_case { "pipe_sigterm", sink::pipe, false, SIGTERM },
        visible_case { "pipe_sighup", sink::pipe, false, SIGHUP },
        visible_case { "file_answered", sink::file, false, 0 },
        visible_case { "file_sigterm", sink::file, false, SIGTERM },
        visible_case { "file_sigint", sink::file, false, SIGINT },
        visible_case { "pipe_read_only_answered", sink::pipe, true, 0 },
        visible_case { "pipe_read_only_sigterm", sink::pipe, true, SIGTERM },
        visible_case { "file_read_only_answered", sink::file, true, 0 },
        visible_case { "file_read_only_sigterm", sink::file, true, SIGTERM }),
    [](const auto& info) { return info.param.name; });

// Each message goes out whole as soon as it is printed, not at the next
// question or at the end: with standard output a packet socket, every write
// is a packet of its own, and the messages printed around the deletion walk
// are packets of their own too.
TEST(output, is_written_a_message_at_a_time)
{
    scratch where;
    build(where, { file("tree/a.txt", 3), directory("tree/sub") });
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    piped_run run(where, { "C:tree" }, -1, ends[1]);
    close(ends[1]);
    run.type("y");
    std::vector<std::string> packets;
    char buffer[65536];
    for (ssize_t n; (n = recv(ends[0], buffer, sizeof buffer, 0)) > 0;)
        packets.emplace_back(buffer, static_cast<size_t>(n));
    close(ends[0]);
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    std::string whole;
    for (const std::string& packet : packets)
        whole += packet;
    EXPECT_EQ(whole, on_linux(banner()) + scanned(1, 2, 3) + on_linux(deleted("C:tree")));
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(packets[packets.size() - 3], "\n");
    EXPECT_EQ(packets[packets.size() - 2], deleting("C:tree"));
    EXPECT_EQ(packets[packets.size() - 1], successful("C:tree"));
}

// --- Standard output that cannot be written --------------------------------

enum class broken { full_disk, closed_pipe };

struct write_error_case {
    const char* name;
    broken output;
    std::vector<node> tree;
    std::string input;
    int status;
    entries left; // below the scratch folder
};

void PrintTo(const write_error_case& c, std::ostream* out)
{
    *out << c.name;
}

class write_error : public testing::TestWithParam<write_error_case> { };

// The run goes on to its end, told once on standard error, and its exit
// status tells how the deletion ended.
TEST_P(write_error, is_told_once_and_the_run_ends_as_it_would)
{
    const write_error_case& c = GetParam();
    scratch where;
    build(where, c.tree);
    int output = -1;
    std::string reason;
    if (c.output == broken::full_disk) {
        output = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (output < 0)
            GTEST_SKIP() << "no /dev/full here";
        reason = strerror(ENOSPC);
    } else {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        output = ends[1];
        reason = strerror(EPIPE);
    }
    piped_run run(where, { "C:tree" }, -1, output);
    close(output);
    run.type(c.input);
    result r = run.finish();
    // The write error comes with the figures; the read-only file is told of
    // before the question.
    std::string notice = c.tree.size() == 1 && c.tree[0].mode == 0444 ? read_only_found(1) : "";
    EXPECT_EQ(r.err, "prunall: write error: " + reason + "\n" + notice);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(listing(where.path()), c.left);
}

const std::vector<node> READ_ONLY_TREE = { file("tree/ro.txt", 3).with_mode(0444) };
const std::vector<node> SMALL_TREE = { file("tree/a.txt", 3), directory("tree/sub") };
const entries SMALL_TREE_LEFT = { "tree/", "tree/a.txt", "tree/sub/" };

INSTANTIATE_TEST_SUITE_P(linux, write_error,
    testing::Values(
        write_error_case { "full_disk_yes", broken::full_disk, SMALL_TREE, "y", STATUS_DELETED, {} },
        write_error_case {
            "full_disk_no", broken::full_disk, SMALL_TREE, "n", STATUS_NOT_DELETED, SMALL_TREE_LEFT },
        write_error_case {
            "full_disk_read_only_yes", broken::full_disk, READ_ONLY_TREE, "Yy\n", STATUS_DELETED, {} },
        write_error_case { "full_disk_read_only_no", broken::full_disk, READ_ONLY_TREE, "Yn\n",
            STATUS_NOT_DELETED, { "tree/", "tree/ro.txt (read-only)" } },
        write_error_case { "closed_pipe_yes", broken::closed_pipe, SMALL_TREE, "y", STATUS_DELETED, {} },
        write_error_case {
            "closed_pipe_no", broken::closed_pipe, SMALL_TREE, "n", STATUS_NOT_DELETED, SMALL_TREE_LEFT },
        write_error_case {
            "closed_pipe_read_only_yes", broken::closed_pipe, READ_ONLY_TREE, "Yy\n", STATUS_DELETED, {} }),
    [](const auto& info) { return info.param.name; });

// --- Standard input that cannot be read -------------------------------------

enum class unreadable { directory, write_only };

struct unreadable_case {
    const char* name;
    unreadable input;
};

void PrintTo(const unreadable_case& c, std::ostream* out)
{
    *out << c.name;
}

class unreadable_input : public testing::TestWithParam<unreadable_case> { };

// As at the end of input: the answer is no, and the run ends.
TEST_P(unreadable_input, answers_no)
{
    scratch where;
    build(where, SMALL_TREE);
    int input = GetParam().input == unreadable::directory
        ? open(where.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
        : open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    piped_run run(where, { "C:tree" }, input);
    close(input);
    result r = run.finish();
    EXPECT_EQ(r.out, on_linux(banner()) + scanned(1, 2, 3) + on_linux(answered_no("C:tree")));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(listing(where.path()), SMALL_TREE_LEFT);
}

INSTANTIATE_TEST_SUITE_P(linux, unreadable_input,
    testing::Values(unreadable_case { "a_directory", unreadable::directory },
        unreadable_case { "open_for_writing_only", unreadable::write_only }),
    [](const auto& info) { return info.param.name; });

// --- Answer lines that end in CR LF -----------------------------------------

const std::vector<node> TWO_READ_ONLY
    = { file("tree/one.txt", 1).with_mode(0444), file("tree/two.txt", 2).with_mode(0444) };

// Each line answers one question: the LF after the CR is not left over to
// answer the next one.
TEST(cr_lf_lines, answer_one_question_each)
{
    scratch where;
    build(where, TWO_READ_ONLY);
    result r = run_prunall(where, { "C:tree" }, "Yy\r\ny\r\n");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_NE(r.out.find(successful("C:tree")), std::string::npos) << r.out;
    EXPECT_EQ(listing(where.path()), entries {});
}

// The CR comes at the end of one read and the LF at the start of the next.
TEST(cr_lf_lines, split_between_two_reads_answer_one_question_each)
{
    scratch where;
    build(where, TWO_READ_ONLY);
    piped_run run(where, { "C:tree" });
    run.type("Yy\r");
    // The first question of the two is out once the program has read all
    // that was there: "Yy\r".
    ASSERT_TRUE(run.wait_for(confirm_read_only()));
    run.type("\ny\r\n");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_NE(r.out.find(successful("C:tree")), std::string::npos) << r.out;
    EXPECT_EQ(listing(where.path()), entries {});
}

// The files and directories of a listing (listing()), the target's own
// line among the directories.
struct left_on_disk {
    uint64_t files = 0;
    uint64_t directories = 0;
};

left_on_disk count_left(const std::vector<std::string>& lines)
{
    left_on_disk left;
    for (const std::string& line : lines)
        if (!line.empty() && line.back() == '/')
            ++left.directories;
        else
            ++left.files;
    return left;
}

struct signal_case {
    const char* name;
    int signal;
};

void PrintTo(const signal_case& c, std::ostream* out)
{
    *out << c.name;
}

class interrupted_deletion : public testing::TestWithParam<signal_case> { };

TEST_P(interrupted_deletion, tells_how_much_went_and_ends_by_the_signal)
{
    int signal = GetParam().signal;
    scratch where;
    std::vector<node> tree;
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 10; ++f)
            tree.push_back(file("old/p" + std::to_string(d) + "/s/f" + std::to_string(f), 1));
    tree.push_back(file("old/r/ro", 1).with_mode(0444));
    tree.push_back(file("old/r/x", 1));
    build(where, tree);
    piped_run run(where, { "old" });
    ASSERT_TRUE(run.wait_for(confirm()));
    run.type("y");
    ASSERT_TRUE(run.wait_for(confirm_read_only()));
    run.send(signal);
    result r = run.finish();
    EXPECT_EQ(r.signal, signal);
    // 42 files; old, its four p, their s and r: 10 directories, of which
    // old itself is left with r.
    left_on_disk left = count_left(listing(where.path() + "/old"));
    EXPECT_EQ(r.err, read_only_found(1) + interrupted(42 - left.files, 42, 10 - 1 - left.directories, 10));
}

INSTANTIATE_TEST_SUITE_P(linux, interrupted_deletion,
    testing::Values(signal_case { "ctrl_c", SIGINT }, signal_case { "sigterm", SIGTERM },
        signal_case { "sighup", SIGHUP }),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace host_test
