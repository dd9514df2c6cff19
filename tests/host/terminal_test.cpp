// prunall in a pseudo-terminal of its own: single keys without Enter and
// without echo, a line for the read-only question, and the terminal given
// back as it was, after a normal end and after Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include "harness.h"

namespace host_test {
namespace {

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

TEST(terminal, one_key_answers_without_enter_and_only_the_capital_is_shown)
{
    scratch where;
    build(where, { file("tree/a.txt", 4), directory("tree/sub") });
    terminal_run run(where, { "C:tree" });
    termios before = run.modes();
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

TEST(terminal, ctrl_c_at_the_question_ends_the_run_and_gives_the_terminal_back)
{
    scratch where;
    build(where, { file("tree/a.txt", 4) });
    terminal_run run(where, { "C:tree" });
    termios before = run.modes();
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("\x03");
    result r = run.finish();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.signal, SIGINT);
    expect_same_modes(before, run.modes());
    EXPECT_EQ(listing(where.path()), (std::vector<std::string> { "tree/", "tree/a.txt" }));
}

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
    termios before = run.modes();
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
    termios before = run.modes();
    ASSERT_NO_FATAL_FAILURE(answer_up_to_the_read_only_question(run, "Y"));
    run.type("\x03");
    result r = run.finish();
    EXPECT_EQ(r.signal, SIGINT);
    expect_same_modes(before, run.modes());
    EXPECT_EQ(listing(where.path()), (std::vector<std::string> { "tree/", "tree/ro.txt (read-only)" }));
}

} // namespace
} // namespace host_test
