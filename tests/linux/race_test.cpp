// A tree changed under the program while it waits at a question: a
// directory replaced by a link to a folder outside the tree never leads the
// deletion there.
#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

const std::vector<node> OUTSIDE = { file("outside/keep.txt", 5), file("outside/inner/deep.txt", 6) };
const entries OUTSIDE_LEFT = { "outside/", "outside/inner/", "outside/inner/deep.txt", "outside/keep.txt" };

entries plus(entries a, const entries& b)
{
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
}

void swap_for_link(
    const scratch& where, const std::string& directory, const std::string& moved, const std::string& target)
{
    std::string path = where.path() + "/" + directory;
    ASSERT_EQ(rename(path.c_str(), (where.path() + "/" + moved).c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
}

struct swap_case {
    const char* name;
    bool absolute;
};

void PrintTo(const swap_case& c, std::ostream* out)
{
    *out << c.name;
}

class subdirectory_swapped_at_the_question : public testing::TestWithParam<swap_case> { };

// The scan counted the real subdirectory; the delete walk finds a link in
// its place and deletes the link alone.
TEST_P(subdirectory_swapped_at_the_question, deletes_the_link_and_nothing_outside)
{
    scratch where;
    build(where, { file("tree/sub/a.txt", 1), file("tree/sub/b.txt", 2), file("tree/c.txt", 3) });
    build(where, OUTSIDE);
    terminal_run run(where, { "C:tree" });
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    swap_for_link(where, "tree/sub", "moved", GetParam().absolute ? where.path() + "/outside" : "../outside");
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.out, on_terminal(deleted("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), plus(OUTSIDE_LEFT, { "moved/", "moved/a.txt", "moved/b.txt" }));
}

INSTANTIATE_TEST_SUITE_P(linux, subdirectory_swapped_at_the_question,
    testing::Values(swap_case { "relative_link", false }, swap_case { "absolute_link", true }),
    [](const auto& info) { return info.param.name; });

// The walk works on the directory that was checked and counted, wherever it
// now is, and the final removal does not take the link for it.
TEST(target_swapped_at_the_question, is_emptied_where_it_went_and_the_link_stays)
{
    scratch where;
    build(where, { file("tree/sub/a.txt", 1), file("tree/c.txt", 3) });
    build(where, OUTSIDE);
    terminal_run run(where, { "C:tree" });
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    swap_for_link(where, "tree", "moved", "outside");
    run.type("y");
    result r = run.finish();
    // The reason, on standard error, shares the terminal.
    EXPECT_EQ(r.out,
        on_terminal(answered_yes("C:tree")
            + reason(
                "cannot remove 'C:tree': it has been replaced by a symbolic link, which is never followed")
            + directory_not_deleted("C:tree") + not_complete("C:tree")));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(listing(where.path()), plus(OUTSIDE_LEFT, { "moved/", "tree -> outside" }));
}

// Another directory that has taken the target's name is not removed for it,
// also after a target of a longer name: the one checked is told by its own
// spelling, not by what is left of the one before it.
struct replaced_case {
    const char* name;
    const char* before; // a target deleted first, or nullptr
};

void PrintTo(const replaced_case& c, std::ostream* out)
{
    *out << c.name;
}

class target_replaced_by_another_directory : public testing::TestWithParam<replaced_case> { };

TEST_P(target_replaced_by_another_directory, is_not_removed)
{
    const replaced_case& c = GetParam();
    scratch where;
    build(where, { file("tree/sub/a.txt", 1), file("tree/c.txt", 3) });
    std::vector<std::string> args = { "C:tree" };
    if (c.before != nullptr) {
        build(where, { file("tree_before/b.txt", 2) });
        args.insert(args.begin(), c.before);
    }
    terminal_run run(where, args);
    if (c.before != nullptr) {
        ASSERT_TRUE(run.wait_for(confirm()));
        ASSERT_TRUE(run.wait_for_key_mode(true));
        run.type("y");
        ASSERT_TRUE(run.wait_for(on_terminal(successful(c.before))));
    }
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    ASSERT_EQ(rename((where.path() + "/tree").c_str(), (where.path() + "/moved").c_str()), 0);
    ASSERT_EQ(mkdir((where.path() + "/tree").c_str(), 0755), 0);
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.out,
        on_terminal(answered_yes("C:tree")
            + reason("cannot remove 'C:tree': it is no longer the directory that was checked")
            + directory_not_deleted("C:tree") + not_complete("C:tree")));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(listing(where.path()), (entries { "moved/", "tree/" }));
}

INSTANTIATE_TEST_SUITE_P(linux, target_replaced_by_another_directory,
    testing::Values(
        replaced_case { "alone", nullptr }, replaced_case { "after_a_longer_target", "C:tree_before" }),
    [](const auto& info) { return std::string(info.param.name); });

// The delete walk has read the listing, with the subdirectory in it, and
// waits at a read-only file listed before it; then the subdirectory becomes
// a link. The walk does not follow it and cannot remove it as a directory.
TEST(subdirectory_swapped_during_the_walk, is_not_followed)
{
    scratch where;
    build(where, { file("tree/ro.txt", 1).with_mode(0444) });
    build(where, OUTSIDE);
    // A name that the host lists after the read-only file.
    std::string sub;
    for (int i = 0; i < 64 && sub.empty(); ++i) {
        std::string name = "sub" + std::to_string(i);
        build(where, { file("tree/" + name + "/x.txt", 2) });
        if (host_order(where.path() + "/tree").front() == "ro.txt")
            sub = name;
        else
            ASSERT_EQ(system(("rm -r '" + where.path() + "/tree/" + name + "'").c_str()), 0);
    }
    ASSERT_FALSE(sub.empty());

    terminal_run run(where, { "C:tree" });
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    ASSERT_TRUE(run.wait_for(confirm_read_only()));
    ASSERT_TRUE(run.wait_for_key_mode(false));
    swap_for_link(where, "tree/" + sub, "moved", "../outside");
    run.type("y\r");
    result r = run.finish();
    EXPECT_EQ(r.out,
        on_terminal("y\n\n"
            + reason("cannot remove 'C:tree/" + sub
                + "': it has been replaced by a symbolic link, which is never followed")
            + directory_not_deleted("C:tree/" + sub) + not_complete("C:tree")));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(listing(where.path()),
        plus(OUTSIDE_LEFT, { "moved/", "moved/x.txt", "tree/", "tree/" + sub + " -> ../outside" }));
}

} // namespace
} // namespace host_test
