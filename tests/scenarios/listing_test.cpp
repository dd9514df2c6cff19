// What the walks make of the entries that the system lists: the stricter
// rule for the first entry of a drive root, directories with further
// attribute bits, and entries the search never shows.
#include <gtest/gtest.h>

#include <tuple>

#include "scenario.h"

using namespace scenario;

namespace {

struct listing_case {
    const char* name;
    // The entries of A:\ in listing order: path below A:\, attribute, size;
    // an attribute with 10h set makes a directory.
    std::vector<std::tuple<std::string, int, uint32_t>> entries;
    std::string input;
    std::string transcript; // after the banner
    int status;
    std::string left; // tree of A: afterwards
};

void PrintTo(const listing_case& c, std::ostream* out)
{
    *out << c.name;
}

class root_listing : public testing::TestWithParam<listing_case> { };

} // namespace

TEST_P(root_listing, first_entry_of_a_root_is_judged_by_its_whole_attribute_byte)
{
    const listing_case& c = GetParam();
    sim::machine m = drives_acd();
    for (const auto& [path, attribute, size] : c.entries) {
        if ((attribute & 0x10) != 0)
            m.add_directory("A:\\" + path, static_cast<uint8_t>(attribute));
        else
            m.add_file("A:\\" + path, size, static_cast<uint8_t>(attribute));
    }
    m.keys = { 'y' };
    m.standard_input = c.input;
    sim::run(m, { "A:\\" });
    EXPECT_EQ(m.transcript, banner() + c.transcript);
    EXPECT_EQ(m.exit_status, c.status);
    EXPECT_EQ(m.tree('A'), c.left);
}

const std::string DELETING_A = answered_yes("A:\\");

INSTANTIATE_TEST_SUITE_P(first_and_later, root_listing,
    testing::Values(
        // A read-only archive file first is neither counted, asked about nor
        // deleted; the same attribute later is a file like any other. The
        // rest goes, but with the first file still there the deletion is
        // not complete.
        listing_case { "file_21h_first",
            { { "FIRST.TXT", 0x21, 10 }, { "LATER.TXT", 0x21, 20 }, { "PLAIN.TXT", 0x20, 30 } }, "y\r\n",
            scanned(2, 0, "50") + DELETING_A + read_only("A:\\LATER.TXT") + not_complete("A:\\"), 0,
            "A:\\FIRST.TXT 21 10\n" },
        // Only an entry that the rule passes over: nothing is counted, but
        // the root is not empty, and the entry would stay. That is no
        // "nothing found", whose status 1 says the root is empty: the run
        // asks with the totals as counted, and the deletion is not complete.
        listing_case { "only_file_21h", { { "FIRST.TXT", 0x21, 10 } }, "",
            scanned(0, 0, "0") + DELETING_A + not_complete("A:\\"), 0, "A:\\FIRST.TXT 21 10\n" },
        listing_case { "only_directory_11h", { { "RO", 0x11, 0 }, { "RO\\IN.TXT", 0x20, 5 } }, "",
            scanned(0, 0, "0") + DELETING_A + not_complete("A:\\"), 0, "A:\\RO\\ 11\nA:\\RO\\IN.TXT 20 5\n" },
        listing_case { "only_hidden_after_file_21h", { { "FIRST.TXT", 0x21, 10 }, { "H.SYS", 0x02, 3 } }, "",
            scanned(0, 0, "0") + DELETING_A + not_complete("A:\\"), 0,
            "A:\\FIRST.TXT 21 10\nA:\\H.SYS 02 3\n" },
        listing_case { "file_00h_first", { { "F.TXT", 0x00, 1 }, { "G.TXT", 0x00, 2 } }, "",
            scanned(2, 0, "3") + DELETING_A + successful("A:\\"), 1, "" },
        listing_case { "file_01h_first", { { "F.TXT", 0x01, 1 } }, "y\r\n",
            scanned(1, 0, "1") + DELETING_A + read_only("A:\\F.TXT") + successful("A:\\"), 1, "" },
        listing_case { "file_20h_first", { { "F.TXT", 0x20, 1 } }, "",
            scanned(1, 0, "1") + DELETING_A + successful("A:\\"), 1, "" },
        listing_case { "directory_10h_first", { { "SUB", 0x10, 0 }, { "SUB\\F.TXT", 0x20, 6 } }, "",
            scanned(1, 1, "6") + DELETING_A + successful("A:\\"), 1, "" },
        // A directory with its read-only or archive bit set is not walked
        // into; first in a root it is passed over altogether, and stays.
        listing_case { "directory_11h_first",
            { { "RO", 0x11, 0 }, { "RO\\IN.TXT", 0x20, 5 }, { "F.TXT", 0x20, 7 } }, "",
            scanned(1, 0, "7") + DELETING_A + not_complete("A:\\"), 0, "A:\\RO\\ 11\nA:\\RO\\IN.TXT 20 5\n" },
        listing_case { "directory_30h_first",
            { { "ARCH", 0x30, 0 }, { "ARCH\\IN.TXT", 0x20, 5 }, { "F.TXT", 0x20, 7 } }, "",
            scanned(1, 0, "7") + DELETING_A + not_complete("A:\\"), 0,
            "A:\\ARCH\\ 30\nA:\\ARCH\\IN.TXT 20 5\n" },
        listing_case { "directory_31h_first", { { "RA", 0x31, 0 }, { "F.TXT", 0x20, 7 } }, "",
            scanned(1, 0, "7") + DELETING_A + not_complete("A:\\"), 0, "A:\\RA\\ 31\n" },
        // Later, such a directory counts as a file and is deleted as one,
        // which the system refuses. With 30h the deletion fails at once.
        listing_case { "directory_30h_later",
            { { "F.TXT", 0x20, 7 }, { "ARCH", 0x30, 0 }, { "ARCH\\IN.TXT", 0x20, 5 }, { "G.TXT", 0x20, 1 } },
            "", scanned(3, 0, "8") + DELETING_A + file_not_deleted("A:\\ARCH") + not_complete("A:\\"), 0,
            "A:\\ARCH\\ 30\nA:\\ARCH\\IN.TXT 20 5\nA:\\G.TXT 20 1\n" },
        // With 11h it is asked about as a read-only file; after yes its
        // attributes are cleared and the deletion is refused.
        listing_case { "directory_11h_later",
            { { "F.TXT", 0x20, 7 }, { "RO", 0x11, 0 }, { "RO\\IN.TXT", 0x20, 5 } }, "y\r\n",
            scanned(2, 0, "7") + DELETING_A + read_only("A:\\RO") + file_not_deleted("A:\\RO")
                + not_complete("A:\\"),
            0, "A:\\RO\\ 10\nA:\\RO\\IN.TXT 20 5\n" },
        listing_case { "directory_11h_later_declined", { { "F.TXT", 0x20, 7 }, { "RO", 0x11, 0 } }, "n\r\n",
            scanned(2, 0, "7") + DELETING_A + read_only("A:\\RO") + not_complete("A:\\"), 0,
            "A:\\RO\\ 11\n" },
        // Hidden and system entries are never listed and never block a
        // root, which is not removed.
        listing_case { "hidden_in_root",
            { { "IO.SYS", 0x07, 100 }, { "F.TXT", 0x20, 7 }, { "SECRET", 0x12, 0 } }, "",
            scanned(1, 0, "7") + DELETING_A + successful("A:\\"), 1,
            "A:\\IO.SYS 07 100\nA:\\SECRET\\ 12\n" }),
    [](const testing::TestParamInfo<listing_case>& info) { return std::string(info.param.name); });

// Below a root "." always comes first, so the first-entry rule never decides:
// a 21h file anywhere in a subdirectory is asked about and deleted.
TEST(subdirectory_listing, read_only_archive_file_first_in_a_subdirectory_is_deleted)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\FIRST.TXT", 10, 0x21);
    m.keys = { 'y' };
    m.standard_input = "y\r\n";
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript,
        banner() + scanned(1, 1, "10") + answered_yes("C:\\TEMP") + read_only("C:\\TEMP\\FIRST.TXT")
            + successful("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "");
}

TEST(subdirectory_listing, archive_directory_in_a_subdirectory_is_taken_for_a_file)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_directory("C:\\TEMP\\ARCH", 0x30);
    m.add_file("C:\\TEMP\\ARCH\\IN.TXT", 5);
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript,
        banner() + scanned(1, 1, "0") + answered_yes("C:\\TEMP") + file_not_deleted("C:\\TEMP\\ARCH")
            + not_complete("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.tree('C'), "C:\\TEMP\\ 10\nC:\\TEMP\\ARCH\\ 30\nC:\\TEMP\\ARCH\\IN.TXT 20 5\n");
}

TEST(subdirectory_listing, read_only_directory_whose_attributes_cannot_be_changed)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_directory("C:\\TEMP\\RO", 0x11);
    m.keys = { 'y' };
    m.standard_input = "y\r\n";
    m.fail(sim::service::set_file_attributes, 1, 0x05);
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript,
        banner() + scanned(1, 1, "0") + answered_yes("C:\\TEMP") + read_only("C:\\TEMP\\RO")
            + attributes_not_changed() + not_complete("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.tree('C'), "C:\\TEMP\\ 10\nC:\\TEMP\\RO\\ 11\n");
}

// Entries that the search does not show keep their directory: a
// subdirectory stops the walk with DIRECTORY_NOT_DELETED, the target itself fails at the
// final removal, with DIRECTORY_NOT_DELETED and NOT_COMPLETE either way.
struct hidden_case {
    const char* name;
    const char* hidden_path;
    int attribute;
    std::string transcript_after_yes;
    std::string left;
};

void PrintTo(const hidden_case& c, std::ostream* out)
{
    *out << c.name;
}

class hidden_entries : public testing::TestWithParam<hidden_case> { };

TEST_P(hidden_entries, keep_their_directory)
{
    const hidden_case& c = GetParam();
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 1);
    m.add_directory("C:\\TEMP\\SUB");
    m.add_file("C:\\TEMP\\SUB\\B.TXT", 2);
    m.add_file("C:\\TEMP\\Z.TXT", 4);
    if ((c.attribute & 0x10) != 0) {
        m.add_directory(c.hidden_path, static_cast<uint8_t>(c.attribute));
        m.add_file(std::string(c.hidden_path) + "\\IN.TXT", 8);
    } else {
        m.add_file(c.hidden_path, 8, static_cast<uint8_t>(c.attribute));
    }
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(
        m.transcript, banner() + scanned(3, 2, "7") + answered_yes("C:\\TEMP") + c.transcript_after_yes);
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.tree('C'), c.left);
}

INSTANTIATE_TEST_SUITE_P(hidden_and_system, hidden_entries,
    testing::Values(
        hidden_case { "hidden_file_in_subdirectory", "C:\\TEMP\\SUB\\H.SYS", 0x02,
            directory_not_deleted("C:\\TEMP\\SUB") + not_complete("C:\\TEMP"),
            "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\SUB\\H.SYS 02 8\nC:\\TEMP\\Z.TXT 20 4\n" },
        hidden_case { "system_file_in_subdirectory", "C:\\TEMP\\SUB\\S.SYS", 0x04,
            directory_not_deleted("C:\\TEMP\\SUB") + not_complete("C:\\TEMP"),
            "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\SUB\\S.SYS 04 8\nC:\\TEMP\\Z.TXT 20 4\n" },
        hidden_case { "hidden_directory_in_subdirectory", "C:\\TEMP\\SUB\\HID", 0x12,
            directory_not_deleted("C:\\TEMP\\SUB") + not_complete("C:\\TEMP"),
            "C:\\TEMP\\ 10\nC:\\TEMP\\SUB\\ 10\nC:\\TEMP\\SUB\\HID\\ 12\nC:\\TEMP\\SUB\\HID\\IN.TXT 20 8\n"
            "C:\\TEMP\\Z.TXT 20 4\n" },
        hidden_case { "hidden_file_in_target", "C:\\TEMP\\H.SYS", 0x02,
            directory_not_deleted("C:\\TEMP") + not_complete("C:\\TEMP"),
            "C:\\TEMP\\ 10\nC:\\TEMP\\H.SYS 02 8\n" },
        hidden_case { "hidden_read_only_file_in_target", "C:\\TEMP\\H.SYS", 0x23,
            directory_not_deleted("C:\\TEMP") + not_complete("C:\\TEMP"),
            "C:\\TEMP\\ 10\nC:\\TEMP\\H.SYS 23 8\n" },
        hidden_case { "system_directory_in_target", "C:\\TEMP\\SYSDIR", 0x14,
            directory_not_deleted("C:\\TEMP") + not_complete("C:\\TEMP"),
            "C:\\TEMP\\ 10\nC:\\TEMP\\SYSDIR\\ 14\nC:\\TEMP\\SYSDIR\\IN.TXT 20 8\n" }),
    [](const testing::TestParamInfo<hidden_case>& info) { return std::string(info.param.name); });

// Names that begin like "." and "..", as a host file system may hold them
// (".x", "..x", "..."): only "." and ".." themselves are passed over; every
// other name is an entry like any other, walked, counted and deleted.
struct dot_like_case {
    const char* name;
    const char* entry;
    const char* target; // the argument; the entry lies directly in it
    bool directory; // a subdirectory holding F.TXT, else a file
};

void PrintTo(const dot_like_case& c, std::ostream* out)
{
    *out << c.name;
}

class dot_like_names : public testing::TestWithParam<dot_like_case> { };

TEST_P(dot_like_names, are_entries_like_any_other)
{
    const dot_like_case& c = GetParam();
    sim::machine m = drives_acd();
    const std::string target = c.target;
    bool root = target.size() == 3;
    if (!root)
        m.add_directory(target);
    std::string entry = target + (root ? "" : "\\") + c.entry;
    if (c.directory) {
        m.add_directory(entry);
        m.add_file(entry + "\\F.TXT", 3);
    } else {
        m.add_file(entry, 3);
    }
    m.add_file(target + (root ? "" : "\\") + "LAST.TXT", 4);
    m.keys = { 'y' };
    sim::run(m, { target });
    unsigned dirs = (c.directory ? 1 : 0) + (root ? 0 : 1);
    EXPECT_EQ(m.transcript, banner() + scanned(2, dirs, "7") + answered_yes(target) + successful(target));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.trees(), "A:\nC:\nD:\n");
}

INSTANTIATE_TEST_SUITE_P(names, dot_like_names,
    testing::Values(dot_like_case { "dot_x_directory", ".X", "C:\\TEMP", true },
        dot_like_case { "dot_dot_x_directory", "..X", "C:\\TEMP", true },
        dot_like_case { "three_dots_directory", "...", "C:\\TEMP", true },
        dot_like_case { "dot_x_file", ".X", "C:\\TEMP", false },
        dot_like_case { "dot_dot_x_file", "..X", "C:\\TEMP", false },
        dot_like_case { "three_dots_file", "...", "C:\\TEMP", false },
        // First in a root, where no "." comes before them.
        dot_like_case { "dot_x_first_in_root", ".X", "A:\\", true },
        dot_like_case { "dot_dot_x_first_in_root", "..X", "A:\\", true },
        dot_like_case { "three_dots_first_in_root", "...", "A:\\", true }),
    [](const testing::TestParamInfo<dot_like_case>& info) { return std::string(info.param.name); });
