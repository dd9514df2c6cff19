// sshfs, a network file system in which every call is a round trip to the
// server: a file that the server cannot remove stops the run with the
// reason that the server gave, seen the same through the mount and in the
// server's own folder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <tuple>
#include <unistd.h>

#include "fixture.h"

namespace fs_test {
namespace {

using namespace host_test;

using sshfs = on_file_system<file_system_kind::sshfs>;

TEST_P(sshfs, a_file_the_server_cannot_remove_stops_the_run_with_its_reason)
{
    build_in_source({ file("tree/a.txt", 3), file("tree/d/b.txt", 5), file("tree/locked/f.txt", 7),
        file("outside/keep.txt", 2) });
    immutable_file locked(in_source("tree/locked/f.txt"));
    if (!locked.set)
        GTEST_SKIP() << "the server's folder keeps no immutable files here";
    entries outside = state_of(in_source("outside"));
    readiness opened = fs().open();
    ASSERT_TRUE(opened.ready()) << opened.why;
    entries left = expect_refused_removal({ 3, 3, 15 },
        { "C:tree/locked/f.txt", refused_removal::kind::file, "Permission denied",
            { "locked", { "tree/", "tree/locked/", "tree/locked/f.txt" } } });
    fs().close();
    EXPECT_EQ(listing(fs().path(fs().source())), left) << "on the server";
    EXPECT_EQ(state_of(in_source("outside")), outside);
}

INSTANTIATE_TEST_SUITE_P(filesystems, sshfs, testing::Values(1, 8), thread_name);

// sshfs gives a folder a new inode number once the kernel forgets its inode:
// the caches are dropped while the program waits at its question, so every
// folder of the deletion has another number than in the count. Two
// read-only files in sibling folders, the first behind 300 files: the
// threads must ask the same questions in the same order, and leave the same
// entries, as one thread.
struct forgotten_outcome {
    std::string out;
    std::string err;
    int status;
    entries left;
};

class sshfs_forgetting : public file_system_test<std::tuple<std::string, int>> {
protected:
    file_system_kind kind() const override { return file_system_kind::sshfs; }
    int threads() const override { return std::get<1>(GetParam()); }

    forgotten_outcome run_forgetting(int threads, const std::string& answers, int round)
    {
        std::vector<node> tree;
        for (int f = 0; f < 300; ++f)
            tree.push_back(file("tree/P/x/f" + std::to_string(f), 1));
        tree.push_back(file("tree/P/x/ro1", 2).with_mode(0444));
        tree.push_back(file("tree/P/y/ro2", 3).with_mode(0444));
        for (int f = 0; f < 20; ++f)
            tree.push_back(file("tree/P/y/g" + std::to_string(f), 1));
        tree.push_back(file("tree/Q/h", 4));
        build_in_source(tree);
        readiness opened = fs().open();
        EXPECT_TRUE(opened.ready()) << opened.why;
        run_options options;
        options.cwd = fs().view();
        options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
        std::string tag = std::to_string(threads) + "-" + std::to_string(round);
        options.output_file = where().path() + "/out-" + tag;
        options.error_file = where().path() + "/err-" + tag;
        forgotten_outcome o {};
        {
            terminal_run run(where(), { "C:tree" }, options);
            EXPECT_TRUE(run.wait_for_key_mode(true));
            EXPECT_TRUE(write_text("/proc/sys/vm/drop_caches", "2\n"));
            run.type("y");
            // The read-only questions take a line.
            EXPECT_TRUE(run.wait_for_key_mode(false));
            for (size_t k = 0; k < answers.size(); ++k) {
                EXPECT_TRUE(wait_for_questions(options.output_file, k + 1)) << "question " << k + 1;
                run.type(std::string(1, answers[k]) + "\r");
            }
            o.status = run.finish().status;
        }
        o.out = file_text(options.output_file);
        o.err = file_text(options.error_file);
        o.left = listing(in_view());
        fs().close();
        // What the run left goes, for the next run's fresh tree.
        run_command({ "rm", "-rf", in_source("tree") });
        return o;
    }

    static bool write_text(const std::string& path, const std::string& text)
    {
        FILE* f = fopen(path.c_str(), "w");
        bool ok = f != nullptr && fputs(text.c_str(), f) >= 0;
        return f != nullptr && fclose(f) == 0 && ok;
    }
};

TEST_P(sshfs_forgetting, the_threads_ask_and_leave_what_one_thread_does)
{
    if (access("/proc/sys/vm/drop_caches", W_OK) != 0)
        GTEST_SKIP() << "cannot drop the kernel's caches here";
    const std::string& answers = std::get<0>(GetParam());
    forgotten_outcome one = run_forgetting(1, answers, 0);
    size_t first = one.out.find(confirm_read_only());
    ASSERT_NE(first, std::string::npos) << one.out;
    ASSERT_NE(one.out.find(confirm_read_only(), first + 1), std::string::npos)
        << "two questions: " << one.out;
    for (int round = 0; round < 2; ++round) {
        forgotten_outcome many = run_forgetting(threads(), answers, round);
        EXPECT_EQ(many.out, one.out) << round;
        EXPECT_EQ(many.err, one.err) << round;
        EXPECT_EQ(many.status, one.status) << round;
        EXPECT_EQ(many.left, one.left) << round;
    }
}

INSTANTIATE_TEST_SUITE_P(filesystems, sshfs_forgetting,
    testing::Combine(testing::Values(std::string("yn"), std::string("yy")), testing::Values(3, 8)),
    [](const testing::TestParamInfo<std::tuple<std::string, int>>& info) {
        return "answered_" + std::get<0>(info.param) + "_threads_" + std::to_string(std::get<1>(info.param));
    });

} // namespace
} // namespace fs_test
