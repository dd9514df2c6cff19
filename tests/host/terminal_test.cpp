// prunall in a pseudo-terminal of its own: single keys without Enter and
// without echo, a line for the read-only question, and the terminal given
// back as it was, after a normal end, after Ctrl-C, while the deletion runs
// and while the program is stopped by Ctrl-Z; names shown with their
// control characters escaped.
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

void expect_same_modes(const termios& before, const termios& after)
{
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
}

bool in_key_mode(const termios& t)
{
    return (t.c_lflag & (ICANON | ECHO)) == 0;
}

TEST(terminal, one_key_answers_without_enter_and_only_the_capital_is_shown)
{
    scratch where;
    build(where, { file("tree/a.txt", 4), directory("tree/sub") });
    terminal_run run(where, { "C:tree" });
    termios before = run.initial_modes();
    ASSERT_TRUE(run.wait_for(on_terminal(banner() + scanned(1, 2, 4))));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    EXPECT_EQ(run.modes().c_lflag & ECHO, 0u);
    // Keys that are no answer show nothing; y answers at once.
    run.type("x");
    run.type("q");
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.out, on_terminal(deleted("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    expect_same_modes(before, run.modes());
    EXPECT_EQ(listing(where.path()), std::vector<std::string> {});
}

// A key typed as soon as the question shows answers it: key mode, with the
// drop of the keys typed before the question, comes before the question is
// written. Every ioctl is held back a moment, so that a terminal still in
// its own settings when the question showed would echo the key, and the
// drop on entering key mode would then throw it away.
TEST(terminal, a_key_typed_as_soon_as_the_question_shows_answers_it)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
    scratch where;
    build(where, { file("tree/a.txt", 4) });
    run_options options;
    options.runner = strace_injecting("ioctl:delay_enter=300000", traced_threads::first);
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(on_terminal(banner() + scanned(1, 1, 4))));
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.out, on_terminal(deleted("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), std::vector<std::string> {});
}

TEST(terminal, ctrl_c_at_the_question_ends_the_run_and_gives_the_terminal_back)
{
    scratch where;
    build(where, { file("tree/a.txt", 4) });
    terminal_run run(where, { "C:tree" });
    termios before = run.initial_modes();
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("\x03");
    result r = run.finish();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.signal, SIGINT);
    expect_same_modes(before, run.modes());
    EXPECT_EQ(listing(where.path()), (std::vector<std::string> { "tree/", "tree/a.txt" }));
}

// --- The end of input at the single-key question ----------------------------

struct end_of_file_case {
    const char* name;
    cc_t end_of_file_key; // the terminal's VEOF; 0: as the terminal came
    std::string keys;
    bool yes; // the keys answer yes
};

void PrintTo(const end_of_file_case& c, std::ostream* out)
{
    *out << c.name;
}

class end_of_file_key : public testing::TestWithParam<end_of_file_case> { };

// The terminal's end-of-file key is the end of input, which answers no, as
// it does from a pipe or a file; it is the terminal's own key, not always
// Ctrl-D.
TEST_P(end_of_file_key, is_the_end_of_input_which_is_no)
{
    const end_of_file_case& c = GetParam();
    scratch where;
    build(where, { file("tree/a.txt", 4) });
    run_options options;
    if (c.end_of_file_key != 0)
        options.terminal = [key = c.end_of_file_key](termios& t) { t.c_cc[VEOF] = key; };
    terminal_run run(where, { "C:tree" }, options);
    termios before = run.initial_modes();
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type(c.keys);
    ASSERT_TRUE(run.wait_for(on_terminal(c.yes ? deleted("C:tree") : answered_no("C:tree"))));
    result r = run.finish();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.yes ? STATUS_DELETED : STATUS_NOT_DELETED);
    expect_same_modes(before, run.modes());
    EXPECT_EQ(listing(where.path()), c.yes ? entries {} : (entries { "tree/", "tree/a.txt" }));
}

INSTANTIATE_TEST_SUITE_P(host, end_of_file_key,
    testing::Values(end_of_file_case { "ctrl_d", 0, "\x04", false },
        end_of_file_case { "ctrl_d_after_keys_that_are_no_answer", 0, "x?\x04", false },
        end_of_file_case { "the_terminals_own_key", '\x02', "\x02", false },
        end_of_file_case { "ctrl_d_when_it_is_not_the_terminals_key", '\x02', "\x04y", true }),
    [](const auto& info) { return info.param.name; });

// Answers the first question with key, and waits for the read-only question
// of tree/ro.txt and the terminal's line mode.
void answer_up_to_the_read_only_question(terminal_run& run, const std::string& key)
{
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type(key);
    ASSERT_TRUE(run.wait_for(confirm_read_only()));
    ASSERT_TRUE(run.wait_for_key_mode(false));
}

TEST(terminal, read_only_question_takes_a_line)
{
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    terminal_run run(where, { "C:tree" });
    termios before = run.initial_modes();
    // The line is typed with echo, as the terminal does it; the program's own
    // line break follows the echoed Enter.
    ASSERT_NO_FATAL_FAILURE(answer_up_to_the_read_only_question(run, "y"));
    run.type("y\r");
    result r = run.finish();
    EXPECT_EQ(r.out, on_terminal("y\n\n" + successful("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    expect_same_modes(before, run.modes());
    EXPECT_EQ(listing(where.path()), std::vector<std::string> {});
}

TEST(terminal, ctrl_c_at_the_read_only_question_ends_the_run)
{
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    terminal_run run(where, { "C:tree" });
    termios before = run.initial_modes();
    ASSERT_NO_FATAL_FAILURE(answer_up_to_the_read_only_question(run, "Y"));
    run.type("\x03");
    result r = run.finish();
    EXPECT_EQ(r.signal, SIGINT);
    expect_same_modes(before, run.modes());
    EXPECT_EQ(listing(where.path()), (std::vector<std::string> { "tree/", "tree/ro.txt (read-only)" }));
}

// --- Standard output redirected ----------------------------------------------

struct redirected_case {
    const char* name;
    std::string file; // the read-only file's name in tree/
    std::string shown; // as a terminal shows it
    char key; // the answer to the first question
    std::string line; // the answer to the read-only question, typed with Enter
};

void PrintTo(const redirected_case& c, std::ostream* out)
{
    *out << c.name;
}

class redirected_output : public testing::TestWithParam<redirected_case> { };

// `prunall C:tree > out.txt` at a terminal: the terminal shows the figures
// and each question, on standard error, with the names escaped; the file
// gets the transcript as ever, and nothing more.
TEST_P(redirected_output, leaves_the_figures_and_the_questions_on_the_terminal)
{
    const redirected_case& c = GetParam();
    scratch where;
    build(where, { file("tree/" + c.file, 4).with_mode(0444) });
    run_options options;
    options.output_file = where.path() + "/out.txt";
    terminal_run run(where, { "C:tree" }, options);
    bool yes = c.key == 'y';
    // The line on the read-only file follows the figures and comes before
    // the question.
    std::string asked = on_terminal(statistics(1, 1, 4) + read_only_found(1) + confirm());
    ASSERT_TRUE(run.wait_for(asked));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type(std::string(1, c.key));
    std::string screen = asked + on_terminal(echo(yes ? 'Y' : 'N'));
    std::string transcript
        = banner() + scanned(1, 1, 4) + (yes ? answered_yes("C:tree") : answered_no("C:tree"));
    if (yes) {
        std::string read_only_asked = on_terminal(read_only_file("C:tree/" + c.shown) + confirm_read_only());
        ASSERT_TRUE(run.wait_for(read_only_asked));
        ASSERT_TRUE(run.wait_for_key_mode(false));
        run.type(c.line + "\r");
        screen += read_only_asked + c.line + "\r\n";
        transcript += read_only("C:tree/" + c.file)
            + (c.line == "y" ? successful("C:tree") : not_complete("C:tree"));
    }
    result r = run.finish();
    bool deleted = yes && c.line == "y";
    EXPECT_EQ(r.status, deleted ? STATUS_DELETED : STATUS_NOT_DELETED);
    EXPECT_EQ(run.screen(), screen);
    EXPECT_EQ(file_text(options.output_file), on_linux(transcript));
    EXPECT_EQ(listing(where.path()),
        deleted ? entries { "out.txt" }
                : (entries { "out.txt", "tree/", "tree/" + c.file + " (read-only)" }));
}

INSTANTIATE_TEST_SUITE_P(host, redirected_output,
    testing::Values(redirected_case { "yes_and_yes", "ro.txt", "ro.txt", 'y', "y" },
        redirected_case { "yes_and_no", "ro.txt", "ro.txt", 'y', "n" },
        redirected_case { "no", "ro.txt", "ro.txt", 'n', "" },
        redirected_case { "a_name_with_control_characters", "\033[2Jx\ty", "\\033[2Jx\\ty", 'y', "y" }),
    [](const auto& info) { return info.param.name; });

// With standard error redirected too, the terminal has no line of its own
// for them: standard error stays for the reasons of failures.
TEST(redirected_output, and_standard_error_leave_the_terminal_blank)
{
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    run_options options;
    options.output_file = where.path() + "/out.txt";
    options.error_file = where.path() + "/err.txt";
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    ASSERT_TRUE(run.wait_for_key_mode(false));
    ASSERT_TRUE(wait_for_file(options.output_file, confirm_read_only()));
    run.type("y\r");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(run.screen(), "y\r\n");
    EXPECT_EQ(file_text(options.error_file), read_only_found(1));
    EXPECT_EQ(file_text(options.output_file),
        on_linux(banner() + scanned(1, 1, 4) + answered_yes("C:tree") + read_only("C:tree/ro.txt")
            + successful("C:tree")));
    EXPECT_EQ(listing(where.path()), (entries { "err.txt", "out.txt" }));
}

// --- Names with control characters -------------------------------------------

struct name_case {
    const char* name;
    std::string file; // the name on disk
    std::string shown; // as a terminal shows it
};

void PrintTo(const name_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<name_case> NAMES = {
    { "escape_sequences", "\033[2J\033[Hx\033]0;title\a", "\\033[2J\\033[Hx\\033]0;title\\a" },
    { "c_escapes", "a\a\b\t\n\v\f\rz", "a\\a\\b\\t\\n\\v\\f\\rz" },
    { "other_c0_and_del", "\001\037\177", "\\001\\037\\177" },
    { "c1_control_in_utf8",
        "\302\233"
        "2J",
        "\\302\\2332J" },
    { "c1_control_alone",
        "\233"
        "2J",
        "\\2332J" },
    { "bytes_that_start_no_character", "\377\300\200\355\240\200\342\202",
        "\\377\\300\\200\\355\\240\\200\\342\\202" },
    { "printable_utf8_kept", "caf\303\251 \342\202\254 \360\237\230\200",
        "caf\303\251 \342\202\254 \360\237\230\200" },
    { "backslash_and_quote_kept", "a\\b\"c", "a\\b\"c" },
};

class read_only_name : public testing::TestWithParam<name_case> { };

// A name cannot move the cursor or rewrite the screen inside the question.
TEST_P(read_only_name, shows_its_control_characters_escaped_on_a_terminal)
{
    const name_case& c = GetParam();
    scratch where;
    build(where, { file("tree/" + c.file, 4).with_mode(0444) });
    terminal_run run(where, { "C:tree" });
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    ASSERT_TRUE(run.wait_for(on_terminal(
        on_linux(answered_yes("C:tree")) + read_only_file("C:tree/" + c.shown) + confirm_read_only())));
    run.type("y\r");
    result r = run.finish();
    EXPECT_EQ(r.out, on_terminal("y\n\n" + successful("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

// Redirected, the name keeps its bytes.
TEST_P(read_only_name, keeps_its_bytes_when_redirected)
{
    const name_case& c = GetParam();
    scratch where;
    build(where, { file("tree/" + c.file, 4).with_mode(0444) });
    result r = run_prunall(where, { "C:tree" }, "Yy\n");
    EXPECT_EQ(r.out,
        on_linux(banner()) + scanned(1, 1, 4) + on_linux(answered_yes("C:tree"))
            + read_only_file("C:tree/" + c.file) + confirm_read_only() + "\n" + successful("C:tree"));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

INSTANTIATE_TEST_SUITE_P(
    host, read_only_name, testing::ValuesIn(NAMES), [](const auto& info) { return info.param.name; });

// The argument is a name too.
TEST(target_name, shows_its_control_characters_escaped_on_a_terminal)
{
    scratch where;
    build(where, { file("t\033[31mx/a.txt", 1) });
    terminal_run run(where, { "C:t\033[31mx" });
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.out,
        on_terminal("Y\nDeleting files and subdirectories in \"C:t\\033[31mx\".\nDelete of \"C:t\\033[31mx\" "
                    "successful.\n"));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

// --- A job of a shell with job control --------------------------------------

struct job_options {
    int output = -1; // the program's standard output; -1: the terminal
    bool stop_ignored = false; // the shell starts it with SIGTSTP ignored
};

// prunall started as a shell with job control starts a command: the shell
// leads a session whose controlling terminal is a pseudo-terminal, and the
// program runs in a process group of its own in the foreground, so that
// Ctrl-Z stops it. The shell is a child of the test's; it waits for the
// program (waitpid with WUNTRACED), takes the terminal back when the
// program stops, and gives it to the program again with SIGCONT on fg.
class job {
public:
    job(const scratch& where, const std::vector<std::string>& args, const job_options& options = {})
    {
        std::vector<char*> argv { const_cast<char*>(PRUNALL_BINARY) };
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        int slave = -1, commands[2], answers[2];
        EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0) << strerror(errno);
        screen_.attach(master_);
        EXPECT_EQ(tcgetattr(slave, &initial_), 0);
        EXPECT_EQ(pipe2(commands, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(answers, O_CLOEXEC), 0);
        shell_ = fork();
        if (shell_ == 0) {
            close(master_);
            close(commands[1]);
            close(answers[0]);
            run_shell(slave, commands[0], answers[1], options, argv.data(), where.path());
        }
        close(slave);
        close(commands[0]);
        close(answers[1]);
        commands_ = commands[1];
        answers_ = answers[0];
        EXPECT_TRUE(answer(&program_)) << "the shell did not start the program";
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    ~job()
    {
        if (program_ > 0 && !ended_)
            kill(program_, SIGKILL);
        close(commands_);
        if (shell_ > 0)
            waitpid(shell_, nullptr, 0);
        close(answers_);
        close(master_);
    }

    job(const job&) = delete;
    job& operator=(const job&) = delete;

    const termios& initial_modes() const { return initial_; }
    termios modes() const
    {
        termios t {};
        EXPECT_EQ(tcgetattr(master_, &t), 0);
        return t;
    }

    bool set_modes(const termios& t) const { return tcsetattr(master_, TCSANOW, &t) == 0; }

    void type(const std::string& keys)
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the screen until it shows text after what was consumed so far.
    bool wait_for(const std::string& text) { return screen_.wait_for(text); }

    bool wait_for_key_mode(bool on)
    {
        stall_watch watch;
        while (in_key_mode(modes()) != on) {
            if (!watch.moving())
                return false;
            screen_.read(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // What the shell's waitpid sees next: the signal that stopped the
    // program, or 0 once it has ended; -1 if neither comes.
    int wait_for_stop()
    {
        int status = 0;
        if (!command('w', &status))
            return -1;
        if (WIFSTOPPED(status))
            return WSTOPSIG(status);
        ended_ = true;
        status_ = status;
        return 0;
    }

    // fg.
    void foreground()
    {
        int ignored;
        ASSERT_TRUE(command('f', &ignored));
    }

    // Waits until the program, continued, is waiting again in a read or a
    // write: it has done all it does on being continued.
    bool wait_until_blocked()
    {
        std::string stat = "/proc/" + std::to_string(program_) + "/stat";
        stall_watch watch;
        while (watch.moving()) {
            char text[512] = {};
            int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            ssize_t n = read(fd, text, sizeof text - 1);
            close(fd);
            // The state follows the parenthesised command name.
            const char* end = n > 0 ? strrchr(text, ')') : nullptr;
            if (end != nullptr && end[1] == ' ' && end[2] == 'S')
                return true;
            screen_.read(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Reads the screen to its end and waits for the program to end; out is
    // what the screen showed after the last text waited for.
    result finish()
    {
        screen_.read_to_end();
        result r;
        if (!ended_ && wait_for_stop() != 0) {
            r.out = "(the program did not end)";
            return r;
        }
        if (WIFEXITED(status_))
            r.status = WEXITSTATUS(status_);
        else if (WIFSIGNALED(status_))
            r.signal = WTERMSIG(status_);
        r.out = screen_.rest();
        return r;
    }

private:
    static void take_terminal(pid_t group)
    {
        int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        tcsetpgrp(tty, group);
        close(tty);
    }

    // In the shell, after fork: it never returns.
    [[noreturn]] static void run_shell(
        int slave, int commands, int answers, const job_options& options, char** argv, const std::string& cwd)
    {
        if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
            _exit(126);
        // As a shell does: it may set the foreground from the background.
        signal(SIGTTOU, SIG_IGN);
        signal(SIGPIPE, SIG_IGN);
        pid_t program = fork();
        if (program == 0) {
            setpgid(0, 0);
            tcsetpgrp(slave, getpid());
            signal(SIGTTOU, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            if (options.stop_ignored)
                signal(SIGTSTP, SIG_IGN);
            dup2(slave, 0);
            dup2(options.output >= 0 ? options.output : slave, 1);
            dup2(slave, 2);
            if (chdir(cwd.c_str()) != 0)
                _exit(126);
            execv(argv[0], argv);
            _exit(127);
        }
        setpgid(program, program);
        close(slave);
        if (options.output >= 0)
            close(options.output);
        (void)!write(answers, &program, sizeof program);
        for (char c; read(commands, &c, 1) == 1;) {
            int status = 0;
            if (c == 'w') {
                if (waitpid(program, &status, WUNTRACED) != program)
                    status = -1;
                else if (WIFSTOPPED(status))
                    take_terminal(getpgrp());
            } else if (c == 'f') {
                take_terminal(program);
                kill(-program, SIGCONT);
            }
            (void)!write(answers, &status, sizeof status);
        }
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        _exit(0);
    }

    bool command(char c, int* status)
    {
        if (write(commands_, &c, 1) != 1)
            return false;
        return answer(status);
    }

    // The shell's next answer; the screen is read meanwhile.
    template <typename T> bool answer(T* value)
    {
        stall_watch watch;
        while (watch.moving()) {
            pollfd p { answers_, POLLIN, 0 };
            if (poll(&p, 1, 10) > 0)
                return read(answers_, value, sizeof *value) == static_cast<ssize_t>(sizeof *value);
            screen_.read(0);
        }
        return false;
    }

    int master_ = -1;
    pid_t shell_ = -1;
    pid_t program_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    termios initial_ {};
    pty_screen screen_;
    bool ended_ = false;
    int status_ = 0;
};

// --- The terminal while the deletion runs ------------------------------------

// Reads the pipe until it holds text after what it held before.
bool read_pipe_until(int fd, std::string& text, const std::string& wanted)
{
    stall_watch watch;
    while (text.find(wanted) == std::string::npos) {
        pollfd p { fd, POLLIN, 0 };
        if (!watch.moving() || poll(&p, 1, 100) < 0)
            return false;
        if (p.revents == 0)
            continue;
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Fills the pipe so that the next write to it waits: every page full.
void fill_pipe(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
    std::string page(4096, '#');
    while (write(fd, page.data(), page.size()) > 0) { }
    while (write(fd, "#", 1) > 0) { }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);
}

// The terminal is given back at the first output after the key: with
// standard output a pipe that is full, the program waits in its first write
// after the key, and the terminal echoes and takes lines meanwhile. The
// read-only question that follows is asked in the same mode.
TEST(terminal, is_canonical_with_echo_while_the_deletion_runs)
{
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444), file("tree/sub/a.txt", 1) });
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    job_options options;
    options.output = ends[1];
    job run(where, { "C:tree" }, options);
    std::string out;
    ASSERT_TRUE(read_pipe_until(ends[0], out, confirm()));
    EXPECT_EQ(out, on_linux(banner()) + scanned(2, 2, 5));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    fill_pipe(ends[1]);
    run.type("y");
    ASSERT_TRUE(run.wait_for_key_mode(false));
    expect_same_modes(run.initial_modes(), run.modes());
    close(ends[1]);
    out.clear();
    ASSERT_TRUE(read_pipe_until(ends[0], out, confirm_read_only()));
    expect_same_modes(run.initial_modes(), run.modes());
    run.type("y\r");
    ASSERT_TRUE(read_pipe_until(ends[0], out, successful("C:tree")));
    close(ends[0]);
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    expect_same_modes(run.initial_modes(), run.modes());
    EXPECT_EQ(listing(where.path()), entries {});
}

// --- Ctrl-Z ------------------------------------------------------------------

struct stop_case {
    const char* name;
    bool to_file; // standard output redirected to a file
    bool stop_ignored; // the caller ignores SIGTSTP: Ctrl-Z does nothing
    bool changed_while_stopped; // the settings are changed during the first stop, as by stty
    unsigned at_first; // Ctrl-Z and fg at the first question, how many times
    unsigned at_read_only; // the same at the read-only question
};

void PrintTo(const stop_case& c, std::ostream* out)
{
    *out << c.name;
}

class ctrl_z : public testing::TestWithParam<stop_case> { };

// Stopped, the program leaves the terminal as it found it; continued, it
// takes key mode again only at the first question. The run then goes on as
// if it had not been stopped.
TEST_P(ctrl_z, gives_the_terminal_back_until_fg)
{
    const stop_case& c = GetParam();
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    std::string log = where.path() + "/log";
    job_options options;
    options.stop_ignored = c.stop_ignored;
    if (c.to_file) {
        options.output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(options.output, 0);
    }
    job run(where, { "C:tree" }, options);
    if (c.to_file)
        close(options.output);
    termios normal = run.initial_modes();

    // Ctrl-Z, then fg; in_key the mode the program waits in.
    bool changed = false;
    auto stop_and_continue = [&](bool in_key) {
        run.type("\x1a");
        if (c.stop_ignored)
            return;
        ASSERT_EQ(run.wait_for_stop(), SIGTSTP);
        expect_same_modes(normal, run.modes());
        if (c.changed_while_stopped && !changed) {
            // They are the settings to give back from now on.
            normal.c_iflag ^= IXANY;
            normal.c_lflag ^= ECHOKE;
            ASSERT_TRUE(run.set_modes(normal));
            changed = true;
        }
        run.foreground();
        if (in_key) {
            ASSERT_TRUE(run.wait_for_key_mode(true));
        } else {
            ASSERT_TRUE(run.wait_until_blocked());
            expect_same_modes(normal, run.modes());
        }
    };

    if (c.to_file) {
        // The question is out before the key is read.
        ASSERT_TRUE(run.wait_for_key_mode(true));
        EXPECT_EQ(file_text(log), on_linux(banner()) + scanned(1, 1, 4));
    } else {
        ASSERT_TRUE(run.wait_for(confirm()));
        ASSERT_TRUE(run.wait_for_key_mode(true));
    }
    for (unsigned i = 0; i < c.at_first; ++i)
        ASSERT_NO_FATAL_FAILURE(stop_and_continue(true));
    run.type("y");
    ASSERT_TRUE(c.to_file ? wait_for_file(log, confirm_read_only()) : run.wait_for(confirm_read_only()));
    expect_same_modes(normal, run.modes());
    for (unsigned i = 0; i < c.at_read_only; ++i)
        ASSERT_NO_FATAL_FAILURE(stop_and_continue(false));
    run.type("y\r");
    EXPECT_EQ(run.wait_for_stop(), 0) << "stopped, not ended";
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    expect_same_modes(normal, run.modes());
    EXPECT_EQ(listing(where.path()), c.to_file ? entries { "log" } : entries {});
    std::string end = "\n" + successful("C:tree");
    if (c.to_file) {
        EXPECT_EQ(file_text(log),
            on_linux(banner()) + scanned(1, 1, 4) + on_linux(answered_yes("C:tree"))
                + read_only_file("C:tree/ro.txt") + confirm_read_only() + end);
    } else {
        EXPECT_NE(r.out.find(on_terminal(end)), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(host, ctrl_z,
    testing::Values(stop_case { "at_the_first_question", false, false, false, 1, 0 },
        stop_case { "twice_at_the_first_question", false, false, false, 2, 0 },
        stop_case { "at_the_read_only_question", false, false, false, 0, 1 },
        stop_case { "twice_at_the_read_only_question", false, false, false, 0, 2 },
        stop_case { "at_both_questions", false, false, false, 1, 1 },
        stop_case { "settings_changed_while_stopped", false, false, true, 2, 1 },
        stop_case { "output_to_a_file_at_the_first_question", true, false, false, 1, 0 },
        stop_case { "output_to_a_file_at_both_questions", true, false, false, 2, 1 },
        stop_case { "ignored_by_the_caller", false, true, false, 1, 1 },
        stop_case { "ignored_by_the_caller_output_to_a_file", true, true, false, 2, 1 }),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace host_test
