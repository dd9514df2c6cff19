// prunall in a pseudo-terminal of its own: single keys without Enter and
// without echo, a line for the read-only question, and the terminal given
// back as it was, after a normal end, after Ctrl-C, while the deletion runs
// and while the program is stopped by Ctrl-Z; names shown with their
// control characters escaped.
#include <chrono>
#include <cstdio>
#include <errno.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

// A reason written while a line of the transcript is open ("Scanning...")
// starts a line of its own when standard error is the same terminal, and
// the next reason follows on the next line, with no blank line between.
TEST(terminal, a_reason_during_the_scan_starts_a_line_of_its_own)
{
    scratch where;
    std::vector<node> tree = { directory("tt"), directory("tt/locked").with_mode(0), file("tt/locked/x", 4),
        directory("tt/locked2").with_mode(0), file("tt/locked2/y", 4) };
    if (running_as_root())
        for (node& n : tree)
            n.owned_by_nobody();
    build(where, tree);
    run_options options;
    options.nobody = running_as_root();
    terminal_run run(where, { "tt" }, options);
    ASSERT_TRUE(run.wait_for(confirm()));
    std::string screen = run.screen();
    EXPECT_NE(screen.find(scanning() + "\r\nprunall: cannot read directory 'tt/locked"), std::string::npos)
        << screen;
    EXPECT_NE(
        screen.find("Permission denied\r\nprunall: cannot read directory 'tt/locked"), std::string::npos)
        << screen;
    run.type("n");
    run.finish();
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

INSTANTIATE_TEST_SUITE_P(linux, end_of_file_key,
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

// What the terminal shows after Ctrl-C at a question: its echo "^C" and the
// program's line, which begins a line of its own. The terminal sends the
// signal before it echoes the key, so the program's line may come first,
// and the echo may come after the output has been read to the program's
// end: the kernel decides the order, not the program.
bool echo_and_line_of_its_own(const std::string& out, const std::string& line)
{
    std::string own = "\r\n" + line;
    return out == "^C" + own || out == own + "^C" || out == own;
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
    // The terminal's echo of the key, and on a line of its own how much
    // went.
    EXPECT_TRUE(echo_and_line_of_its_own(r.out, on_terminal(interrupted(0, 1, 0, 1)))) << r.out;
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

// `prunall C:tree > out.txt` at a terminal: the terminal shows the figures,
// each question and the closing row, on standard error, with the names
// escaped; the file gets the transcript, with each line typed at the
// terminal as the terminal showed it.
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
        std::string closing = c.line == "y" ? successful("C:tree") : not_complete("C:tree");
        screen += read_only_asked + c.line + "\r\n" + on_terminal(closing);
        transcript += read_only_file("C:tree/" + c.file) + confirm_read_only() + c.line + "\n\n" + closing;
    } else {
        screen += on_terminal(aborted("C:tree"));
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

INSTANTIATE_TEST_SUITE_P(linux, redirected_output,
    testing::Values(redirected_case { "yes_and_yes", "ro.txt", "ro.txt", 'y', "y" },
        redirected_case { "yes_and_no", "ro.txt", "ro.txt", 'y', "n" },
        redirected_case { "no", "ro.txt", "ro.txt", 'n', "" },
        redirected_case { "a_name_with_control_characters", "\033[2Jx\ty", "\\033[2Jx\\ty", 'y', "y" }),
    [](const auto& info) { return info.param.name; });

// Ctrl-C at the read-only question mirrored on the terminal: how much went
// comes on a line of its own after the question and the terminal's ^C.
TEST(redirected_output, ctrl_c_at_the_read_only_question_tells_on_a_line_of_its_own)
{
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    run_options options;
    options.output_file = where.path() + "/out.txt";
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    ASSERT_TRUE(run.wait_for(confirm_read_only()));
    ASSERT_TRUE(run.wait_for_key_mode(false));
    run.type("\x03");
    result r = run.finish();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_TRUE(echo_and_line_of_its_own(r.out, on_terminal(interrupted(0, 1, 0, 1)))) << r.out;
}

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
        on_linux(banner() + scanned(1, 1, 4) + answered_yes("C:tree") + read_only_file("C:tree/ro.txt")
            + confirm_read_only() + "y\n\n" + successful("C:tree")));
    EXPECT_EQ(listing(where.path()), (entries { "err.txt", "out.txt" }));
}

// With standard input a file too, nobody at the terminal answers: the
// questions are not shown there, and standard error keeps to its own lines
// (here the one on the read-only file).
TEST(redirected_output, with_the_answers_from_a_file_leaves_the_terminal_blank)
{
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444), file("answers", 3) });
    int fd = open((where.path() + "/answers").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "yy\n", 3), 3);
    close(fd);
    run_options options;
    options.output_file = where.path() + "/out.txt";
    options.runner = { "sh", "-c", "exec \"$0\" \"$@\" < answers" };
    terminal_run run(where, { "C:tree" }, options);
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(run.screen(), on_terminal(read_only_found(1)));
    EXPECT_EQ(file_text(options.output_file),
        on_linux(banner() + scanned(1, 1, 4) + answered_yes("C:tree") + read_only("C:tree/ro.txt")
            + successful("C:tree")));
    EXPECT_EQ(listing(where.path()), (entries { "answers", "out.txt" }));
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
    // The first and last characters of each length, a no-break space first.
    { "edges_of_printable_utf8_kept",
        "\302\240|\337\277|\340\240\200|\355\237\277|\356\200\200|\357\277\275|\360\220\200\200|"
        "\364\217\277\277",
        "\302\240|\337\277|\340\240\200|\355\237\277|\356\200\200|\357\277\275|\360\220\200\200|"
        "\364\217\277\277" },
    // Just outside them: the last C1 control, overlong forms, the first and
    // last surrogates, past U+10FFFF and a lead byte past F4.
    { "edges_just_outside_escaped",
        "\302\237|\340\237\277|\355\240\200|\355\277\277|\360\217\277\277|\364\220\200\200|\365\200\200\200",
        "\\302\\237|\\340\\237\\277|\\355\\240\\200|\\355\\277\\277|\\360\\217\\277\\277|"
        "\\364\\220\\200\\200|"
        "\\365\\200\\200\\200" },
    // Lead bytes that no character starts with, whose low bits and the
    // continuation bytes after them would make U+10000 and U+100000.
    { "lead_bytes_past_f4_with_characters_in_range_after_them", "\370\220\200\200|\374\200\200\200",
        "\\370\\220\\200\\200|\\374\\200\\200\\200" },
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
    linux, read_only_name, testing::ValuesIn(NAMES), [](const auto& info) { return info.param.name; });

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
    std::vector<std::string> environment = {}; // NAME=value, added to the program's
    unsigned short columns = 0; // the terminal's width; 0: as a new one comes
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
        winsize size {};
        size.ws_row = 24;
        size.ws_col = options.columns;
        EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, options.columns > 0 ? &size : nullptr), 0)
            << strerror(errno);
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

    // Reads the screen until what it shows from the offset from on holds
    // text.
    bool wait_for_after(size_t from, const std::string& text)
    {
        stall_watch watch;
        while (screen().find(text, from) == std::string::npos) {
            if (!watch.moving())
                return false;
            pollfd p { master_, POLLIN, 0 };
            poll(&p, 1, 10);
        }
        return true;
    }

    // Everything the terminal has shown, once the program, stopped or
    // ended, has nothing more on its way.
    const std::string& screen()
    {
        for (pollfd p { master_, POLLIN, 0 }; poll(&p, 1, 0) > 0 && screen_.read(0);) { }
        return screen_.all();
    }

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

    // bg: continued, the terminal kept by the shell.
    void background()
    {
        int ignored;
        ASSERT_TRUE(command('b', &ignored));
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
            for (const std::string& variable : options.environment)
                putenv(const_cast<char*>(variable.c_str()));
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
            } else if (c == 'b') {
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
        // The log holds the line typed at the terminal, as the screen shows it.
        EXPECT_EQ(file_text(log),
            on_linux(banner()) + scanned(1, 1, 4) + on_linux(answered_yes("C:tree"))
                + read_only_file("C:tree/ro.txt") + confirm_read_only() + "y\n" + end);
    } else {
        EXPECT_NE(r.out.find(on_terminal(end)), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(linux, ctrl_z,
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

// Ctrl-Z at a question, then fg, or bg and fg: once the program has the
// terminal again, the question it waits at is drawn again below what the
// shell wrote, and never while it runs in the background. Key mode taken
// back in the background stops the program (SIGTTOU) until fg.
struct drawn_again_case {
    const char* name;
    bool read_only_question; // else the first question
    bool through_bg;
    bool to_file; // standard output redirected: the question is mirrored
};

void PrintTo(const drawn_again_case& c, std::ostream* out)
{
    *out << c.name;
}

class question_after_a_stop : public testing::TestWithParam<drawn_again_case> { };

TEST_P(question_after_a_stop, is_drawn_again_once_in_the_foreground)
{
    const drawn_again_case& c = GetParam();
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    scratch beside;
    job_options options;
    if (c.to_file) {
        options.output
            = open((beside.path() + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(options.output, 0);
    }
    job run(where, { "C:tree" }, options);
    if (c.to_file)
        close(options.output);
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    std::string question = confirm();
    if (c.read_only_question) {
        run.type("y");
        ASSERT_TRUE(run.wait_for(confirm_read_only()));
        ASSERT_TRUE(run.wait_until_blocked());
        question = confirm_read_only();
    }
    run.type("\x1a");
    ASSERT_EQ(run.wait_for_stop(), SIGTSTP);
    if (c.through_bg) {
        size_t stopped = run.screen().size();
        run.background();
        if (c.read_only_question)
            ASSERT_TRUE(run.wait_until_blocked());
        else
            ASSERT_EQ(run.wait_for_stop(), SIGTTOU);
        EXPECT_EQ(run.screen().substr(stopped), "") << "drawn in the background";
    }
    run.foreground();
    ASSERT_TRUE(run.wait_for(question)) << run.screen();
    run.type(c.read_only_question ? "n\r" : "n");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(listing(where.path()), (entries { "tree/", "tree/ro.txt (read-only)" }));
}

INSTANTIATE_TEST_SUITE_P(linux, question_after_a_stop,
    testing::Values(drawn_again_case { "first_question_fg", false, false, false },
        drawn_again_case { "first_question_bg_then_fg", false, true, false },
        drawn_again_case { "read_only_question_fg", true, false, false },
        drawn_again_case { "read_only_question_bg_then_fg", true, true, false },
        drawn_again_case { "mirrored_first_question_bg_then_fg", false, true, true },
        drawn_again_case { "mirrored_read_only_question_fg", true, false, true }),
    [](const auto& info) { return info.param.name; });

// --- What was typed before the read-only question ---------------------------

// "yes" and Enter typed in one go at the key question, as users of rm -rI
// do: the y answers it, and the rest, typed before the read-only question
// showed, is not that question's answer. The line typed once it shows is.
TEST(typed_ahead, at_the_key_question_leaves_the_read_only_question_to_its_own_line)
{
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    terminal_run run(where, { "C:tree" });
    ASSERT_NO_FATAL_FAILURE(answer_up_to_the_read_only_question(run, "yes\r"));
    run.type("y\r");
    result r = run.finish();
    EXPECT_EQ(r.out, on_terminal("y\n\n" + successful("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

struct read_only_end_case {
    const char* name;
    cc_t end_of_file_key; // the terminal's VEOF; 0: as the terminal came
    std::string keys;
};

void PrintTo(const read_only_end_case& c, std::ostream* out)
{
    *out << c.name;
}

class end_of_file_at_the_read_only_question : public testing::TestWithParam<read_only_end_case> { };

// One press of the terminal's end-of-file key at the read-only question is
// the end of input, which is no: the run stops there, as it does at the
// end of a pipe, and nothing more is read.
TEST_P(end_of_file_at_the_read_only_question, is_no_at_once)
{
    const read_only_end_case& c = GetParam();
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    run_options options;
    if (c.end_of_file_key != 0)
        options.terminal = [key = c.end_of_file_key](termios& t) { t.c_cc[VEOF] = key; };
    terminal_run run(where, { "C:tree" }, options);
    termios before = run.initial_modes();
    ASSERT_NO_FATAL_FAILURE(answer_up_to_the_read_only_question(run, "y"));
    run.type(c.keys);
    ASSERT_TRUE(run.wait_for(on_terminal("\n" + not_complete("C:tree")))) << run.screen();
    result r = run.finish();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    expect_same_modes(before, run.modes());
    EXPECT_EQ(listing(where.path()), (entries { "tree/", "tree/ro.txt (read-only)" }));
}

INSTANTIATE_TEST_SUITE_P(linux, end_of_file_at_the_read_only_question,
    testing::Values(read_only_end_case { "ctrl_d", 0, "\x04" },
        read_only_end_case { "the_terminals_own_key", '\x02', "\x02" }),
    [](const auto& info) { return info.param.name; });

// With standard output redirected the question shows on standard error;
// the end-of-file key echoes nothing, so the program ends that line itself,
// and the terminal is left on a line of its own.
TEST(redirected_output, ends_the_read_only_question_after_the_end_of_file_key)
{
    scratch where;
    build(where, { file("tree/ro.txt", 4).with_mode(0444) });
    run_options options;
    options.output_file = where.path() + "/out.txt";
    terminal_run run(where, { "C:tree" }, options);
    std::string asked = on_terminal(statistics(1, 1, 4) + read_only_found(1) + confirm());
    ASSERT_TRUE(run.wait_for(asked));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    std::string read_only_asked = on_terminal(read_only_file("C:tree/ro.txt") + confirm_read_only());
    ASSERT_TRUE(run.wait_for(read_only_asked));
    ASSERT_TRUE(run.wait_for_key_mode(false));
    run.type("\x04");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(run.screen(),
        asked + on_terminal(echo('Y')) + read_only_asked + "\r\n" + on_terminal(not_complete("C:tree")));
    EXPECT_EQ(file_text(options.output_file),
        on_linux(banner() + scanned(1, 1, 4) + answered_yes("C:tree") + read_only("C:tree/ro.txt")
            + not_complete("C:tree")));
    EXPECT_EQ(listing(where.path()), (entries { "out.txt", "tree/", "tree/ro.txt (read-only)" }));
}

// --- The progress line, by a clock the test drives ----------------------------

// prunall on one thread with the clock of clock_shim.cpp: it moves 10 ms at
// each look, and the walk looks at every folder it opens and every 128
// entries. So the line first shows at the 51st look of a walk and is drawn
// again at most every 25 looks, whatever the machine's load. (The threads
// empty a folder without looking: one thread makes every look the walk's.)
// With hold_at, the program stands still at that look until release().
struct driven_clock {
    std::string fifo;
    std::vector<std::string> environment;
};

driven_clock clock_driven(const scratch& where, unsigned hold_at = 0)
{
    driven_clock clock;
    clock.fifo = where.path() + "/hold";
    EXPECT_EQ(mkfifo(clock.fifo.c_str(), 0600), 0) << strerror(errno);
    clock.environment = preloading(PRUNALL_CLOCK_SHIM);
    for (std::string setting : { std::string("PRUNALL_THREADS=1"), "PRUNALL_SHIM_CLOCK_HOLD=" + clock.fifo,
             "PRUNALL_SHIM_CLOCK_HOLD_AT=" + std::to_string(hold_at) })
        clock.environment.push_back(setting);
    return clock;
}

// Lets the held program go on, once it has reached its hold.
bool release(const driven_clock& clock)
{
    stall_watch watch;
    for (;;) {
        int fd = open(clock.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            bool written = write(fd, "", 1) == 1;
            close(fd);
            return written;
        }
        if (errno != ENXIO || !watch.moving())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The lines that a terminal shows for text: carriage returns, line feeds,
// backspaces, moves to the left (ESC [ n D) and erasures to the end of the
// line (ESC [ K) applied; trailing blanks dropped.
std::vector<std::string> screen_lines(const std::string& text)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string& line = lines.back();
        char c = text[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
        } else if (c == '\b') {
            column = column > 0 ? column - 1 : 0;
        } else if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            size_t count = 0;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                count = count * 10 + static_cast<size_t>(text[end++] - '0');
            char final = end < text.size() ? text[end] : 0;
            if (final == 'D')
                column = column > count ? column - count : 0;
            else if (final == 'K' && line.size() > column)
                line.resize(column);
            i = end;
        } else {
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    for (std::string& line : lines)
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
    return lines;
}

// The line that the cursor is on, without the terminal's echo of a
// control key at its end, which may come before or after the program's
// last write.
std::string cursor_line(const std::string& screen, const std::string& echo)
{
    std::string line = screen_lines(screen).back();
    if (line.size() >= echo.size() && line.compare(line.size() - echo.size(), echo.size(), echo) == 0)
        line.resize(line.size() - echo.size());
    return line;
}

std::vector<node> folders(unsigned count)
{
    std::vector<node> tree;
    for (unsigned d = 0; d < count; ++d)
        tree.push_back(directory("tree/d" + std::to_string(d)));
    return tree;
}

struct interrupted_case {
    const char* name;
    bool in_deletion; // Ctrl-C during the deletion, not the scan
    unsigned hold_at; // the look at which the program stands still
    std::string line; // what the cursor's line keeps
};

void PrintTo(const interrupted_case& c, std::ostream* out)
{
    *out << c.name;
}

class ctrl_c_during_a_walk : public testing::TestWithParam<interrupted_case> { };

// The terminal echoes ^C after the progress line: the line goes all the
// same, and the transcript's part of it stays.
TEST_P(ctrl_c_during_a_walk, takes_the_progress_line_off_whatever_the_echo_did)
{
    const interrupted_case& c = GetParam();
    scratch where;
    build(where, folders(200));
    run_options options;
    options.environment = clock_driven(where, c.hold_at).environment;
    terminal_run run(where, { "C:tree" }, options);
    if (c.in_deletion) {
        ASSERT_TRUE(run.wait_for(confirm()));
        ASSERT_TRUE(run.wait_for_key_mode(true));
        run.type("y");
    }
    ASSERT_TRUE(run.wait_for(c.in_deletion ? "% deleted (" : " so far")) << run.screen();
    run.type("\x03");
    result r = run.finish();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(cursor_line(run.screen(), "^C"), c.line) << run.screen();
    EXPECT_EQ(access((where.path() + "/tree").c_str(), F_OK), 0);
}

// 200 folders take 201 looks in each walk: the scan's line is drawn at the
// 51st, 76th and 101st, the deletion's at the 252nd, 277th and 302nd.
INSTANTIATE_TEST_SUITE_P(linux, ctrl_c_during_a_walk,
    testing::Values(
        interrupted_case { "scan", false, 120, scanning() }, interrupted_case { "deletion", true, 330, "" }),
    [](const auto& info) { return info.param.name; });

// Ctrl-Z takes the line off before the program stops; fg draws it again,
// at once, with the transcript's part of its line, and the run then ends
// with the screen that it would have shown without the stop.
TEST(ctrl_z_during_a_walk, takes_the_progress_line_off_until_fg)
{
    scratch where;
    build(where, folders(200));
    driven_clock clock = clock_driven(where, 120);
    job_options options;
    options.environment = clock.environment;
    job run(where, { "C:tree" }, options);
    // Held: no drawing comes until the release, but the one on fg.
    ASSERT_TRUE(run.wait_for(" so far"));
    ASSERT_TRUE(run.wait_until_blocked());
    run.type("\x1a");
    ASSERT_EQ(run.wait_for_stop(), SIGTSTP);
    EXPECT_EQ(cursor_line(run.screen(), "^Z"), scanning()) << run.screen();
    size_t stopped = run.screen().size();
    run.foreground();
    ASSERT_TRUE(run.wait_for_after(stopped, " so far")) << "not drawn again on fg: " << run.screen();
    std::string drawn = cursor_line(run.screen(), "");
    EXPECT_EQ(drawn.rfind(scanning() + " ", 0), 0u) << drawn;
    ASSERT_TRUE(release(clock));
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    EXPECT_EQ(run.wait_for_stop(), 0) << "stopped, not ended";
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(screen_lines(run.screen()),
        screen_lines(on_terminal(banner() + scanned(0, 201, 0) + deleted("C:tree"))));
    EXPECT_EQ(listing(where.path()), entries { "hold|" });
}

// A key typed while the scan runs, echoed by the terminal after the line,
// is no answer to the question that comes after it; its echo goes with the
// line.
TEST(typed_ahead, during_the_scan_is_not_the_answer_to_the_key_question)
{
    scratch where;
    build(where, folders(200));
    driven_clock clock = clock_driven(where, 120);
    run_options options;
    options.environment = clock.environment;
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(" so far"));
    run.type("y");
    // The terminal takes the key in when it echoes it, not when it is typed:
    // only then is it typed ahead of the question. The clock held, nothing
    // else comes.
    ASSERT_TRUE(run.wait_for("y"));
    ASSERT_TRUE(release(clock));
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("n");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(screen_lines(run.screen()),
        screen_lines(on_terminal(banner() + scanned(0, 201, 0) + answered_no("C:tree"))));
    EXPECT_EQ(access((where.path() + "/tree/d0").c_str(), F_OK), 0);
}

struct width_case {
    const char* name;
    unsigned short columns;
    size_t scan; // the columns that each drawing of the scan takes; 0: none
    size_t deletion; // the same for the deletion
};

void PrintTo(const width_case& c, std::ostream* out)
{
    *out << c.name;
}

class progress_width : public testing::TestWithParam<width_case> { };

// The line is cut to what is left of the terminal's width after the
// transcript's part of it and two columns for the echo of a control key
// (and one that a terminal would wrap at); with less than 12 columns for it,
// it is not shown. Each drawing is a carriage return, the line and an
// erasure to its end.
TEST_P(progress_width, keeps_to_the_terminals_width)
{
    const width_case& c = GetParam();
    scratch where;
    build(where, folders(200));
    job_options options;
    options.environment = clock_driven(where).environment;
    options.columns = c.columns;
    job run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    EXPECT_EQ(run.wait_for_stop(), 0);
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    const std::string& screen = run.screen();
    std::vector<size_t> scan, deletion;
    for (size_t at = screen.find('\r'); at != std::string::npos; at = screen.find('\r', at + 1)) {
        size_t end = screen.find("\033[K", at);
        std::string drawn = screen.substr(at + 1, end == std::string::npos ? 0 : end - at - 1);
        if (drawn.find('\n') != std::string::npos || drawn.find('\r') != std::string::npos)
            continue;
        if (drawn.size() > scanning().size() && drawn.rfind(scanning(), 0) == 0)
            scan.push_back(drawn.size());
        else if (!drawn.empty() && drawn[0] >= '0' && drawn[0] <= '9')
            deletion.push_back(drawn.size());
    }
    EXPECT_EQ(scan.empty(), c.scan == 0);
    for (size_t length : scan)
        EXPECT_EQ(length, c.scan);
    EXPECT_FALSE(deletion.empty());
    for (size_t length : deletion)
        EXPECT_EQ(length, c.deletion);
    EXPECT_EQ(
        screen_lines(screen), screen_lines(on_terminal(banner() + scanned(0, 201, 0) + deleted("C:tree"))));
}

// "Scanning..." takes 11 columns; "100% deleted (0 of 0 files)" 27.
INSTANTIATE_TEST_SUITE_P(linux, progress_width,
    testing::Values(width_case { "narrow", 40, 37, 27 }, width_case { "too_narrow_for_the_scan", 25, 0, 22 }),
    [](const auto& info) { return info.param.name; });

// Files made while the program waits at its question are deleted too, but
// the line counts the share of what the scan counted: it stops at all of
// them, 100%.
TEST(progress_share, stops_at_the_counted_files)
{
    scratch where;
    std::vector<node> tree;
    for (unsigned f = 0; f < 100; ++f)
        tree.push_back(file("tree/a/f" + std::to_string(f)));
    build(where, tree);
    run_options options;
    options.environment = clock_driven(where).environment;
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    std::vector<node> more;
    for (unsigned f = 0; f < 6000; ++f)
        more.push_back(file("tree/b/f" + std::to_string(f)));
    build(where, more);
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    const std::string& screen = run.screen();
    unsigned lines = 0;
    for (size_t at = screen.find("% deleted ("); at != std::string::npos;
         at = screen.find("% deleted (", at + 1)) {
        size_t start = screen.rfind('\r', at) + 1;
        unsigned percent = 0, gone = 0, counted = 0;
        ASSERT_EQ(
            sscanf(screen.c_str() + start, "%u%% deleted (%u of %u files)", &percent, &gone, &counted), 3);
        EXPECT_EQ(counted, 100u);
        EXPECT_LE(gone, counted);
        EXPECT_LE(percent, 100u);
        ++lines;
    }
    EXPECT_GE(lines, 1u) << screen;
    EXPECT_EQ(listing(where.path()), entries { "hold|" });
}

// With the answers read from a file, the progress line is still the
// terminal's, on standard output: it is taken off the screen there before
// the closing row, not left for the row to be written after it.
TEST(progress_line, is_taken_off_when_the_answers_come_from_a_file)
{
    scratch where;
    std::vector<node> tree;
    for (unsigned f = 0; f < 3000; ++f)
        tree.push_back(file("tree/a/f" + std::to_string(f)));
    build(where, tree);
    std::string answers = where.path() + "/answers";
    FILE* out = fopen(answers.c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs("y\n", out);
    fclose(out);
    run_options options;
    options.environment = clock_driven(where).environment;
    options.environment.push_back("PRUNALL_SHIM_CLOCK_STEP_MS=1000");
    options.input_file = answers;
    terminal_run run(where, { "C:tree" }, options);
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    const std::string& screen = run.screen();
    size_t drawn = screen.rfind("% deleted (");
    ASSERT_NE(drawn, std::string::npos) << screen;
    size_t closing = screen.find("Delete of", drawn);
    ASSERT_NE(closing, std::string::npos) << screen;
    EXPECT_NE(screen.substr(drawn, closing - drawn).find("\r\033[K"), std::string::npos) << screen;
}

// At a steady pace the deletion's line says how long the rest takes, once
// it has kept that pace for two seconds: what is left over the files gone
// per second. The driven clock moves one second at each look, and the line
// is drawn at each look, so the pace is the files gone between two
// drawings.
TEST(progress_time_left, is_what_is_left_at_the_pace_kept)
{
    scratch where;
    std::vector<node> tree;
    for (unsigned f = 0; f < 3000; ++f)
        tree.push_back(file("tree/a/f" + std::to_string(f)));
    build(where, tree);
    run_options options;
    options.environment = clock_driven(where).environment;
    options.environment.push_back("PRUNALL_SHIM_CLOCK_STEP_MS=1000");
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    struct drawing {
        unsigned gone;
        int left; // seconds; -1: not said
    };
    std::vector<drawing> drawings;
    const std::string& screen = run.screen();
    for (size_t at = screen.find("% deleted ("); at != std::string::npos;
         at = screen.find("% deleted (", at + 1)) {
        size_t start = screen.rfind('\r', at) + 1;
        unsigned percent = 0, gone = 0, counted = 0;
        int left = -1;
        int fields = sscanf(screen.c_str() + start, "%u%% deleted (%u of %u files), about %d s left",
            &percent, &gone, &counted, &left);
        ASSERT_GE(fields, 3) << screen.substr(start, 80);
        EXPECT_EQ(counted, 3000u);
        drawings.push_back({ gone, fields == 4 ? left : -1 });
    }
    ASSERT_GE(drawings.size(), 5u) << screen;
    // Nothing of the time left until the pace has been kept for two
    // seconds, from the first drawing with files gone.
    size_t first = 0;
    while (first < drawings.size() && drawings[first].gone == 0)
        ++first;
    ASSERT_LT(first + 2, drawings.size()) << screen;
    EXPECT_EQ(drawings[first].left, -1);
    EXPECT_EQ(drawings[first + 1].left, -1);
    EXPECT_GE(drawings[first + 2].left, 0);
    unsigned told = 0;
    for (size_t i = 0; i + 1 < drawings.size(); ++i) {
        if (drawings[i].left < 0 || drawings[i].gone * 100 < 3000)
            continue;
        double pace = drawings[i + 1].gone - drawings[i].gone;
        ASSERT_GT(pace, 0);
        double expected = (3000 - drawings[i].gone) / pace;
        EXPECT_NEAR(drawings[i].left, expected, 1.0) << "at " << drawings[i].gone << " gone";
        ++told;
    }
    EXPECT_GE(told, 3u) << screen;
    EXPECT_EQ(listing(where.path()), entries { "hold|" });
}

// Continued in the background, the program draws nothing over the
// shell's line; in the foreground again, its next drawing is its own.
TEST(ctrl_z_during_a_walk, and_bg_leave_the_shells_line_alone)
{
    scratch where;
    build(where, folders(200));
    driven_clock clock = clock_driven(where, 120);
    job_options options;
    options.environment = clock.environment;
    job run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(" so far"));
    ASSERT_TRUE(run.wait_until_blocked());
    run.type("\x1a");
    ASSERT_EQ(run.wait_for_stop(), SIGTSTP);
    size_t stopped = run.screen().size();
    run.background();
    ASSERT_TRUE(run.wait_until_blocked());
    EXPECT_EQ(run.screen().substr(stopped), "");
    run.foreground();
    ASSERT_TRUE(release(clock));
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    EXPECT_EQ(run.wait_for_stop(), 0) << "stopped, not ended";
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(screen_lines(run.screen()),
        screen_lines(on_terminal(banner() + scanned(0, 201, 0) + deleted("C:tree"))));
}

struct pace_case {
    const char* name;
    std::function<std::vector<node>()> tree;
    unsigned files, dirs; // the figures
    unsigned least, most; // the drawings of each walk's line
};

void PrintTo(const pace_case& c, std::ostream* out)
{
    *out << c.name;
}

class progress_pace : public testing::TestWithParam<pace_case> { };

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The line shows once a walk has looked for half a second of its clock, and
// is drawn again at most every quarter of a second of it, in both walks.
TEST_P(progress_pace, follows_the_clock_of_the_walk)
{
    const pace_case& c = GetParam();
    scratch where;
    build(where, c.tree());
    run_options options;
    options.environment = clock_driven(where).environment;
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    std::string screen = run.screen();
    size_t scan = occurrences(screen, " so far");
    size_t deletion = occurrences(screen, "% deleted (");
    EXPECT_GE(scan, c.least);
    EXPECT_LE(scan, c.most);
    EXPECT_GE(deletion, c.least);
    EXPECT_LE(deletion, c.most);
    // Each share is of the counted files, all of them when there are none.
    for (size_t at = screen.find("% deleted ("); at != std::string::npos;
         at = screen.find("% deleted (", at + 1)) {
        size_t start = screen.rfind('\r', at) + 1;
        unsigned percent = 0, gone = 0, counted = 0;
        ASSERT_EQ(
            sscanf(screen.c_str() + start, "%u%% deleted (%u of %u files)", &percent, &gone, &counted), 3);
        EXPECT_EQ(counted, c.files);
        EXPECT_EQ(percent, counted == 0 ? 100 : gone * 100 / counted) << screen.substr(start, 40);
    }
    EXPECT_EQ(screen_lines(screen),
        screen_lines(on_terminal(banner() + scanned(c.files, c.dirs + 1, 0) + deleted("C:tree"))));
}

// 30 folders: 31 looks, too few. 400 folders: 401 looks, a drawing at the
// 51st and every 25th after it, 15. One folder of 10,000 files: a look
// every 128 entries listed, and in the deletion every 128 files deleted
// too, so two drawings in the scan and five in the deletion.
INSTANTIATE_TEST_SUITE_P(linux, progress_pace,
    testing::Values(pace_case { "a_short_walk", [] { return folders(30); }, 0, 30, 0, 0 },
        pace_case { "many_folders", [] { return folders(400); }, 0, 400, 12, 18 },
        pace_case { "one_folder_of_many_files",
            [] {
                std::vector<node> tree;
                for (unsigned f = 0; f < 10000; ++f)
                    tree.push_back(file("tree/f" + std::to_string(f)));
                return tree;
            },
            10000, 0, 1, 6 }),
    [](const auto& info) { return info.param.name; });

// --- The deletion's figure, against the disk --------------------------------

// The files under root that are not directories; none once root is gone.
unsigned files_under(const std::string& root)
{
    unsigned count = 0;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error))
        if (!entry->is_directory(error))
            ++count;
    return count;
}

// Stops the whole program, every thread of it: true once it stands still,
// false if it ended first (it is left for finish() to collect).
bool stop_all_of(pid_t pid)
{
    kill(pid, SIGSTOP);
    for (;;) {
        siginfo_t info {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0)
            return info.si_code == CLD_STOPPED;
        if (errno != EINTR)
            return false;
    }
}

// The files that the last drawing of the deletion's line on screen shows
// gone, and of how many.
bool last_figure(const std::string& screen, unsigned* gone, unsigned* counted)
{
    size_t end = screen.rfind(" files)");
    size_t at = end == std::string::npos ? end : screen.rfind("% deleted (", end);
    return at != std::string::npos
        && sscanf(screen.c_str() + at, "%% deleted (%u of %u files)", gone, counted) == 2;
}

// Runs prunall with eight threads on `folders` folders of `files` files
// each, the line drawn at every look of its clock, and stops the whole
// program after each drawing that the terminal shows: the files that the
// line shows gone are never more than those no longer on disk. Counts the
// stops that found files still there after some were shown gone.
void compare_with_the_disk(unsigned folders, unsigned files, unsigned* telling_stops)
{
    *telling_stops = 0;
    scratch where;
    std::vector<node> tree;
    for (unsigned d = 0; d < folders; ++d)
        for (unsigned f = 0; f < files; ++f)
            tree.push_back(file("tree/d" + std::to_string(d) + "/f" + std::to_string(f)));
    build(where, tree);
    const unsigned total = folders * files;
    run_options options;
    options.environment = preloading(PRUNALL_CLOCK_SHIM);
    options.environment.push_back("PRUNALL_THREADS=8");
    options.environment.push_back("PRUNALL_SHIM_CLOCK_STEP_MS=1000");
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(confirm())) << run.screen();
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    while (run.wait_for(" files)") && stop_all_of(run.pid())) {
        unsigned gone = 0, counted = 0;
        bool drawn = last_figure(run.screen(), &gone, &counted);
        unsigned left = files_under(where.path() + "/tree");
        kill(run.pid(), SIGCONT);
        ASSERT_TRUE(drawn) << run.screen();
        ASSERT_EQ(counted, total);
        ASSERT_LE(gone, total - left)
            << "shown gone with " << left << " of " << total << " files still there";
        if (gone > 0 && left > 0)
            ++*telling_stops;
    }
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED) << run.screen();
    EXPECT_EQ(listing(where.path()), entries {});
}

// The threads tell the line what they have removed as a running total:
// each drawing shows what is gone, however often they tell it. The
// deletion may outrun the stops; the tree then grows until a few of them
// find files left.
TEST(progress_share, is_never_more_than_what_the_threads_removed)
{
    unsigned telling_stops = 0;
    unsigned files = 2000;
    for (; files <= 32000 && telling_stops < 3; files *= 2) {
        ASSERT_NO_FATAL_FAILURE(compare_with_the_disk(8, files, &telling_stops));
        std::printf("8 folders of %u files: %u stops with files left\n", files, telling_stops);
    }
    EXPECT_GE(telling_stops, 3u) << "the deletion outran the stops up to 8 folders of " << files / 2
                                 << " files";
}

// The bytes found so far, in units of 1,024: twelve folders each hold a
// file of 40 GiB (sparse) and eight empty folders, so that every line of
// the scan shows N files and N times 40 GiB.
TEST(progress_bytes, count_in_units_of_1024)
{
    constexpr uint64_t GIB = uint64_t(1) << 30;
    scratch where;
    std::vector<node> tree;
    for (unsigned d = 0; d < 12; ++d) {
        std::string folder = "tree/b" + std::to_string(d);
        tree.push_back(file(folder + "/big", 40 * GIB));
        for (unsigned e = 0; e < 8; ++e)
            tree.push_back(directory(folder + "/e" + std::to_string(e)));
    }
    build(where, tree);
    run_options options;
    options.environment = clock_driven(where).environment;
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    const std::string& screen = run.screen();
    unsigned lines = 0;
    for (size_t end = screen.find(" so far"); end != std::string::npos;
         end = screen.find(" so far", end + 1)) {
        size_t start = screen.rfind('\r', end) + 1;
        std::string line = screen.substr(start, end - start);
        unsigned files = 0, dirs = 0;
        char shown[32] = {};
        ASSERT_EQ(sscanf(line.c_str(), "Scanning... %u files, %u subdirs, %31[^\n]", &files, &dirs, shown), 3)
            << line;
        EXPECT_EQ(std::string(shown), files == 0 ? "0 B" : std::to_string(files * 40) + ".0 GiB") << line;
        ++lines;
    }
    EXPECT_GE(lines, 1u) << screen;
    EXPECT_EQ(screen_lines(screen),
        screen_lines(on_terminal(banner() + scanned(12, 109, 12 * 40 * GIB) + deleted("C:tree"))));
}

} // namespace
} // namespace host_test
