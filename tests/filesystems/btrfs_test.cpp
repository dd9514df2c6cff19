// btrfs: subvolumes inside the tree are folders of their own file system
// tree, on the same mount. One is counted and deleted as rm -r does; one
// that is read-only, or a snapshot that btrfs refuses to remove, stops the
// run with the host's reason, and nothing outside the tree changes.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fixture.h"

namespace fs_test {
namespace {

using namespace host_test;

class btrfs : public on_file_system<file_system_kind::btrfs> {
protected:
    void SetUp() override
    {
        on_file_system::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        readiness tool = need_program("btrfs", "btrfs-progs");
        if (!tool.ready())
            GTEST_SKIP() << tool.why;
    }

    // Runs the btrfs tool, its paths below the view.
    void tool(std::vector<std::string> words, const std::vector<size_t>& paths)
    {
        for (size_t at : paths)
            words[at] = in_view(words[at]);
        words.insert(words.begin(), "btrfs");
        ASSERT_EQ(failure_of(words), "");
    }
    void subvolume(const std::string& path) { tool({ "subvolume", "create", path }, { 2 }); }

    // The subvolumes below the view, by path.
    std::string subvolumes() { return run_command({ "btrfs", "subvolume", "list", in_view() }).output; }
};

TEST_P(btrfs, a_subvolume_inside_the_tree_is_counted_and_deleted)
{
    ASSERT_EQ(mkdir(in_view("tree").c_str(), 0755), 0);
    subvolume("tree/sub");
    subvolume("tree/sub/inner");
    build_in_source({ file("tree/sub/a.txt", 5), file("tree/sub/d/b.txt", 7),
        file("tree/sub/inner/c.txt", 11), file("tree/plain/e.txt", 13), file("outside/keep.txt", 2) });
    ASSERT_NE(subvolumes().find("tree/sub/inner"), std::string::npos) << subvolumes();
    totals counted = plain_count(in_view("tree"));
    EXPECT_EQ(counted, (totals { 4, 5, 36 }));

    result r = run_on_tree("y");
    EXPECT_EQ(
        r.out, on_linux(banner() + scanned(counted.files, counted.dirs, counted.bytes) + deleted("C:tree")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(in_view()), (entries { "outside/", "outside/keep.txt" }));
    EXPECT_EQ(subvolumes(), "");
}

TEST_P(btrfs, a_read_only_subvolume_stops_the_run_with_the_hosts_reason)
{
    ASSERT_EQ(mkdir(in_view("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(in_view("outside").c_str(), 0755), 0);
    subvolume("tree/ro");
    subvolume("outside/vol");
    build_in_source({ file("tree/a.txt", 3), file("tree/sub/b.txt", 5), file("tree/ro/f.txt", 7),
        file("outside/keep.txt", 2), file("outside/vol/g.txt", 4) });
    tool({ "property", "set", "tree/ro", "ro", "true" }, { 2 });
    entries outside = state_of(in_view("outside"));
    expect_refused_removal({ 3, 3, 15 },
        { "C:tree/ro/f.txt", refused_removal::kind::file, "Read-only file system",
            { "ro", { "tree/", "tree/ro/", "tree/ro/f.txt" } } });
    EXPECT_EQ(state_of(in_view("outside")), outside);
    EXPECT_EQ(run_command({ "btrfs", "property", "get", in_view("tree/ro"), "ro" }).output, "ro=true\n");
}

// The default subvolume (the one mounted when no other is asked for) is
// never removed: this snapshot is emptied, then its removal fails.
TEST_P(btrfs, a_snapshot_that_cannot_be_removed_stops_the_run_with_the_hosts_reason)
{
    ASSERT_EQ(mkdir(in_view("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(in_view("outside").c_str(), 0755), 0);
    subvolume("outside/vol");
    build_in_source({ file("outside/vol/g.txt", 4), file("outside/keep.txt", 2) });
    tool({ "subvolume", "snapshot", "outside/vol", "tree/snap" }, { 2, 3 });
    command_result shown = run_command({ "btrfs", "inspect-internal", "rootid", in_view("tree/snap") });
    ASSERT_EQ(shown.status, 0) << shown.output;
    tool({ "subvolume", "set-default", shown.output.substr(0, shown.output.find('\n')), "." }, { 3 });
    build_in_source({ file("tree/a.txt", 3) });
    entries outside = state_of(in_view("outside"));
    expect_refused_removal({ 2, 2, 7 },
        { "C:tree/snap", refused_removal::kind::directory, "Operation not permitted",
            { "snap", { "tree/", "tree/snap/" }, { "tree/snap/g.txt" } } });
    EXPECT_EQ(state_of(in_view("outside")), outside);
}

INSTANTIATE_TEST_SUITE_P(filesystems, btrfs, testing::Values(1, 8), thread_name);

} // namespace
} // namespace fs_test
