// The two questions: the confirmation of the whole deletion, answered by
// single keys, and the question before each read-only file, answered by a
// line of buffered standard input.
#include <gtest/gtest.h>

#include "scenario.h"

using namespace scenario;

namespace {

struct key_case {
    const char* name;
    std::vector<int> keys;
    bool yes;
    unsigned keys_read;
};

void PrintTo(const key_case& c, std::ostream* out)
{
    *out << c.name;
}

class confirmation : public testing::TestWithParam<key_case> { };

} // namespace

TEST_P(confirmation, only_y_or_n_answers_and_the_answer_is_echoed_as_a_capital)
{
    const key_case& c = GetParam();
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 5);
    std::string before = m.trees();
    m.keys = c.keys;
    sim::run(m, { "C:\\TEMP" });
    EXPECT_FALSE(m.hung);
    EXPECT_EQ(m.calls(sim::service::read_key), c.keys_read);
    if (c.yes) {
        EXPECT_EQ(
            m.transcript, banner() + scanned(1, 1, "5") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"));
        EXPECT_EQ(m.exit_status, 1);
        EXPECT_EQ(m.tree('C'), "");
    } else {
        EXPECT_EQ(m.transcript, banner() + scanned(1, 1, "5") + answered_no("C:\\TEMP"));
        EXPECT_EQ(m.exit_status, 0);
        EXPECT_EQ(m.trees(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(keys, confirmation,
    testing::Values(key_case { "y", { 'y' }, true, 1 }, key_case { "Y", { 'Y' }, true, 1 },
        key_case { "n", { 'n' }, false, 1 }, key_case { "N", { 'N' }, false, 1 },
        key_case { "others_ignored_then_y", { 'x', '1', ' ', '\r', 0x1B, 'q', 0xFF, 'y' }, true, 8 },
        key_case { "others_ignored_then_n", { 'a', 'Z', '\n', 'n', 'y' }, false, 4 },
        // The end of input is no: nothing deleted, never a loop.
        key_case { "end_of_input", {}, false, 1 },
        key_case { "end_after_ignored_keys", { 'x', 'j' }, false, 3 },
        // An extended key is dropped whole: Shift+F6 sends 0 and 59h, the
        // code of Y, which must not confirm.
        key_case { "extended_key_Y_dropped", { 0, 'Y', 'n' }, false, 3 },
        key_case { "extended_key_y_dropped", { 0, 'y', 'N' }, false, 3 },
        key_case { "extended_key_n_dropped", { 0, 'n', 'y' }, true, 3 },
        key_case { "extended_key_zero_dropped", { 0, 0, 'Y' }, true, 3 },
        key_case { "extended_key_then_end", { 0, 'Y' }, false, 3 },
        key_case { "end_inside_extended_key", { 0 }, false, 2 }),
    [](const testing::TestParamInfo<key_case>& info) { return std::string(info.param.name); });

namespace {

// Two read-only files and a plain one after them, in C:\TEMP.
struct line_case {
    const char* name;
    std::string input;
    std::string transcript_after_yes; // what follows DELETING
    std::string tree_left; // of drive C:
    int status;
    unsigned reads;
};

void PrintTo(const line_case& c, std::ostream* out)
{
    *out << c.name;
}

class read_only_question : public testing::TestWithParam<line_case> { };

const std::string R1 = "C:\\TEMP\\R1.TXT";
const std::string R2 = "C:\\TEMP\\R2.TXT";
const std::string BOTH_LEFT
    = "C:\\TEMP\\ 10\nC:\\TEMP\\R1.TXT 21 1\nC:\\TEMP\\R2.TXT 01 2\nC:\\TEMP\\P.TXT 20 4\n";
const std::string SECOND_LEFT = "C:\\TEMP\\ 10\nC:\\TEMP\\R2.TXT 01 2\nC:\\TEMP\\P.TXT 20 4\n";

sim::machine two_read_only_files()
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\R1.TXT", 1, 0x21);
    m.add_file("C:\\TEMP\\R2.TXT", 2, 0x01);
    m.add_file("C:\\TEMP\\P.TXT", 4);
    m.keys = { 'y' };
    return m;
}

void expect_answers(const line_case& c, bool device)
{
    sim::machine m = two_read_only_files();
    m.standard_input = c.input;
    m.input_is_device = device;
    sim::run(m, { "C:\\TEMP" });
    EXPECT_FALSE(m.hung);
    EXPECT_EQ(
        m.transcript, banner() + scanned(3, 1, "7") + answered_yes("C:\\TEMP") + c.transcript_after_yes);
    EXPECT_EQ(m.exit_status, c.status);
    EXPECT_EQ(m.tree('C'), c.tree_left);
    EXPECT_EQ(m.calls(sim::service::read_stdin_char), c.reads);
}

} // namespace

TEST_P(read_only_question, takes_the_first_character_of_the_line_and_drops_the_next)
{
    expect_answers(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(lines, read_only_question,
    testing::Values(line_case { "y_each_time", "y\r\ny\r\n",
                        read_only(R1) + read_only(R2) + successful("C:\\TEMP"), "", 1, 4 },
        line_case {
            "Y_each_time", "Y\r\nY\r\n", read_only(R1) + read_only(R2) + successful("C:\\TEMP"), "", 1, 4 },
        line_case {
            "bare_line_feeds", "y\ny\n", read_only(R1) + read_only(R2) + successful("C:\\TEMP"), "", 1, 4 },
        // y is the answer, e is dropped, and s answers the next question at
        // once: no.
        line_case {
            "yes", "yes\r\n", read_only(R1) + read_only(R2) + not_complete("C:\\TEMP"), SECOND_LEFT, 0, 4 },
        line_case { "y_then_n", "y\r\nn\r\n", read_only(R1) + read_only(R2) + not_complete("C:\\TEMP"),
            SECOND_LEFT, 0, 4 },
        line_case { "n", "n\r\n", read_only(R1) + not_complete("C:\\TEMP"), BOTH_LEFT, 0, 2 },
        // Enter alone is no; the second read takes the next line's y with it.
        line_case { "enter_alone", "\r\ny\r\n", read_only(R1) + not_complete("C:\\TEMP"), BOTH_LEFT, 0, 2 },
        line_case {
            "enter_alone_at_the_end", "\r\n", read_only(R1) + not_complete("C:\\TEMP"), BOTH_LEFT, 0, 2 },
        line_case { "end_of_input", "", read_only(R1) + not_complete("C:\\TEMP"), BOTH_LEFT, 0, 2 },
        // 1Ah ends standard input.
        line_case { "end_of_file_mark", "y\x1Ay\r\n",
            read_only(R1) + read_only(R2) + not_complete("C:\\TEMP"), SECOND_LEFT, 0, 4 },
        // The second character goes with the first, whatever it is.
        line_case {
            "yy", "yy\r\n", read_only(R1) + read_only(R2) + not_complete("C:\\TEMP"), SECOND_LEFT, 0, 4 },
        line_case { "ny", "ny\r\n", read_only(R1) + not_complete("C:\\TEMP"), BOTH_LEFT, 0, 2 },
        line_case { "space_y", " y\r\n", read_only(R1) + not_complete("C:\\TEMP"), BOTH_LEFT, 0, 2 },
        // In a file a CR without an LF is a character like any other, and
        // it goes with the answer before it.
        line_case { "cr_alone_in_a_file", "y\ry\r", read_only(R1) + read_only(R2) + successful("C:\\TEMP"),
            "", 1, 4 }),
    [](const testing::TestParamInfo<line_case>& info) { return std::string(info.param.name); });

// Standard input from a device: the console, or a serial line (CTTY AUX)
// that sends Enter as CR alone. The line ends at its CR, so the question
// never waits for a byte that does not come, and the LF that the PC console
// sends after the CR is dropped at the next read, not taken for an answer.
class read_only_question_on_a_device : public testing::TestWithParam<line_case> { };

TEST_P(read_only_question_on_a_device, ends_the_line_at_its_carriage_return)
{
    expect_answers(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(lines, read_only_question_on_a_device,
    testing::Values(line_case { "serial_y_each_time", "y\ry\r",
                        read_only(R1) + read_only(R2) + successful("C:\\TEMP"), "", 1, 4 },
        line_case { "serial_Y_each_time", "Y\rY\r", read_only(R1) + read_only(R2) + successful("C:\\TEMP"),
            "", 1, 4 },
        line_case { "console_y_each_time", "y\r\ny\r\n",
            read_only(R1) + read_only(R2) + successful("C:\\TEMP"), "", 1, 4 },
        line_case { "console_then_serial", "y\r\ny\r", read_only(R1) + read_only(R2) + successful("C:\\TEMP"),
            "", 1, 4 },
        // What is typed after the line waits for the next question.
        line_case { "serial_y_then_Z", "y\rZ\r", read_only(R1) + read_only(R2) + not_complete("C:\\TEMP"),
            SECOND_LEFT, 0, 4 },
        line_case { "serial_y_then_n", "y\rn\r", read_only(R1) + read_only(R2) + not_complete("C:\\TEMP"),
            SECOND_LEFT, 0, 4 },
        line_case { "serial_yes", "yes\r", read_only(R1) + read_only(R2) + not_complete("C:\\TEMP"),
            SECOND_LEFT, 0, 4 },
        line_case { "serial_n", "n\r", read_only(R1) + not_complete("C:\\TEMP"), BOTH_LEFT, 0, 2 },
        // Enter alone is no, and the second read waits for one more line.
        line_case {
            "serial_enter_alone", "\ry\r", read_only(R1) + not_complete("C:\\TEMP"), BOTH_LEFT, 0, 2 },
        // Bare LFs are line ends too; only the one right after a CR goes.
        line_case {
            "bare_line_feeds", "y\ny\n", read_only(R1) + read_only(R2) + successful("C:\\TEMP"), "", 1, 4 },
        line_case { "end_of_file_mark", "y\r\x1A", read_only(R1) + read_only(R2) + not_complete("C:\\TEMP"),
            SECOND_LEFT, 0, 4 }),
    [](const testing::TestParamInfo<line_case>& info) { return std::string(info.param.name); });

// What makes the device cases above worth having: a device that has sent
// everything typed so far keeps the program waiting, so a read past the end
// of the line would never return.
TEST(read_only_question_on_a_device, waits_for_the_end_of_the_line)
{
    sim::machine m = two_read_only_files();
    m.standard_input = "y";
    m.input_is_device = true;
    sim::run(m, { "C:\\TEMP" });
    EXPECT_TRUE(m.hung);
    EXPECT_EQ(m.transcript,
        banner() + scanned(3, 1, "7") + answered_yes("C:\\TEMP")
            + read_only(R1).substr(0, read_only(R1).size() - 1));
    EXPECT_TRUE(m.exists(R1));
}

// Failures around the read-only question: the attributes cannot be cleared
// (ATTRIBUTES_NOT_CHANGED, no file named), or they are cleared but the
// deletion fails (FILE_NOT_DELETED), which leaves the file with no attributes
// at all; or they cannot be read, so that the file counts as not read-only,
// no question is asked, and the system's refusal to delete a read-only file
// is reported with FILE_NOT_DELETED.
namespace {

struct read_only_failure_case {
    const char* name;
    bool plain_file_first; // P.TXT listed before R1.TXT, not after it
    sim::service service;
    unsigned nth;
    int error;
    std::string transcript_after_yes; // what follows DELETING
    std::string tree_left; // of drive C:
    unsigned reads; // of standard input
};

void PrintTo(const read_only_failure_case& c, std::ostream* out)
{
    *out << c.name;
}

class read_only_failure : public testing::TestWithParam<read_only_failure_case> { };

} // namespace

TEST_P(read_only_failure, stops_the_walk)
{
    const read_only_failure_case& c = GetParam();
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    if (c.plain_file_first)
        m.add_file("C:\\TEMP\\P.TXT", 4);
    m.add_file(R1, 1, 0x21);
    if (!c.plain_file_first)
        m.add_file("C:\\TEMP\\P.TXT", 4);
    m.keys = { 'y' };
    m.standard_input = "y\r\n";
    m.fail(c.service, c.nth, c.error);
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(
        m.transcript, banner() + scanned(2, 1, "5") + answered_yes("C:\\TEMP") + c.transcript_after_yes);
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.tree('C'), c.tree_left);
    EXPECT_EQ(m.calls(sim::service::read_stdin_char), c.reads);
}

INSTANTIATE_TEST_SUITE_P(faults, read_only_failure,
    testing::Values(read_only_failure_case { "attributes_that_cannot_be_cleared", false,
                        sim::service::set_file_attributes, 1, 0x05,
                        read_only(R1) + attributes_not_changed() + not_complete("C:\\TEMP"),
                        "C:\\TEMP\\ 10\nC:\\TEMP\\R1.TXT 21 1\nC:\\TEMP\\P.TXT 20 4\n", 2 },
        read_only_failure_case { "cleared_but_not_deleted", false, sim::service::delete_file, 1,
            sim::DRIVE_NOT_READY, read_only(R1) + file_not_deleted(R1) + not_complete("C:\\TEMP"),
            "C:\\TEMP\\ 10\nC:\\TEMP\\R1.TXT 00 1\nC:\\TEMP\\P.TXT 20 4\n", 2 },
        read_only_failure_case { "attributes_unreadable", true, sim::service::get_file_attributes, 2,
            sim::DRIVE_NOT_READY, file_not_deleted(R1) + not_complete("C:\\TEMP"),
            "C:\\TEMP\\ 10\nC:\\TEMP\\R1.TXT 21 1\n", 0 }),
    [](const testing::TestParamInfo<read_only_failure_case>& info) { return std::string(info.param.name); });
