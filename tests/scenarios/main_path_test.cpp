// Whole runs along the main paths: the help screen, a deletion, a refusal of
// the confirmation, and the forms of the argument that name the same target.
#include <gtest/gtest.h>

#include "scenario.h"

using namespace scenario;

namespace {

// The example tree: two files and an empty subdirectory in C:\TEMP, C:\WORK
// as C:'s current directory, and look-alike neighbours that must survive.
sim::machine example()
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 100);
    m.add_file("C:\\TEMP\\B.TXT", 200);
    m.add_directory("C:\\TEMP\\SUB");
    // C:\TEMPX and C:\TEMP.TXT begin with the target's own path, so a deletion that compared only
    // the leading characters would take them too.
    m.add_directory("C:\\TEMPX");
    m.add_file("C:\\TEMPX\\A.TXT", 1);
    m.add_file("C:\\TEMP.TXT", 2);
    m.add_directory("C:\\WORK");
    // A directory that is its drive's current one cannot be removed, so the current directory of
    // C: is moved away from C:\TEMP, the target of most runs on this tree.
    m.set_current_directory("C:\\WORK");
    m.add_directory("D:\\TEMP");
    m.add_file("D:\\TEMP\\A.TXT", 3);
    return m;
}

// What trees() must give once C:\TEMP is gone. A drive has a line of its own even when it is
// empty; a directory ends in a separator and shows attribute 10, and a file shows its attribute
// and its size. Entries stand in the order in which example() added them, so a change to that tree
// must be repeated here in the same order.
const std::string LEFT_OF_EXAMPLE = "A:\n"
                                    "C:\n"
                                    "C:\\TEMPX\\ 10\n"
                                    "C:\\TEMPX\\A.TXT 20 1\n"
                                    "C:\\TEMP.TXT 20 2\n"
                                    "C:\\WORK\\ 10\n"
                                    "D:\n"
                                    "D:\\TEMP\\ 10\n"
                                    "D:\\TEMP\\A.TXT 20 3\n";

// Adds up the calls of every service but the writing of characters to standard output. Key and
// drive services are counted as well, so a total of zero means that the run did nothing but write.
unsigned file_system_calls(const sim::machine& m)
{
    unsigned total = 0;
    for (int s = 0; s < sim::SERVICE_COUNT; ++s)
        if (static_cast<sim::service>(s) != sim::service::write_stdout_char)
            total += m.calls(static_cast<sim::service>(s));
    return total;
}

} // namespace

// Comparing the trees alone would miss a run that merely looked at the disk or changed drives and
// came back; the count of zero calls rules that out too.
TEST(help, without_argument_shows_the_help_screen_only_and_ends_with_status_zero)
{
    sim::machine m = example();
    std::string before = m.trees();
    sim::run(m, {});
    EXPECT_EQ(m.transcript, help_screen());
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.trees(), before);
    EXPECT_EQ(places(m), "C: | A:\\ C:\\WORK D:\\");
    EXPECT_EQ(file_system_calls(m), 0u);
}

// The scan reports 2 files of 100 + 200 = 300 bytes and 2 directories, because the target itself
// is counted along with SUB. A completed deletion ends with status 1, and status 0 stands for a
// run that was declined, refused or left incomplete.
TEST(main_path, deletes_the_target_and_everything_below_it)
{
    sim::machine m = example();
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(
        m.transcript, banner() + scanned(2, 2, "300") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.trees(), LEFT_OF_EXAMPLE);
    EXPECT_EQ(places(m), "C: | A:\\ C:\\WORK D:\\");
}

// Unchanged trees would also result from attempts that failed, so the calls that delete files and
// remove directories are counted and must add up to zero.
TEST(main_path, no_at_the_confirmation_deletes_nothing)
{
    sim::machine m = example();
    std::string before = m.trees();
    m.keys = { 'n' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript, banner() + scanned(2, 2, "300") + answered_no("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.trees(), before);
    EXPECT_EQ(m.calls(sim::service::delete_file) + m.calls(sim::service::remove_directory), 0u);
}

// The two further words name directories that exist, so taking either of them as a target would
// show: LEFT_OF_EXAMPLE still holds D:\TEMP and C:\TEMPX.
TEST(main_path, only_the_first_word_is_the_target)
{
    sim::machine m = example();
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP", "D:\\TEMP", "C:\\TEMPX" });
    EXPECT_EQ(
        m.transcript, banner() + scanned(2, 2, "300") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.trees(), LEFT_OF_EXAMPLE);
}

// Three drives are told apart here: A: is current, D: holds the target, and C: has a directory of
// the same name that must keep its file.
TEST(main_path, target_on_another_drive_leaves_the_current_drive_as_it_was)
{
    sim::machine m = example();
    m.set_current_drive('A');
    m.keys = { 'y' };
    sim::run(m, { "D:\\TEMP" });
    EXPECT_EQ(
        m.transcript, banner() + scanned(1, 1, "3") + answered_yes("D:\\TEMP") + successful("D:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_FALSE(m.exists("D:\\TEMP"));
    EXPECT_TRUE(m.exists("C:\\TEMP\\A.TXT"));
    EXPECT_EQ(places(m), "A: | A:\\ C:\\WORK D:\\");
}

// Depth first, in listing order: the read-only questions come in the order
// in which the walk meets the files, and a subdirectory is gone before the
// next entry of its parent is looked at.
TEST(main_path, walks_depth_first_in_listing_order)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    // Attribute 21h is read-only plus archive, and 01h is read-only alone; either one brings up
    // the question. V.TXT further down has neither bit set by the test and goes without being
    // asked about.
    m.add_file("C:\\TEMP\\X.TXT", 1, 0x21);
    m.add_directory("C:\\TEMP\\SUB");
    m.add_file("C:\\TEMP\\SUB\\Y.TXT", 2, 0x01);
    m.add_directory("C:\\TEMP\\SUB\\DEEP");
    m.add_file("C:\\TEMP\\SUB\\DEEP\\W.TXT", 3, 0x21);
    m.add_file("C:\\TEMP\\SUB\\V.TXT", 4);
    m.add_file("C:\\TEMP\\Z.TXT", 5, 0x21);
    m.keys = { 'y' };
    // One line for each read-only file in the order of the walk: X, Y and W are given up, Z is
    // kept. The key in m.keys answers only the confirmation; these questions read standard input.
    m.standard_input = "y\r\ny\r\ny\r\nn\r\n";
    sim::run(m, { "C:\\TEMP" });
    // The count is 1 + 2 + 3 + 4 + 5 = 15 bytes in 5 files, with TEMP, SUB and DEEP as the 3
    // directories. Z.TXT is asked about last, although it lies higher in the tree than W.TXT,
    // because SUB is listed before it.
    EXPECT_EQ(m.transcript,
        banner() + scanned(5, 3, "15") + answered_yes("C:\\TEMP") + read_only("C:\\TEMP\\X.TXT")
            + read_only("C:\\TEMP\\SUB\\Y.TXT") + read_only("C:\\TEMP\\SUB\\DEEP\\W.TXT")
            + read_only("C:\\TEMP\\Z.TXT") + not_complete("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 0);
    // The refused file keeps its read-only attribute, and its presence keeps C:\TEMP. SUB and DEEP
    // are gone, since everything in them was deleted before Z.TXT was reached.
    EXPECT_EQ(m.tree('C'), "C:\\TEMP\\ 10\nC:\\TEMP\\Z.TXT 21 5\n");
}

// Forms of the argument: the rows that name the target show search_path
// without its pattern; NOT_COMPLETE shows the argument as typed.
struct form_case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique among the rows.
    const char* name;
    const char* argument;
    // Needs at least one entry, because the test reads the first one to choose which tree to
    // expect.
    std::vector<int> keys;
    bool blocked; // a hidden file keeps a subdirectory from going
    // The transcript from the answer to the confirmation onwards; the banner and the statistics
    // are the same for every row.
    std::string ending;
    int status;
};

class argument_forms : public testing::TestWithParam<form_case> { };

// Runs each row against the same small floppy with D: current, so that A: has to be reached and D:
// found current again afterwards. The statistics are 2 files, 1 directory and 10 + 20 = 30 bytes:
// a root is not counted as a directory, unlike a target such as C:\TEMP.
TEST_P(argument_forms, show_the_target_as_the_walk_sees_it)
{
    const form_case& c = GetParam();
    sim::machine m = drives_acd();
    m.set_current_drive('D');
    m.add_file("A:\\A.TXT", 10);
    m.add_directory("A:\\SUB");
    m.add_file("A:\\SUB\\B.TXT", 20);
    // The hidden file is passed over by the scan, so the statistics do not change, and by the
    // deletion, so SUB cannot be removed.
    if (c.blocked)
        m.add_file("A:\\SUB\\HIDDEN.SYS", 30, 0x02);
    m.keys = c.keys;
    std::string before = m.trees();
    sim::run(m, { c.argument });
    EXPECT_EQ(m.transcript, banner() + scanned(2, 1, "30") + c.ending);
    EXPECT_EQ(m.exit_status, c.status);
    // A declined run leaves everything, a blocked one leaves SUB with its hidden file, and a
    // completed one leaves an empty root. The root itself is never removed, yet the run counts as
    // successful.
    if (c.keys[0] == 'n')
        EXPECT_EQ(m.trees(), before);
    else if (c.blocked)
        EXPECT_EQ(m.tree('A'), "A:\\SUB\\ 10\nA:\\SUB\\HIDDEN.SYS 02 30\n");
    else
        EXPECT_EQ(m.tree('A'), "");
    EXPECT_EQ(places(m), "D: | A:\\ C:\\ D:\\");
}

INSTANTIATE_TEST_SUITE_P(root_of_a, argument_forms,
    testing::Values(
        form_case { "A_colon", "A:", { 'y' }, false, answered_yes("A:\\") + successful("A:\\"), 1 },
        form_case { "A_root", "A:\\", { 'y' }, false, answered_yes("A:\\") + successful("A:\\"), 1 },
        form_case { "a_colon", "a:", { 'y' }, false, answered_yes("a:\\") + successful("a:\\"), 1 },
        form_case { "A_slash", "A:/", { 'y' }, false, answered_yes("A:/") + successful("A:/"), 1 },
        form_case { "A_colon_declined", "A:", { 'n' }, false, answered_no("A:\\"), 0 },
        form_case { "A_root_declined", "A:\\", { 'n' }, false, answered_no("A:\\"), 0 },
        form_case { "A_colon_blocked", "A:", { 'y' }, true,
            answered_yes("A:\\") + directory_not_deleted("A:\\SUB") + not_complete("A:"), 0 },
        form_case { "A_root_blocked", "A:\\", { 'y' }, true,
            answered_yes("A:\\") + directory_not_deleted("A:\\SUB") + not_complete("A:\\"), 0 },
        form_case { "a_colon_blocked", "a:", { 'y' }, true,
            answered_yes("a:\\") + directory_not_deleted("a:\\SUB") + not_complete("a:"), 0 }),
    [](const testing::TestParamInfo<form_case>& info) { return std::string(info.param.name); });

// With neither files nor directories counted, the run ends before the confirmation, with the same
// status 1 as a successful deletion. The queued key must stay unread, which the count of read_key
// calls checks.
TEST(empty_target, empty_root_is_nothing_found_with_status_one)
{
    for (const char* argument : { "A:\\", "A:", "b:" }) {
        SCOPED_TRACE(argument);
        sim::machine m = drives_acd();
        m.add_drive('B');
        m.add_file("C:\\KEEP.TXT", 1);
        std::string before = m.trees();
        m.keys = { 'y' };
        sim::run(m, { argument });
        EXPECT_EQ(m.transcript, banner() + scanned_nothing());
        EXPECT_EQ(m.exit_status, 1);
        EXPECT_EQ(m.trees(), before);
        EXPECT_EQ(m.calls(sim::service::read_key), 0u);
    }
}

TEST(empty_target, root_with_only_hidden_and_system_entries_is_nothing_found)
{
    sim::machine m = drives_acd();
    m.add_file("A:\\IO.SYS", 100, 0x07);
    m.add_file("A:\\HIDDEN", 100, 0x02);
    // Attribute 12h is a hidden directory. F.TXT inside it is an ordinary file, but it is not
    // counted because the scan does not enter SECRET. The other entries are a hidden system file
    // (07h), a hidden file (02h) and a volume label (08h).
    m.add_directory("A:\\SECRET", 0x12);
    m.add_file("A:\\SECRET\\F.TXT", 100);
    m.add_file("A:\\LABEL", 0, 0x08);
    std::string before = m.trees();
    sim::run(m, { "A:\\" });
    EXPECT_EQ(m.transcript, banner() + scanned_nothing());
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.trees(), before);
}

// An empty directory differs from an empty root in that it counts itself: 0 files and 1 directory
// is something to delete, so the question is asked.
TEST(empty_target, empty_directory_goes_on_to_the_confirmation_and_is_removed)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(
        m.transcript, banner() + scanned(0, 1, "0") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.trees(), "A:\nC:\nD:\n");
}

// Whether there is anything to delete depends on the entries found, not on the sum of their sizes:
// 2 files of 0 bytes still lead to the confirmation.
TEST(empty_target, only_empty_files_show_zero_bytes)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\E1", 0);
    m.add_directory("C:\\TEMP\\SUB");
    m.add_file("C:\\TEMP\\SUB\\E2", 0);
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(
        m.transcript, banner() + scanned(2, 2, "0") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "");
}

// C:\TEMP\ keeps its separator: the pattern is C:\TEMP\\*.*, which the system
// takes as C:\TEMP\*.*, and every path the walk composes has the doubled
// separator in it.
TEST(argument_spelling, trailing_separator_is_kept_and_taken_by_the_system)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 100);
    // B.TXT and C.TXT are read-only so that their questions put the composed paths into the
    // transcript; files deleted without a question leave no row there.
    m.add_file("C:\\TEMP\\B.TXT", 200, 0x21);
    m.add_directory("C:\\TEMP\\SUB");
    m.add_file("C:\\TEMP\\SUB\\C.TXT", 300, 0x01);
    m.keys = { 'y' };
    m.standard_input = "y\r\ny\r\n";
    sim::run(m, { "C:\\TEMP\\" });
    EXPECT_EQ(m.transcript,
        banner() + scanned(3, 2, "600") + answered_yes("C:\\TEMP\\") + read_only("C:\\TEMP\\\\B.TXT")
            + read_only("C:\\TEMP\\\\SUB\\C.TXT") + successful("C:\\TEMP\\"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "");
}

// A target typed with trailing separators is removed, not only emptied: a DOS
// kernel refuses to remove "B:\T1\" (the simulated machine too), so the final
// removal names it without them, while every row shows it as typed. "B:\E3\."
// ends in no separator and is removed as it is.
struct trailing_case {
    const char* name;
    const char* argument;
    const char* directory; // the target, as set up
    bool current; // the target is B:'s current directory, which DOS keeps
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// trailing_case. Without it, a failing row would be described by the bytes of the structure.
void PrintTo(const trailing_case& c, std::ostream* out)
{
    *out << c.name;
}

class trailing_separators : public testing::TestWithParam<trailing_case> { };

TEST_P(trailing_separators, the_target_is_removed_and_shown_as_typed)
{
    const trailing_case& c = GetParam();
    sim::machine m = drives_acd();
    m.add_drive('B');
    // Comes before the target because the row "deeper" places its target inside it. In every row
    // it must outlive the run.
    m.add_directory("B:\\KEEP");
    const std::string dir = c.directory;
    m.add_directory(dir);
    m.add_file(dir + "\\F.TXT", 5);
    m.add_directory(dir + "\\SUB");
    m.add_file(dir + "\\SUB\\G.TXT", 7);
    if (c.current)
        m.set_current_directory(dir);
    m.keys = { 'y' };
    sim::run(m, { c.argument });
    const std::string typed = c.argument;
    // The contents go in either case, 5 + 7 = 12 bytes in 2 files. Only the last step differs: a
    // current directory cannot be removed, so it remains, empty, and is reported with its
    // separators as typed.
    if (c.current) {
        EXPECT_EQ(m.transcript,
            banner() + scanned(2, 2, "12") + answered_yes(typed) + directory_not_deleted(typed)
                + not_complete(typed));
        EXPECT_EQ(m.exit_status, 0);
        EXPECT_EQ(m.tree('B'), "B:\\KEEP\\ 10\n" + dir + "\\ 10\n");
    } else {
        EXPECT_EQ(m.transcript, banner() + scanned(2, 2, "12") + answered_yes(typed) + successful(typed));
        EXPECT_EQ(m.exit_status, 1);
        EXPECT_EQ(m.tree('B'), "B:\\KEEP\\ 10\n");
    }
}

// The first and the last row share one argument and differ only in the current directory, so the
// failure in the last one cannot come from the trailing separator.
INSTANTIATE_TEST_SUITE_P(argument_spelling, trailing_separators,
    testing::Values(trailing_case { "backslash", "B:\\T1\\", "B:\\T1", false },
        trailing_case { "slash", "B:\\T2/", "B:\\T2", false },
        trailing_case { "two_backslashes", "B:\\T5\\\\", "B:\\T5", false },
        trailing_case { "slash_and_backslash", "B:\\T7/\\", "B:\\T7", false },
        trailing_case { "relative", "B:T6\\", "B:\\T6", false },
        trailing_case { "deeper", "B:\\KEEP\\IN\\", "B:\\KEEP\\IN", false },
        trailing_case { "dot", "B:\\E3\\.", "B:\\E3", false },
        trailing_case { "current_directory", "B:\\T1\\", "B:\\T1", true }),
    [](const testing::TestParamInfo<trailing_case>& info) { return std::string(info.param.name); });

// H is hidden, so the scan finds 0 files in 2 directories, and SUB cannot be emptied. SUB's row
// has the doubled separator of a composed path, the closing row the single one that was typed.
TEST(argument_spelling, trailing_separator_in_the_failure_rows)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_directory("C:\\TEMP\\SUB");
    m.add_file("C:\\TEMP\\SUB\\H", 1, 0x02);
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP\\" });
    EXPECT_EQ(m.transcript,
        banner() + scanned(0, 2, "0") + answered_yes("C:\\TEMP\\") + directory_not_deleted("C:\\TEMP\\\\SUB")
            + not_complete("C:\\TEMP\\"));
    EXPECT_EQ(m.exit_status, 0);
}

// The part of a path that was typed keeps its case, and the part taken from the listing appears as
// stored: c:\temp\R.TXT. A capital Y is accepted both as the key and as the line.
TEST(argument_spelling, lower_case_is_shown_as_typed)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\R.TXT", 7, 0x21);
    m.keys = { 'Y' };
    m.standard_input = "Y\r\n";
    sim::run(m, { "c:\\temp" });
    EXPECT_EQ(m.transcript,
        banner() + scanned(1, 1, "7") + answered_yes("c:\\temp") + read_only("c:\\temp\\R.TXT")
            + successful("c:\\temp"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "");
}

// C:TEMP is relative to C:'s current directory, which validation leaves as it
// found it: the walk deletes C:\WORK\TEMP, not C:\TEMP.
TEST(argument_spelling, drive_relative_path_follows_the_drives_current_directory)
{
    // Both candidates exist, with different contents, so the statistics already tell them apart:
    // C:\WORK\TEMP gives 1 file, 2 directories and 2 bytes, whereas C:\TEMP would give 1, 1 and 1.
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\KEEP.TXT", 1);
    m.add_directory("C:\\WORK");
    m.add_directory("C:\\WORK\\TEMP");
    m.add_file("C:\\WORK\\TEMP\\GO.TXT", 2);
    m.add_directory("C:\\WORK\\TEMP\\SUB");
    m.set_current_directory("C:\\WORK");
    m.set_current_drive('A');
    m.keys = { 'y' };
    sim::run(m, { "C:TEMP" });
    EXPECT_EQ(m.transcript, banner() + scanned(1, 2, "2") + answered_yes("C:TEMP") + successful("C:TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "C:\\TEMP\\ 10\nC:\\TEMP\\KEEP.TXT 20 1\nC:\\WORK\\ 10\n");
    EXPECT_EQ(places(m), "A: | A:\\ C:\\WORK D:\\");
}

// The target is a drive's current directory: its contents go, but the system
// will not remove it.
TEST(current_directory, target_that_is_its_drives_current_directory_stays)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 1);
    m.add_directory("C:\\TEMP\\SUB");
    m.set_current_directory("C:\\TEMP");
    // C: is not the current drive here, yet its current directory is still protected: each drive
    // has its own.
    m.set_current_drive('A');
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript,
        banner() + scanned(1, 2, "1") + answered_yes("C:\\TEMP") + directory_not_deleted("C:\\TEMP")
            + not_complete("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.tree('C'), "C:\\TEMP\\ 10\n");
    EXPECT_EQ(places(m), "A: | A:\\ C:\\TEMP D:\\");
}

// SUB is emptied before its removal fails, so A.TXT is lost. The walk then gives up instead of
// going on to the next entry, which is why B.TXT, listed after SUB, survives.
TEST(current_directory, subdirectory_that_is_a_drives_current_directory_stops_the_walk)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_directory("C:\\TEMP\\SUB");
    m.add_file("C:\\TEMP\\SUB\\A.TXT", 1);
    m.add_file("C:\\TEMP\\B.TXT", 2);
    m.set_current_directory("C:\\TEMP\\SUB");
    m.set_current_drive('D');
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript,
        banner() + scanned(2, 2, "3") + answered_yes("C:\\TEMP") + directory_not_deleted("C:\\TEMP\\SUB")
            + not_complete("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.tree('C'), "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\B.TXT 20 2\n");
    EXPECT_EQ(places(m), "D: | A:\\ C:\\TEMP\\SUB D:\\");
}

// --- What the core announces --------------------------------------------------

namespace {

// The announcements of a run as "what @ the transcript before it, searches
// before it", one a line.
std::string announcements(const sim::machine& m)
{
    std::string text;
    // Each announcement records only how long the transcript was at that moment; cutting the final
    // transcript to that length recovers what had been written by then.
    for (const auto& a : m.announcements)
        text += a.what + " @ " + m.transcript.substr(0, a.transcript_length) + " | "
            + std::to_string(a.searches_before) + "\n";
    return text;
}

} // namespace

// The target is announced after the banner, before its validation; each
// walk at its target before its first search; and the key question before
// it is written: after the statistics, before its own text.
TEST(announcements, come_before_each_walk_and_before_the_key_question)
{
    struct announcement_case {
        const char* name;
        std::vector<int> keys;
        const char* argument;
        std::string expected; // with the transcript before each, as above
    };
    // The output is put together from its parts instead of scanned(), because the key question is
    // announced in the middle of it, between the statistics and the text of confirm().
    const std::string before_scan = banner() + scanning();
    const std::string before_question = before_scan + done() + statistics(2, 2, "300");
    // The scan searches the target and its one subdirectory.
    const announcement_case cases[] = {
        { "yes", { 'y' }, "C:\\TEMP",
            "target C:\\TEMP @ " + banner() + " | 0\n" + "scan @ " + before_scan + " | 0\n"
                + "key question @ " + before_question + " | 2\n" + "deletion @ " + before_question + confirm()
                + answered_yes("C:\\TEMP") + " | 2\n" },
        { "no", { 'n' }, "C:\\TEMP",
            "target C:\\TEMP @ " + banner() + " | 0\n" + "scan @ " + before_scan + " | 0\n"
                + "key question @ " + before_question + " | 2\n" },
        { "refused", { 'y' }, "C:\\NONE", "target C:\\NONE @ " + banner() + " | 0\n" },
    };
    // Each row gets a fresh machine, since the first run deletes the tree that the second needs.
    // The declined row has no deletion announcement, and the refused one stops after the target's.
    for (const announcement_case& c : cases) {
        sim::machine m = example();
        m.keys = c.keys;
        sim::run(m, { c.argument });
        EXPECT_EQ(announcements(m), c.expected) << c.name;
    }
}

// The read-only question is announced before each file's lines, whatever
// the answer: the first one, and after a yes the next.
TEST(announcements, come_before_each_read_only_question)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 1, 0x21);
    m.add_file("C:\\TEMP\\B.TXT", 2, 0x21);
    m.keys = { 'y' };
    // Lines ending in a bare line feed are accepted too; the other runs end theirs with a carriage
    // return and line feed.
    m.standard_input = "y\nn\n";
    sim::run(m, { "C:\\TEMP" });
    const std::string before_deletion = banner() + scanned(2, 1, "3") + answered_yes("C:\\TEMP");
    // The scan makes 1 search, so the deletion is announced at 1 and its own search brings the
    // count to 2. It is still 2 at the second question, as moving on to the next file in a listing
    // is not a new search. That question's transcript already holds the row for A.TXT but nothing
    // yet of B.TXT.
    EXPECT_EQ(announcements(m),
        "target C:\\TEMP @ " + banner() + " | 0\n" + "scan @ " + banner() + scanning() + " | 0\n"
            + "key question @ " + banner() + scanning() + done() + statistics(2, 1, "3") + " | 1\n"
            + "deletion @ " + before_deletion + " | 1\n" + "line question @ " + before_deletion + " | 2\n"
            + "line question @ " + before_deletion + read_only("C:\\TEMP\\A.TXT") + " | 2\n");
}
