// btrfs: subvolumes inside the tree are folders of their own file system
// tree, on the same mount. One is counted and deleted as rm -r does; one
// that is read-only, or a snapshot that btrfs refuses to remove, stops the
// run with the host's reason, and nothing outside the tree changes.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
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

// Every subvolume numbers its own inodes from 256, so sibling subvolumes
// hold folders of the same numbers: s1 and s1/d with a read-only file below
// them, s2 and s2/d without. s2 is still handed to the threads as a whole
// (on btrfs, the calling thread and one more), and their removals of the
// folders in s2/d show it: a folder walked by the program's own walk is
// removed by the program's own thread. (Kept by number, s2 and s2/d would
// stand for s1's problems.) strace slows each removal down, so that the
// other thread takes its share; it follows every thread and names each
// removal's folder.
TEST_P(btrfs, sibling_subvolumes_whose_numbers_collide_keep_their_problems_apart)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(mkdir(in_view("tree").c_str(), 0755), 0);
    subvolume("tree/s1");
    subvolume("tree/s2");
    std::vector<node> tree { file("tree/s1/d/ro.txt", 3).with_mode(0444), file("tree/s1/d/a.txt", 1) };
    for (int e = 0; e < 20; ++e)
        for (int f = 0; f < 10; ++f)
            tree.push_back(file("tree/s2/d/e" + std::to_string(e) + "/f" + std::to_string(f), 1));
    build_in_source(tree);
    struct stat st1, st2, d1, d2;
    ASSERT_EQ(stat(in_view("tree/s1").c_str(), &st1), 0);
    ASSERT_EQ(stat(in_view("tree/s2").c_str(), &st2), 0);
    ASSERT_EQ(stat(in_view("tree/s1/d").c_str(), &d1), 0);
    ASSERT_EQ(stat(in_view("tree/s2/d").c_str(), &d2), 0);
    ASSERT_EQ(st1.st_ino, st2.st_ino) << "the subvolumes' roots are numbered apart";
    ASSERT_EQ(d1.st_ino, d2.st_ino) << "the subvolumes number their folders apart";

    std::string trace = where().path() + "/trace";
    run_options options;
    options.cwd = fs().view();
    options.environment = { "PRUNALL_THREADS=" + std::to_string(threads()) };
    options.runner = { "strace", "-f", "-y", "-qq", "-o", trace, "-e", "trace=execve,unlinkat", "-e",
        "inject=unlinkat:delay_enter=2000" };
    result r = run_prunall(where(), { "C:tree" }, "yy", options);
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(202, 25, 204) + answered_yes("C:tree") + read_only("C:tree/s1/d/ro.txt")
            + successful("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(in_view()), entries {});
    // Who removed the folders of s2/d: the program's own thread (the one
    // that was started) or another.
    std::string main_pid;
    unsigned by_others = 0;
    std::istringstream lines(file_text(trace));
    for (std::string line; std::getline(lines, line);) {
        std::string pid = line.substr(0, line.find(' '));
        if (line.find("execve(") != std::string::npos && main_pid.empty())
            main_pid = pid;
        else if (line.find("/tree/s2/d>") != std::string::npos
            && line.find("AT_REMOVEDIR") != std::string::npos && pid != main_pid)
            ++by_others;
    }
    ASSERT_FALSE(main_pid.empty()) << file_text(trace);
    if (threads() > 1)
        EXPECT_GT(by_others, 0u) << "s2 was walked by the program's own walk, as if it held s1's problem";
    else
        EXPECT_EQ(by_others, 0u);
}

INSTANTIATE_TEST_SUITE_P(filesystems, btrfs, testing::Values(1, 8), thread_name);

} // namespace
} // namespace fs_test
