// Every refusal of the argument: the banner, then exactly one message, status
// 0, nothing touched, and the current drive and every drive's current
// directory as they were.
#include <gtest/gtest.h>

#include "scenario.h"

using namespace scenario;

namespace {

struct refusal_case {
    const char* name;
    std::string argument;
    const char* extra_drives; // besides A:, C: and D:
    std::string message;
};

void PrintTo(const refusal_case& c, std::ostream* out)
{
    *out << c.name;
}

// Drives A:, C:, D: and the extra ones, A: current so that a refusal on C:
// or D: must select it again; C:'s current directory is C:\WORK and D:'s is
// D:\TEMP, so that a test change of directory must be undone.
sim::machine refusal_machine(const char* extra_drives = "")
{
    sim::machine m = drives_acd();
    for (const char* letter = extra_drives; *letter != 0; ++letter)
        m.add_drive(*letter);
    m.add_file("A:\\FLOPPY.TXT", 1);
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 10);
    m.add_directory("C:\\WORK");
    m.add_file("C:\\WORK\\B.TXT", 20);
    m.add_directory("D:\\TEMP");
    m.add_file("D:\\TEMP\\C.TXT", 30);
    m.set_current_directory("C:\\WORK");
    m.set_current_directory("D:\\TEMP");
    m.set_current_drive('A');
    return m;
}

class refusal : public testing::TestWithParam<refusal_case> { };

} // namespace

TEST_P(refusal, prints_its_message_and_changes_nothing)
{
    const refusal_case& c = GetParam();
    sim::machine m = refusal_machine(c.extra_drives);
    std::string trees = m.trees();
    std::string where = places(m);
    m.keys = { 'y' };
    m.standard_input = "y\r\n";
    sim::run(m, { c.argument });
    EXPECT_EQ(m.transcript, banner() + c.message);
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.trees(), trees);
    EXPECT_EQ(places(m), where);
    EXPECT_EQ(m.calls(sim::service::find_first), 0u);
}

// The first character is always a drive letter, and a drive that cannot be
// made current is reported before any other rule is looked at.
INSTANTIATE_TEST_SUITE_P(no_such_drive, refusal,
    testing::Values(refusal_case { "foo_without_F", "foo", "", drive_unreadable('f') },
        refusal_case { "backslash", "\\TEMP", "", drive_unreadable('\\') },
        refusal_case { "digit", "1:\\X", "", drive_unreadable('1') },
        // An empty argument: the first character is its terminating zero.
        refusal_case { "empty", "", "", drive_unreadable('\0') },
        refusal_case { "Q_path", "Q:\\DATA", "", drive_unreadable('Q') },
        refusal_case { "Q_root", "Q:", "", drive_unreadable('Q') },
        refusal_case { "q_lower", "q:\\data", "", drive_unreadable('q') },
        refusal_case { "at_sign", "@:\\", "", drive_unreadable('@') },
        refusal_case { "bracket", "[:\\X", "", drive_unreadable('[') },
        // Bit 7 is ignored, so C6h is drive F:; without it, DRIVE_UNREADABLE shows the
        // byte as typed.
        refusal_case { "high_bit_without_F", "\xC6:\\X", "", drive_unreadable('\xC6') }),
    [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

// The root of any drive but A: and B:, by the length rule and by the test of
// where the change of directory leads.
INSTANTIATE_TEST_SUITE_P(root_of_a_hard_disk, refusal,
    testing::Values(refusal_case { "C_colon", "C:", "", only_a_or_b() },
        refusal_case { "c_colon", "c:", "", only_a_or_b() },
        refusal_case { "D_root", "D:\\", "", only_a_or_b() },
        refusal_case { "D_colon", "D:", "", only_a_or_b() }, refusal_case { "C_x", "C:x", "", only_a_or_b() },
        // C3h counts as C: by its low seven bits.
        refusal_case { "high_bit_C", "\xC3:", "", only_a_or_b() },
        refusal_case { "C_root_dot", "C:\\.", "", only_a_or_b() },
        refusal_case { "C_double_separator", "C:\\\\", "", only_a_or_b() },
        refusal_case { "C_up_from_TEMP", "C:\\TEMP\\..", "", only_a_or_b() },
        refusal_case { "C_up_from_current", "C:..", "", only_a_or_b() },
        refusal_case { "D_up_from_current", "D:..\\.", "", only_a_or_b() },
        refusal_case { "C_slash_dot", "C:/.", "", only_a_or_b() }),
    [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(not_a_directory, refusal,
    testing::Values(refusal_case { "foo_with_F", "foo", "F", not_a_directory("foo") },
        refusal_case { "one_character", "C", "", not_a_directory("C") },
        refusal_case { "no_colon", "CX\\TEMP", "", not_a_directory("CX\\TEMP") },
        refusal_case { "A_x", "A:x", "", not_a_directory("A:x") },
        refusal_case { "a_x", "a:x", "", not_a_directory("a:x") },
        refusal_case { "B_x", "B:x", "B", not_a_directory("B:x") },
        refusal_case { "missing", "C:\\NOSUCH", "", not_a_directory("C:\\NOSUCH") },
        refusal_case { "missing_relative", "C:NOSUCH", "", not_a_directory("C:NOSUCH") },
        refusal_case { "a_file", "C:\\TEMP\\A.TXT", "", not_a_directory("C:\\TEMP\\A.TXT") },
        refusal_case { "wild_card", "C:\\TEMP*", "", not_a_directory("C:\\TEMP*") },
        refusal_case { "missing_on_A", "A:\\NOSUCH", "", not_a_directory("A:\\NOSUCH") },
        // The drive is C: by its low seven bits, but no path starts with C3h.
        refusal_case { "high_bit_C_path", "\xC3:\\TEMP", "", not_a_directory("\xC3:\\TEMP") },
        // Longer than search_path could hold with its pattern.
        refusal_case { "too_long", "C:\\" + std::string(253, 'X'), "",
            not_a_directory("C:\\" + std::string(253, 'X')) }),
    [](const testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

// Accepted forms on A: and B: are not looked up, and A:\. is not taken for a
// root: only drives other than A: and B: are refused for their root. Taken as
// written, A:\. is a directory of four characters, so the walk empties the
// root and then fails to remove it.
TEST(not_refused, root_of_a_spelled_with_a_dot_is_emptied_but_not_removed)
{
    sim::machine m = refusal_machine();
    m.add_directory("A:\\SUB");
    m.keys = { 'y' };
    sim::run(m, { "A:\\." });
    EXPECT_EQ(m.transcript,
        banner() + scanned(1, 2, "1") + answered_yes("A:\\.") + directory_not_deleted("A:\\.")
            + not_complete("A:\\."));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.tree('A'), "");
    EXPECT_EQ(places(m), "A: | A:\\ C:\\WORK D:\\TEMP");
}

// B: without a drive B: in the system is an ordinary missing drive.
TEST(not_refused, root_of_b_is_accepted_when_the_drive_exists)
{
    sim::machine m = refusal_machine();
    m.add_drive('B');
    m.add_file("B:\\X.TXT", 5);
    m.keys = { 'y' };
    sim::run(m, { "B:" });
    EXPECT_EQ(m.transcript, banner() + scanned(1, 0, "5") + answered_yes("B:\\") + successful("B:\\"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('B'), "");
    EXPECT_EQ(places(m), "A: | A:\\ B:\\ C:\\WORK D:\\TEMP");

    sim::machine without = refusal_machine();
    sim::run(without, { "B:" });
    EXPECT_EQ(without.transcript, banner() + drive_unreadable('B'));
    EXPECT_EQ(without.exit_status, 0);
}

// The test change of directory into an accepted argument is undone, on the
// target drive, while another drive stays current.
TEST(not_refused, accepted_directory_leaves_the_drives_as_they_were)
{
    sim::machine m = refusal_machine();
    m.keys = { 'n' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript, banner() + scanned(1, 1, "10") + answered_no("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(places(m), "A: | A:\\ C:\\WORK D:\\TEMP");
    EXPECT_EQ(m.calls(sim::service::change_directory), 2u);
}

namespace {

// A service failing during validation, with the target D:\TEMP (or D:) and
// C: current: what is printed, and where the drives are left.
struct validation_fault_case {
    const char* name;
    const char* argument;
    sim::service service;
    unsigned nth;
    std::string transcript; // after the banner
    std::string places;
};

void PrintTo(const validation_fault_case& c, std::ostream* out)
{
    *out << c.name;
}

class validation_fault : public testing::TestWithParam<validation_fault_case> { };

} // namespace

TEST_P(validation_fault, is_a_failure_of_the_drive)
{
    const validation_fault_case& c = GetParam();
    sim::machine m = refusal_machine();
    m.set_current_drive('C');
    m.keys = { 'y' };
    m.fail(c.service, c.nth);
    sim::run(m, { c.argument });
    EXPECT_EQ(m.transcript, banner() + c.transcript);
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(places(m), c.places);
}

INSTANTIATE_TEST_SUITE_P(validation, validation_fault,
    testing::Values(
        // The target drive cannot be selected: nothing to put back.
        validation_fault_case { "target_not_selected", "D:\\TEMP", sim::service::select_drive, 1,
            drive_unreadable('D'), "C: | A:\\ C:\\WORK D:\\TEMP" },
        // The starting drive cannot be selected again: DRIVE_UNREADABLE still shows
        // the argument's first character, and the drive stays as the system
        // left it.
        validation_fault_case { "start_not_selected_again", "D:\\TEMP", sim::service::select_drive, 2,
            drive_unreadable('D'), "D: | A:\\ C:\\WORK D:\\TEMP" },
        validation_fault_case { "start_not_selected_after_refusal", "D:", sim::service::select_drive, 2,
            only_a_or_b() + drive_unreadable('D'), "D: | A:\\ C:\\WORK D:\\TEMP" },
        validation_fault_case { "start_not_selected_after_bad_directory", "D:\\NOSUCH",
            sim::service::select_drive, 2, not_a_directory("D:\\NOSUCH") + drive_unreadable('D'),
            "D: | A:\\ C:\\WORK D:\\TEMP" },
        // The read-back of the selection fails: the selection may have taken
        // effect, but the program cannot know it.
        validation_fault_case { "target_not_read_back", "D:\\TEMP", sim::service::get_current_drive, 2,
            drive_unreadable('D'), "D: | A:\\ C:\\WORK D:\\TEMP" },
        validation_fault_case { "start_not_read_back", "D:\\TEMP", sim::service::get_current_drive, 3,
            drive_unreadable('D'), "C: | A:\\ C:\\WORK D:\\TEMP" },
        // Without the drive's current directory the test change could not be
        // undone, so it is not made.
        validation_fault_case { "current_directory_unreadable", "D:\\TEMP",
            sim::service::get_current_directory, 1, drive_unreadable('D'), "C: | A:\\ C:\\WORK D:\\TEMP" },
        validation_fault_case { "current_directory_of_A_unreadable", "A:",
            sim::service::get_current_directory, 1, drive_unreadable('A'), "C: | A:\\ C:\\WORK D:\\TEMP" },
        // Where the test change led cannot be read: the drive is not one to
        // delete from.
        validation_fault_case { "root_test_unreadable", "D:\\TEMP", sim::service::get_current_directory, 2,
            drive_unreadable('D'), "C: | A:\\ C:\\WORK D:\\TEMP" }),
    [](const testing::TestParamInfo<validation_fault_case>& info) { return std::string(info.param.name); });

// The change back into the saved directory fails: the target would stay its
// drive's current directory, which the system will not remove. Nothing is
// deleted, and DRIVE_UNREADABLE says that the drive is not as it was.
TEST(validation_change_back, failing_refuses_the_target)
{
    sim::machine m = refusal_machine();
    m.set_current_drive('C');
    m.keys = { 'y' };
    m.fail(sim::service::change_directory, 2);
    std::string before = m.trees();
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript, banner() + drive_unreadable('C'));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.trees(), before);
    EXPECT_EQ(places(m), "C: | A:\\ C:\\TEMP D:\\TEMP");
}
