// The host's file and drive services called directly, in the ways the DOS
// interface allows beyond what the walks do: searches of one directory side
// by side, searches given up, paths inside an open search, links and mounts
// on the way, with openat2 and without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <stdlib.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file_system_testing.h"
#include "harness.h"
#include "services.h"

namespace host_test {
namespace {

struct listed {
    std::string name;
    unsigned attribute;
    uint64_t size;
    bool operator==(const listed&) const = default;
};

void PrintTo(const listed& e, std::ostream* out)
{
    *out << e.name << " " << e.attribute << " " << e.size;
}

// The entries after "." and "..", in a set: the host's order is its own.
std::multiset<std::string> rest(const std::vector<listed>& entries)
{
    std::multiset<std::string> names;
    for (size_t i = 2; i < entries.size(); ++i)
        names.insert(entries[i].name + " " + std::to_string(entries[i].attribute) + " "
            + std::to_string(entries[i].size));
    return names;
}

std::vector<listed> list_all(const std::string& pattern)
{
    std::vector<listed> entries;
    dos::find_record record;
    if (dos::find_first(pattern.c_str(), dos::DIRECTORY, &record) != 0)
        return entries;
    do
        entries.push_back({ record.name, record.attribute, record.size });
    while (dos::find_next(&record) == 0);
    return entries;
}

// The mode bits of a path, or -1.
int mode_of(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The search of pattern, advanced to the entry called name; false if it is
// not listed.
bool search_to(const std::string& pattern, const std::string& name, dos::find_record* record)
{
    if (dos::find_first(pattern.c_str(), dos::DIRECTORY, record) != 0)
        return false;
    do
        if (record->name == name)
            return true;
    while (dos::find_next(record) == 0);
    return false;
}

// How directories below an open one are opened: as the kernel allows
// (openat2), or component by component as without openat2.
enum class opening { openat2, components };

void PrintTo(opening o, std::ostream* out)
{
    *out << (o == opening::openat2 ? "openat2" : "components");
}

std::string opening_name(const testing::TestParamInfo<opening>& info)
{
    return info.param == opening::openat2 ? "openat2" : "components";
}

class both_openings : public testing::TestWithParam<opening> {
protected:
    void SetUp() override { dos::testing::use_openat2(GetParam() == opening::openat2); }
    void TearDown() override { dos::testing::use_openat2(true); }
};

// Back to the test's own working directory afterwards.
struct keep_working_directory {
    int fd = open(".", O_RDONLY | O_DIRECTORY);
    ~keep_working_directory()
    {
        if (fchdir(fd) != 0)
            ADD_FAILURE() << "working directory not restored";
        close(fd);
    }
};

TEST(services, listing_gives_dot_entries_first_then_every_entry_with_its_kind_and_size)
{
    scratch where;
    build(where,
        { file("tree/a.txt", 5), directory("tree/sub"), link("tree/l", "sub"), fifo("tree/p"),
            file("tree/big", 5000000000u) });
    std::vector<listed> entries = list_all(where.dos() + "\\tree\\*.*");
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], (listed { ".", dos::DIRECTORY, 0 }));
    EXPECT_EQ(entries[1], (listed { "..", dos::DIRECTORY, 0 }));
    EXPECT_EQ(rest(entries),
        (std::multiset<std::string> { "a.txt 32 5", "big 32 5000000000", "l 32 3", "p 32 0", "sub 16 0" }));
    // Only "*.*" is asked for; other patterns find nothing.
    dos::find_record record;
    EXPECT_EQ(dos::find_first((where.dos() + "\\tree\\*.txt").c_str(), dos::DIRECTORY, &record),
        dos::FILE_NOT_FOUND);
    // Without the directory bit, directories are not listed.
    std::vector<listed> files;
    ASSERT_EQ(dos::find_first((where.dos() + "\\tree\\*.*").c_str(), 0, &record), 0);
    do
        files.push_back({ record.name, record.attribute, record.size });
    while (dos::find_next(&record) == 0);
    EXPECT_EQ(files.size(), 4u);
}

TEST(services, searches_of_one_directory_run_side_by_side)
{
    scratch where;
    build(where, { file("tree/a", 1), file("tree/b", 2), file("tree/c", 3) });
    std::string pattern = where.dos() + "\\tree\\*.*";
    dos::find_record outer;
    ASSERT_EQ(dos::find_first(pattern.c_str(), dos::DIRECTORY, &outer), 0);
    std::vector<listed> outer_entries { { outer.name, outer.attribute, outer.size } };
    while (dos::find_next(&outer) == 0) {
        outer_entries.push_back({ outer.name, outer.attribute, outer.size });
        // A whole second search of the same directory inside the first.
        if (outer_entries.size() == 3) {
            EXPECT_EQ(list_all(pattern).size(), 5u);
        }
    }
    EXPECT_EQ(outer_entries.size(), 5u);
    EXPECT_EQ(rest(outer_entries), (std::multiset<std::string> { "a 32 1", "b 32 2", "c 32 3" }));
}

TEST(services, a_search_given_up_finds_nothing_more)
{
    scratch where;
    build(where, { file("tree/sub/x", 1), file("tree/sub/y", 1), file("tree/f", 1) });
    std::string pattern = where.dos() + "\\tree\\*.*";
    dos::find_record outer, inner;
    ASSERT_EQ(dos::find_first(pattern.c_str(), dos::DIRECTORY, &outer), 0);
    ASSERT_EQ(dos::find_first((where.dos() + "\\tree\\sub\\*.*").c_str(), dos::DIRECTORY, &inner), 0);
    // Going on with the outer search ends the inner one.
    int outer_count = 1;
    while (dos::find_next(&outer) == 0)
        ++outer_count;
    EXPECT_EQ(outer_count, 4);
    EXPECT_EQ(dos::find_next(&inner), dos::NO_MORE_FILES);
    EXPECT_EQ(dos::find_next(&outer), dos::NO_MORE_FILES);
}

TEST(services, a_record_of_an_ended_search_does_not_go_on_with_the_next_one)
{
    scratch where;
    build(where, { file("one/a", 1), file("two/b", 2), file("two/c", 3) });
    dos::find_record ended;
    ASSERT_EQ(dos::find_first((where.dos() + "\\one\\*.*").c_str(), dos::DIRECTORY, &ended), 0);
    while (dos::find_next(&ended) == 0) { }
    // The next search takes the listing's place; the old record is stale.
    dos::find_record next;
    ASSERT_EQ(dos::find_first((where.dos() + "\\two\\*.*").c_str(), dos::DIRECTORY, &next), 0);
    std::vector<listed> entries { { next.name, next.attribute, next.size } };
    EXPECT_EQ(dos::find_next(&ended), dos::NO_MORE_FILES);
    while (dos::find_next(&next) == 0)
        entries.push_back({ next.name, next.attribute, next.size });
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1], (listed { "..", dos::DIRECTORY, 0 }));
    EXPECT_EQ(rest(entries), (std::multiset<std::string> { "b 32 2", "c 32 3" }));
}

class paths_inside_an_open_search : public both_openings { };

TEST_P(paths_inside_an_open_search, never_pass_through_a_link)
{
    scratch where;
    build(where,
        { file("tree/sub/f", 4).with_mode(0444), link("tree/out", "../outside"), file("outside/g", 6),
            directory("outside/d") });
    std::string tree = where.dos() + "\\tree";
    dos::find_record record;
    ASSERT_EQ(dos::find_first((tree + "\\*.*").c_str(), dos::DIRECTORY, &record), 0);
    // Below the open directory, but not its last entry: found beneath it.
    // Its attribute is cleared, its mode stays.
    unsigned attributes = 0;
    EXPECT_EQ(dos::get_file_attributes((tree + "\\sub\\f").c_str(), &attributes), 0);
    EXPECT_EQ(attributes, dos::ARCHIVE | dos::READ_ONLY);
    EXPECT_EQ(dos::set_file_attributes((tree + "\\sub\\f").c_str(), 0), 0);
    EXPECT_EQ(dos::get_file_attributes((tree + "\\sub\\f").c_str(), &attributes), 0);
    EXPECT_EQ(attributes, dos::ARCHIVE);
    dos::find_record inner;
    EXPECT_EQ(dos::find_first((tree + "\\sub\\*.*").c_str(), dos::DIRECTORY, &inner), 0);
    EXPECT_EQ(dos::find_next(&record), 0);
    // Through the link: not found, not deleted, not listed.
    EXPECT_NE(dos::get_file_attributes((tree + "\\out\\g").c_str(), &attributes), 0);
    EXPECT_EQ(dos::delete_file((tree + "\\out\\g").c_str()), dos::PATH_NOT_FOUND);
    EXPECT_EQ(dos::remove_directory((tree + "\\out\\d").c_str()), dos::PATH_NOT_FOUND);
    EXPECT_EQ(dos::find_first((tree + "\\out\\*.*").c_str(), dos::DIRECTORY, &inner), dos::PATH_NOT_FOUND);
    EXPECT_EQ(dos::find_first((tree + "\\sub\\..\\..\\outside\\*.*").c_str(), dos::DIRECTORY, &inner),
        dos::PATH_NOT_FOUND);
    // The link itself is an entry: its attributes cannot be changed.
    EXPECT_EQ(dos::set_file_attributes((tree + "\\out").c_str(), 0), 0x05);
    while (dos::find_next(&record) == 0) { }
    EXPECT_EQ(listing(where.path()),
        (std::vector<std::string> { "outside/", "outside/d/", "outside/g", "tree/", "tree/out -> ../outside",
            "tree/sub/", "tree/sub/f (read-only)" }));
}

INSTANTIATE_TEST_SUITE_P(services, paths_inside_an_open_search,
    testing::Values(opening::openat2, opening::components), opening_name);

class mounts_inside_an_open_search : public both_openings { };

// A bind mount shows a directory of the same file system, with the same
// st_dev; a tmpfs is a file system of its own. Neither is entered, by its
// listing or by a path below the open search, and nothing on it is touched.
TEST_P(mounts_inside_an_open_search, are_never_entered)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root to mount";
    scratch where;
    build(where,
        { file("outside/INNER.TXT", 5), file("outside/d/deep.txt", 6), directory("tree/bm"),
            directory("tree/tm"), file("tree/sub/x", 1) });
    mounted bind(where.path() + "/outside", where.path() + "/tree/bm", nullptr, MS_BIND);
    mounted tmpfs("prunall-test", where.path() + "/tree/tm", "tmpfs", 0);
    if (!bind.done() || !tmpfs.done())
        GTEST_SKIP() << "cannot mount here";
    build(where, { file("tree/tm/keep.txt", 7) });
    const std::vector<std::string> before = listing(where.path());
    std::string tree = where.dos() + "\\tree";

    // By paths below the open search.
    dos::find_record record, inner;
    ASSERT_EQ(dos::find_first((tree + "\\*.*").c_str(), dos::DIRECTORY, &record), 0);
    unsigned attributes = 0;
    for (const char* mount : { "bm", "tm" }) {
        SCOPED_TRACE(mount);
        std::string below = tree + "\\" + mount;
        const char* inside = std::string(mount) == "bm" ? "\\INNER.TXT" : "\\keep.txt";
        EXPECT_NE(dos::get_file_attributes((below + inside).c_str(), &attributes), 0);
        EXPECT_NE(dos::set_file_attributes((below + inside).c_str(), 0), 0);
        EXPECT_EQ(dos::delete_file((below + inside).c_str()), dos::PATH_NOT_FOUND);
        EXPECT_EQ(dos::find_first((below + "\\*.*").c_str(), dos::DIRECTORY, &inner), dos::PATH_NOT_FOUND);
        EXPECT_EQ(dos::find_first((below + "\\d\\*.*").c_str(), dos::DIRECTORY, &inner), dos::PATH_NOT_FOUND);
        EXPECT_EQ(dos::remove_directory((below + "\\d").c_str()), dos::PATH_NOT_FOUND);
    }
    // An ordinary subdirectory is entered the same way.
    ASSERT_EQ(dos::find_first((tree + "\\sub\\*.*").c_str(), dos::DIRECTORY, &inner), 0);

    // As the entries the listing has just given.
    std::set<std::string> entered;
    while (dos::find_next(&record) == 0) {
        std::string name = record.name;
        if (name == ".." || record.attribute != dos::DIRECTORY)
            continue;
        if (dos::find_first((tree + "\\" + name + "\\*.*").c_str(), dos::DIRECTORY, &inner) == 0)
            entered.insert(name);
    }
    EXPECT_EQ(entered, (std::set<std::string> { "sub" }));
    EXPECT_EQ(listing(where.path()), before);
}

INSTANTIATE_TEST_SUITE_P(services, mounts_inside_an_open_search,
    testing::Values(opening::openat2, opening::components), opening_name);

// A link in the middle of a path below an open search is not followed
// either, however the directories on the way are opened.
TEST(services, a_link_within_a_path_below_an_open_search_is_not_followed)
{
    scratch where;
    build(where,
        { directory("tree/sub"), link("tree/out", "../outside"), file("outside/d/x", 1),
            file("outside/d/e/y", 2) });
    std::string tree = where.dos() + "\\tree";
    dos::find_record record;
    ASSERT_EQ(dos::find_first((tree + "\\*.*").c_str(), dos::DIRECTORY, &record), 0);
    unsigned attributes = 0;
    EXPECT_NE(dos::get_file_attributes((tree + "\\out\\d\\x").c_str(), &attributes), 0);
    EXPECT_EQ(dos::delete_file((tree + "\\out\\d\\x").c_str()), dos::PATH_NOT_FOUND);
    EXPECT_EQ(dos::delete_file((tree + "\\out\\d\\e\\y").c_str()), dos::PATH_NOT_FOUND);
    dos::find_record inner;
    EXPECT_EQ(dos::find_first((tree + "\\out\\d\\*.*").c_str(), dos::DIRECTORY, &inner), dos::PATH_NOT_FOUND);
    while (dos::find_next(&record) == 0) { }
    EXPECT_EQ(listing(where.path()),
        (std::vector<std::string> { "outside/", "outside/d/", "outside/d/e/", "outside/d/e/y", "outside/d/x",
            "tree/", "tree/out -> ../outside", "tree/sub/" }));
}

TEST(services, read_only_is_the_owner_write_bit_and_no_call_changes_a_mode)
{
    scratch where;
    build(
        where, { file("f", 1).with_mode(0464), file("g", 1).with_mode(0644), file("h", 1).with_mode(0244) });
    std::string f = where.dos() + "\\f", g = where.dos() + "\\g", h = where.dos() + "\\h";
    unsigned attributes = 0;
    ASSERT_EQ(dos::get_file_attributes(f.c_str(), &attributes), 0);
    EXPECT_EQ(attributes, dos::ARCHIVE | dos::READ_ONLY);
    ASSERT_EQ(dos::get_file_attributes(h.c_str(), &attributes), 0);
    EXPECT_EQ(attributes, dos::ARCHIVE);
    // Cleared: the attribute is gone, the mode stays.
    ASSERT_EQ(dos::set_file_attributes(f.c_str(), 0), 0);
    ASSERT_EQ(dos::get_file_attributes(f.c_str(), &attributes), 0);
    EXPECT_EQ(attributes, dos::ARCHIVE);
    EXPECT_EQ(mode_of(where.path() + "/f"), 0464);
    // Set again on a file whose mode makes it read-only: back as it was.
    ASSERT_EQ(dos::set_file_attributes(f.c_str(), dos::READ_ONLY), 0);
    ASSERT_EQ(dos::get_file_attributes(f.c_str(), &attributes), 0);
    EXPECT_EQ(attributes, dos::ARCHIVE | dos::READ_ONLY);
    // A writable file is not made read-only: that would change its mode.
    EXPECT_EQ(dos::set_file_attributes(g.c_str(), dos::READ_ONLY), 0x05);
    EXPECT_EQ(dos::set_file_attributes(g.c_str(), 0), 0);
    EXPECT_EQ(mode_of(where.path() + "/g"), 0644);
    EXPECT_EQ(mode_of(where.path() + "/f"), 0464);
    ASSERT_EQ(dos::get_file_attributes(where.dos().c_str(), &attributes), 0);
    EXPECT_EQ(attributes, dos::DIRECTORY);
    EXPECT_EQ(dos::get_file_attributes("D:\\f", &attributes), 0x0F);
}

// delete_file refuses a read-only file, as DOS does, until its attribute has
// been cleared; Linux itself would unlink it whatever its mode.
struct refusal_case {
    const char* name;
    int mode;
    std::vector<unsigned> attributes_set; // set_file_attributes calls before the deletion
    bool deleted;
};

const refusal_case REFUSALS[] = {
    { "writable", 0644, {}, true },
    { "writable_by_the_owner_alone", 0200, {}, true },
    { "read_only", 0444, {}, false },
    { "read_only_writable_by_the_group", 0464, {}, false },
    { "read_only_cleared", 0444, { 0 }, true },
    { "read_only_cleared_then_set_again", 0444, { 0, dos::READ_ONLY }, false },
    { "read_only_cleared_twice", 0400, { 0, 0 }, true },
};

enum class named { as_the_last_entry_listed, by_path_alone };

void expect_refusal(const refusal_case& c, named how)
{
    SCOPED_TRACE(std::string(c.name) + (how == named::by_path_alone ? ", by path" : ", listed"));
    scratch where;
    build(where, { file("tree/f", 3).with_mode(c.mode), file("tree/other", 1).with_mode(0444) });
    std::string tree = where.dos() + "\\tree";
    std::string f = tree + "\\f";
    dos::find_record record;
    if (how == named::as_the_last_entry_listed) {
        ASSERT_TRUE(search_to(tree + "\\*.*", "f", &record));
    }
    unsigned attributes = 0;
    ASSERT_EQ(dos::get_file_attributes(f.c_str(), &attributes), 0);
    for (unsigned set : c.attributes_set)
        ASSERT_EQ(dos::set_file_attributes(f.c_str(), set), 0);
    // Clearing one file's attribute lets no other file go.
    EXPECT_EQ(dos::delete_file((tree + "\\other").c_str()), dos::ACCESS_DENIED);
    EXPECT_EQ(dos::delete_file(f.c_str()), c.deleted ? 0 : dos::ACCESS_DENIED);
    EXPECT_EQ(mode_of(where.path() + "/tree/f"), c.deleted ? -1 : c.mode);
    EXPECT_EQ(mode_of(where.path() + "/tree/other"), 0444);
}

TEST(services, delete_file_refuses_a_read_only_file_until_its_attribute_is_cleared)
{
    for (const refusal_case& c : REFUSALS)
        for (named how : { named::as_the_last_entry_listed, named::by_path_alone })
            expect_refusal(c, how);
}

// The attribute belongs to the entry that was cleared: the next entry of
// the listing starts read-only again.
TEST(services, a_cleared_attribute_does_not_pass_to_the_next_entry)
{
    scratch where;
    build(where, { file("tree/a", 1).with_mode(0444), file("tree/b", 1).with_mode(0444) });
    std::string tree = where.dos() + "\\tree";
    dos::find_record record;
    ASSERT_EQ(dos::find_first((tree + "\\*.*").c_str(), dos::DIRECTORY, &record), 0);
    ASSERT_EQ(dos::find_next(&record), 0);
    ASSERT_EQ(dos::find_next(&record), 0);
    std::string first = tree + "\\" + record.name;
    ASSERT_EQ(dos::set_file_attributes(first.c_str(), 0), 0);
    ASSERT_EQ(dos::find_next(&record), 0);
    std::string second = tree + "\\" + record.name;
    unsigned attributes = 0;
    ASSERT_EQ(dos::get_file_attributes(second.c_str(), &attributes), 0);
    EXPECT_EQ(attributes, dos::ARCHIVE | dos::READ_ONLY);
    EXPECT_EQ(dos::delete_file(second.c_str()), dos::ACCESS_DENIED);
    EXPECT_EQ(listing(where.path()),
        (std::vector<std::string> { "tree/", "tree/a (read-only)", "tree/b (read-only)" }));
}

// A file named by its path alone is known by its inode, which a new file
// may take once the old one is gone. So the cleared attribute lapses when the
// file changes, as when it is made read-only again from outside, and when it
// is deleted.
TEST(services, a_cleared_attribute_of_a_path_lapses_when_its_file_changes)
{
    scratch where;
    build(where, { file("f", 1).with_mode(0444), file("g", 1).with_mode(0444) });
    std::string f = where.dos() + "\\f", g = where.dos() + "\\g";
    ASSERT_EQ(dos::set_file_attributes(f.c_str(), 0), 0);
    ASSERT_EQ(chmod((where.path() + "/f").c_str(), 0444), 0);
    EXPECT_EQ(dos::delete_file(f.c_str()), dos::ACCESS_DENIED);
    ASSERT_EQ(dos::set_file_attributes(g.c_str(), 0), 0);
    ASSERT_EQ(dos::delete_file(g.c_str()), 0);
    build(where, { file("g", 1).with_mode(0444) });
    EXPECT_EQ(dos::delete_file(g.c_str()), dos::ACCESS_DENIED);
    EXPECT_EQ(listing(where.path()), (std::vector<std::string> { "f (read-only)", "g (read-only)" }));
}

// A read-only file with another name outside the tree: clearing the
// attribute of the name inside changes neither, and the deletion leaves the
// other name as it was.
TEST(services, clearing_the_attribute_of_a_hard_link_changes_no_mode)
{
    scratch where;
    build(where, { file("outside/secret", 6).with_mode(0444), hard_link("tree/h", "outside/secret") });
    std::string h = where.dos() + "\\tree\\h";
    for (bool listed : { false, true }) {
        dos::find_record record;
        if (listed) {
            ASSERT_TRUE(search_to(where.dos() + "\\tree\\*.*", "h", &record));
        }
        ASSERT_EQ(dos::set_file_attributes(h.c_str(), 0), 0);
        EXPECT_EQ(mode_of(where.path() + "/outside/secret"), 0444);
        EXPECT_EQ(mode_of(where.path() + "/tree/h"), 0444);
    }
    EXPECT_EQ(dos::delete_file(h.c_str()), 0);
    EXPECT_EQ(listing(where.path()),
        (std::vector<std::string> { "outside/", "outside/secret (read-only)", "tree/" }));
}

// Removes a tree too deep for paths from the root, as the scratch folder's
// own clean-up would leave it.
struct remove_deep_tree {
    std::string path;
    ~remove_deep_tree()
    {
        if (system(("rm -rf '" + path + "'").c_str()) != 0)
            ADD_FAILURE() << "could not remove " << path;
    }
};

// A walk may go as deep as its search path holds: "d/d/.../*.*", the
// shortest pattern a search can be given here (a one-letter host path's), of
// exactly SEARCH_PATH_SIZE - 1 characters, opens. That is as many searches as
// can be open at once: one more finds no path.
TEST(services, the_deepest_search_that_the_search_path_holds_opens)
{
    // Level k (from 0) has the pattern (k + 1) times "d/" + "*.*".
    constexpr unsigned DEEPEST = (dos::SEARCH_PATH_SIZE - 1 - 5) / 2;
    keep_working_directory keep;
    scratch where;
    remove_deep_tree remove { where.path() + "/d" };
    int top = open(where.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    chain_below(top, DEEPEST + 1);
    close(top);
    ASSERT_EQ(chdir(where.path().c_str()), 0);

    std::vector<dos::find_record> records(DEEPEST + 1);
    std::string pattern;
    for (unsigned k = 0; k <= DEEPEST; ++k) {
        pattern += "d/";
        std::string search = pattern + "*.*";
        dos::find_record& record = records[k];
        ASSERT_EQ(dos::find_first(search.c_str(), dos::DIRECTORY, &record), 0) << "level " << k;
        if (k == DEEPEST) {
            ASSERT_EQ(search.size(), dos::SEARCH_PATH_SIZE - 1);
            EXPECT_EQ(std::string(record.name), ".");
            break;
        }
        while (std::string(record.name) != "d")
            ASSERT_EQ(dos::find_next(&record), 0) << "level " << k;
    }
    dos::find_record beyond;
    EXPECT_EQ(dos::find_first((where.dos() + "\\*.*").c_str(), dos::DIRECTORY, &beyond), dos::PATH_NOT_FOUND);
    // Going on with the deepest search gives its entries, then its end;
    // going on with the outermost one gives up all the others.
    EXPECT_EQ(dos::find_next(&records[DEEPEST]), 0);
    EXPECT_EQ(dos::find_next(&records[DEEPEST]), dos::NO_MORE_FILES);
    while (dos::find_next(&records[0]) == 0) { }
    EXPECT_EQ(dos::find_next(&records[1]), dos::NO_MORE_FILES);
}

TEST(services, one_drive_whose_current_directory_is_the_working_directory)
{
    keep_working_directory keep;
    scratch where;
    build(where, { directory("tree/sub"), link("link", "tree") });
    ASSERT_EQ(chdir(where.path().c_str()), 0);
    EXPECT_EQ(dos::get_current_drive(), 3);
    dos::select_drive(1);
    EXPECT_EQ(dos::get_current_drive(), 3);

    char saved[dos::SEARCH_PATH_SIZE] = {};
    ASSERT_EQ(dos::get_current_directory(saved, sizeof saved), 0);
    EXPECT_EQ(std::string(saved), where.dos());
    // Too small a buffer is left as it was.
    char small[8] = "unset";
    EXPECT_EQ(dos::get_current_directory(small, sizeof small), dos::BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(small), "unset");

    EXPECT_EQ(dos::change_directory("C:link"), dos::PATH_NOT_FOUND);
    EXPECT_EQ(dos::change_directory("C:link\\"), dos::PATH_NOT_FOUND);
    EXPECT_EQ(dos::change_directory("D:\\"), dos::INVALID_DRIVE);
    ASSERT_EQ(dos::change_directory("C:tree/sub"), 0);
    char here[dos::SEARCH_PATH_SIZE] = {};
    ASSERT_EQ(dos::get_current_directory(here, sizeof here), 0);
    EXPECT_EQ(std::string(here), where.dos() + "\\tree\\sub");
    // A current directory is not removed.
    EXPECT_EQ(dos::remove_directory((where.dos() + "\\tree\\sub").c_str()), dos::CURRENT_DIRECTORY);
    ASSERT_EQ(dos::change_directory(saved), 0);
    ASSERT_EQ(dos::get_current_directory(here, sizeof here), 0);
    EXPECT_EQ(std::string(here), where.dos());
    EXPECT_NE(dos::remove_directory("C:tree\\sub\\."), 0);
    EXPECT_EQ(dos::remove_directory("C:tree\\sub"), 0);
    EXPECT_EQ(dos::remove_directory("C:link"), dos::PATH_NOT_FOUND);
    EXPECT_EQ(listing(where.path()), (std::vector<std::string> { "link -> tree", "tree/" }));
}

} // namespace
} // namespace host_test
