// Failures that the system reports while the tree is deleted: each stops the
// walk with its message, the run ends with NOT_COMPLETE and status 0, and what was
// deleted before stays deleted. Listing errors are failures too, except the
// codes that mean the listing is over or empty.
#include <gtest/gtest.h>

#include "scenario.h"

using namespace scenario;

namespace {

struct failure_case {
    const char* name;
    const char* argument;
    sim::service service;
    unsigned nth;
    int error;
    std::string transcript; // after the banner
    int status;
    std::string left; // trees of A: and C:
};

void PrintTo(const failure_case& c, std::ostream* out)
{
    *out << c.name;
}

class failure : public testing::TestWithParam<failure_case> { };

// A:\ holds three files and C:\TEMP a file, a subdirectory with two files,
// and a file after it. Listing calls, clean: for A:\, find_first 1 and
// find_next 1-3 in the scan, find_first 2 and find_next 4-6 in the delete
// walk; for C:\TEMP, find_first 1 (TEMP) and 2 (SUB) in the scan, 3 and 4 in
// the delete walk, and find_next 4-7 in the scan and 13-16 in the delete walk
// list SUB (".." first).
sim::machine failure_machine()
{
    sim::machine m = drives_acd();
    m.add_file("A:\\A.TXT", 1);
    m.add_file("A:\\B.TXT", 2);
    m.add_file("A:\\C.TXT", 4);
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 1);
    m.add_directory("C:\\TEMP\\SUB");
    m.add_file("C:\\TEMP\\SUB\\B.TXT", 2);
    m.add_file("C:\\TEMP\\SUB\\C.TXT", 4);
    m.add_file("C:\\TEMP\\Z.TXT", 8);
    return m;
}

const std::string A_FULL = "A:\\A.TXT 20 1\nA:\\B.TXT 20 2\nA:\\C.TXT 20 4\n";
const std::string TEMP_FULL
    = "C:\\TEMP\\ 10\nC:\\TEMP\\A.TXT 20 1\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\SUB\\B.TXT 20 "
      "2\nC:\\TEMP\\SUB\\C.TXT 20 4\nC:\\TEMP\\Z.TXT 20 8\n";
const std::string TEMP_SUB_LEFT
    = "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\SUB\\B.TXT 20 2\nC:\\TEMP\\SUB\\C.TXT "
      "20 4\nC:\\TEMP\\Z.TXT 20 8\n";
const std::string ROOT_A = scanned(3, 0, "7") + answered_yes("A:\\");
const std::string TEMP = scanned(4, 2, "15") + answered_yes("C:\\TEMP");

} // namespace

TEST_P(failure, stops_the_walk_with_its_message)
{
    const failure_case& c = GetParam();
    sim::machine m = failure_machine();
    m.keys = { 'y' };
    m.fail(c.service, c.nth, c.error);
    sim::run(m, { c.argument });
    EXPECT_EQ(m.transcript, banner() + c.transcript);
    EXPECT_EQ(m.exit_status, c.status);
    EXPECT_EQ(m.tree('A') + m.tree('C'), c.left);
    EXPECT_EQ(places(m), "C: | A:\\ C:\\ D:\\");
}

INSTANTIATE_TEST_SUITE_P(removal, failure,
    testing::Values(failure_case { "subdirectory", "C:\\TEMP", sim::service::remove_directory, 1, 0x05,
                        TEMP + directory_not_deleted("C:\\TEMP\\SUB") + not_complete("C:\\TEMP"), 0,
                        A_FULL + "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\Z.TXT 20 8\n" },
        failure_case { "target", "C:\\TEMP", sim::service::remove_directory, 2, 0x05,
            TEMP + directory_not_deleted("C:\\TEMP") + not_complete("C:\\TEMP"), 0,
            A_FULL + "C:\\TEMP\\ 10\n" },
        failure_case { "file", "C:\\TEMP", sim::service::delete_file, 2, 0x05,
            TEMP + file_not_deleted("C:\\TEMP\\SUB\\B.TXT") + not_complete("C:\\TEMP"), 0,
            A_FULL
                + "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\SUB\\B.TXT 20 2\nC:\\TEMP\\SUB\\C.TXT 20 4\n"
                  "C:\\TEMP\\Z.TXT 20 8\n" },
        failure_case { "file_in_root", "A:", sim::service::delete_file, 3, 0x05,
            ROOT_A + file_not_deleted("A:\\C.TXT") + not_complete("A:"), 0, "A:\\C.TXT 20 4\n" + TEMP_FULL }),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// A read error while the walk lists a directory stops it: without that, a
// root whose listing broke off would be reported as deleted with files left.
INSTANTIATE_TEST_SUITE_P(listing_error, failure,
    testing::Values(failure_case { "root_next_not_ready", "A:\\", sim::service::find_next, 4, 0x15,
                        ROOT_A + not_complete("A:\\"), 0, "A:\\B.TXT 20 2\nA:\\C.TXT 20 4\n" + TEMP_FULL },
        failure_case { "root_next_general_failure", "A:\\", sim::service::find_next, 5, 0x1F,
            ROOT_A + not_complete("A:\\"), 0, "A:\\C.TXT 20 4\n" + TEMP_FULL },
        // For find_next, 02h and 03h are no end of the listing.
        failure_case { "root_next_file_not_found", "A:\\", sim::service::find_next, 4, 0x02,
            ROOT_A + not_complete("A:\\"), 0, "A:\\B.TXT 20 2\nA:\\C.TXT 20 4\n" + TEMP_FULL },
        failure_case { "root_next_path_not_found", "A:\\", sim::service::find_next, 4, 0x03,
            ROOT_A + not_complete("A:\\"), 0, "A:\\B.TXT 20 2\nA:\\C.TXT 20 4\n" + TEMP_FULL },
        failure_case { "root_first_not_ready", "A:\\", sim::service::find_first, 2, 0x15,
            ROOT_A + not_complete("A:\\"), 0, A_FULL + TEMP_FULL },
        failure_case { "root_first_access_denied", "A:\\", sim::service::find_first, 2, 0x05,
            ROOT_A + not_complete("A:\\"), 0, A_FULL + TEMP_FULL },
        failure_case { "subdirectory_first", "C:\\TEMP", sim::service::find_first, 4, 0x15,
            TEMP + not_complete("C:\\TEMP"), 0, A_FULL + TEMP_SUB_LEFT },
        failure_case { "subdirectory_next", "C:\\TEMP", sim::service::find_next, 15, 0x15,
            TEMP + not_complete("C:\\TEMP"), 0,
            A_FULL + "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\SUB\\C.TXT 20 4\nC:\\TEMP\\Z.TXT 20 8\n" },
        // 02h and 03h from find_first, and 12h from either, say the listing is
        // empty or over; a subdirectory that still holds entries then fails
        // to go with DIRECTORY_NOT_DELETED.
        failure_case { "subdirectory_first_path_not_found", "C:\\TEMP", sim::service::find_first, 4, 0x03,
            TEMP + directory_not_deleted("C:\\TEMP\\SUB") + not_complete("C:\\TEMP"), 0,
            A_FULL + TEMP_SUB_LEFT },
        failure_case { "subdirectory_first_file_not_found", "C:\\TEMP", sim::service::find_first, 4, 0x02,
            TEMP + directory_not_deleted("C:\\TEMP\\SUB") + not_complete("C:\\TEMP"), 0,
            A_FULL + TEMP_SUB_LEFT },
        failure_case { "subdirectory_next_no_more_files", "C:\\TEMP", sim::service::find_next, 15, 0x12,
            TEMP + directory_not_deleted("C:\\TEMP\\SUB") + not_complete("C:\\TEMP"), 0,
            A_FULL + "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\SUB\\C.TXT 20 4\nC:\\TEMP\\Z.TXT 20 8\n" },
        // The scan has no failure: a listing below the target that breaks
        // off there only makes the totals smaller, and the deletion still
        // goes through.
        failure_case { "scan_next", "C:\\TEMP", sim::service::find_next, 4, 0x15,
            scanned(2, 2, "9") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"), 1, A_FULL },
        failure_case { "scan_subdirectory_first", "C:\\TEMP", sim::service::find_first, 2, 0x15,
            scanned(2, 2, "9") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"), 1, A_FULL }),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// The target's own listing in the scan: read only when find_first gives 0, 02h
// or 12h and the listing then ends with 12h. One that breaks off before
// anything is counted may hide a whole tree: the run says the target cannot
// be read, deletes nothing and ends with status 0, never "nothing found",
// which a batch file would take for deleted. Validation has just found the
// target, so 03h is a failure to read it too.
INSTANTIATE_TEST_SUITE_P(target_listing, failure,
    testing::Values(failure_case { "root_first_not_ready", "A:\\", sim::service::find_first, 1, 0x15,
                        unreadable(drive_unreadable('A')), 0, A_FULL + TEMP_FULL },
        failure_case { "root_first_path_not_found", "A:\\", sim::service::find_first, 1, 0x03,
            unreadable(drive_unreadable('A')), 0, A_FULL + TEMP_FULL },
        failure_case { "root_first_access_denied_lower_case", "a:", sim::service::find_first, 1, 0x05,
            unreadable(drive_unreadable('a')), 0, A_FULL + TEMP_FULL },
        // 02h and 12h are what an empty root gives: a disk that says so is
        // believed.
        failure_case { "root_first_file_not_found", "A:\\", sim::service::find_first, 1, 0x02,
            scanned_nothing(), 1, A_FULL + TEMP_FULL },
        failure_case { "root_first_no_more_files", "A:\\", sim::service::find_first, 1, 0x12,
            scanned_nothing(), 1, A_FULL + TEMP_FULL },
        failure_case { "directory_first_not_ready", "C:\\TEMP", sim::service::find_first, 1, 0x15,
            unreadable(not_a_directory("C:\\TEMP")), 0, A_FULL + TEMP_FULL },
        failure_case { "directory_first_path_not_found", "C:\\TEMP", sim::service::find_first, 1, 0x03,
            unreadable(not_a_directory("C:\\TEMP")), 0, A_FULL + TEMP_FULL },
        // Only "." and ".." were listed: nothing counted yet. For find_next
        // only 12h is the end.
        failure_case { "directory_next_not_ready", "C:\\TEMP", sim::service::find_next, 2, 0x15,
            unreadable(not_a_directory("C:\\TEMP")), 0, A_FULL + TEMP_FULL },
        failure_case { "directory_next_file_not_found", "C:\\TEMP", sim::service::find_next, 1, 0x02,
            unreadable(not_a_directory("C:\\TEMP")), 0, A_FULL + TEMP_FULL },
        // A file counted before the break: the run goes on as before, and
        // the deletion, whose own listing works, takes everything.
        failure_case { "root_next_after_a_file", "A:\\", sim::service::find_next, 1, 0x15,
            scanned(1, 0, "1") + answered_yes("A:\\") + successful("A:\\"), 1, TEMP_FULL },
        failure_case { "directory_next_after_a_file", "C:\\TEMP", sim::service::find_next, 3, 0x15,
            scanned(1, 1, "1") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"), 1, A_FULL }),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// What the scan counts decides, not what it lists: a first entry of a root
// that the first-entry rule passes over counts nothing, so a listing that
// breaks off after it leaves the target unread.
TEST(target_listing, break_after_an_entry_passed_over_is_unread)
{
    sim::machine m = drives_acd();
    m.add_file("A:\\FIRST.TXT", 10, 0x21);
    m.add_file("A:\\LATER.TXT", 20);
    m.keys = { 'y' };
    m.fail(sim::service::find_next, 1, 0x1F);
    std::string before = m.trees();
    sim::run(m, { "A:\\" });
    EXPECT_EQ(m.transcript, banner() + unreadable(drive_unreadable('A')));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.trees(), before);
    EXPECT_EQ(m.calls(sim::service::read_key), 0u);
}
