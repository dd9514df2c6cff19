// Whole runs in which the parallel deletion meets a failure: the run stops
// with the message for that entry, as the sequential walk's would, and the
// status of a tree not deleted.
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

// Sixteen directories of 40 files; the scan finds no problem anywhere, so
// with eight threads the whole tree is handed to the parallel deletion.
std::vector<node> wide_tree()
{
    std::vector<node> tree;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
            for (int f = 0; f < 40; ++f)
                tree.push_back(file(
                    "tree/a" + std::to_string(a) + "/b" + std::to_string(b) + "/f" + std::to_string(f), 10));
    tree.push_back(file("outside/KEEP.TXT", 5));
    return tree;
}

// The threads that made each call of a system call in a log of strace -f,
// before and after the first read of standard input (the answer): the
// scan's and the deletion's.
struct threads_at_work {
    std::set<std::string> scan;
    std::set<std::string> deletion;
};

threads_at_work threads_calling(const std::string& log, const std::string& syscall)
{
    threads_at_work at_work;
    bool answered = false;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        std::string call = line.substr(line.find_first_not_of(' ', space));
        if (call.rfind("read(0", 0) == 0)
            answered = true;
        if (call.rfind(syscall + "(", 0) == 0)
            (answered ? at_work.deletion : at_work.scan).insert(line.substr(0, space));
    }
    return at_work;
}

// The core announces each walk, and the threads take it: with four threads
// and every listing read and every removal slowed down, more than one thread
// lists the tree during the scan and removes files during the deletion.
TEST(parallel_run, hands_both_walks_to_the_threads)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
    scratch where;
    build(where, wide_tree());
    scratch logs;
    std::string log = logs.path() + "/trace";
    run_options options;
    options.environment.push_back("PRUNALL_THREADS=4");
    options.runner = { "strace", "-f", "-o", log, "-e", "trace=getdents64,unlinkat,read", "-e",
        "inject=getdents64,unlinkat:delay_exit=2000" };
    result r = run_prunall(where, { "C:tree" }, "y", options);
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), (entries { "outside/", "outside/KEEP.TXT" }));
    EXPECT_GE(threads_calling(log, "getdents64").scan.size(), 2u);
    EXPECT_GE(threads_calling(log, "unlinkat").deletion.size(), 2u);
}

// One run on a fresh wide tree whose file a2/b1/f7 the host refuses to
// unlink, with the given thread count.
struct failed_run {
    bool immutable = false;
    result r;
    entries left;
};

failed_run run_with_locked_file(const char* threads)
{
    failed_run run;
    scratch where;
    build(where, wide_tree());
    immutable_file locked(where.path() + "/tree/a2/b1/f7");
    run.immutable = locked.set;
    if (!locked.set)
        return run;
    run_options options;
    options.environment.push_back(threads);
    run.r = run_prunall(where, { "C:tree" }, "y", options);
    run.left = listing(where.path());
    return run;
}

TEST(parallel_run, a_failure_in_a_parallel_subtree_stops_the_run_with_its_message)
{
    failed_run one = run_with_locked_file("PRUNALL_THREADS=1");
    if (!one.immutable)
        GTEST_SKIP() << "no immutable files here (needs CAP_LINUX_IMMUTABLE)";
    EXPECT_NE(one.r.out.find(not_complete("C:tree")), std::string::npos) << one.r.out;
    EXPECT_EQ(one.r.status, STATUS_NOT_DELETED);
    failed_run eight = run_with_locked_file("PRUNALL_THREADS=8");
    // The same messages and reasons as the sequential walk's, whatever the
    // threads had deleted by then: the entry that failed, then the target.
    EXPECT_EQ(eight.r.out, one.r.out);
    EXPECT_EQ(eight.r.err, one.r.err);
    EXPECT_EQ(eight.r.status, STATUS_NOT_DELETED);
    // The entry and the directories down to it stay, and nothing outside
    // the tree is touched. Any other entry of the tree may be gone or not:
    // the threads delete in no fixed order until they stop.
    for (const char* kept :
        { "outside/", "outside/KEEP.TXT", "tree/", "tree/a2/", "tree/a2/b1/", "tree/a2/b1/f7" })
        EXPECT_NE(std::find(eight.left.begin(), eight.left.end(), kept), eight.left.end()) << kept;
}

// A file busy for a moment fails its removal once; the run reports that
// failure and keeps the file, with threads as with one. The failure the
// threads met is the one the run reports: the walk that goes on from
// their stop does not try the file again and find it gone, where one
// thread would have stopped.
TEST(parallel_run, a_failure_met_once_by_the_threads_is_reported_as_one_thread_reports_it)
{
    std::vector<node> tree = { file("outside/keep", 1) };
    for (unsigned d = 0; d < 4; ++d)
        for (unsigned f = 0; f < 50; ++f)
            tree.push_back(file("tree/d" + std::to_string(d) + "/f" + std::to_string(f), 1));
    tree.push_back(file("tree/d2/busy.txt", 1));
    struct run {
        result r;
        entries left;
    };
    auto run_with = [&](const char* threads) {
        scratch where;
        build(where, tree);
        run_options options;
        options.environment = preloading(PRUNALL_BUSY_ONCE_SHIM);
        options.environment.push_back("PRUNALL_SHIM_BUSY_NAME=busy.txt");
        options.environment.push_back(threads);
        run done { run_prunall(where, { "C:tree" }, "y", options), {} };
        done.left = listing(where.path());
        return done;
    };
    run one = run_with("PRUNALL_THREADS=1");
    EXPECT_EQ(one.r.status, STATUS_NOT_DELETED) << one.r.out << one.r.err;
    EXPECT_NE(one.r.err.find("busy.txt"), std::string::npos) << one.r.err;
    run eight = run_with("PRUNALL_THREADS=8");
    EXPECT_EQ(eight.r.out, one.r.out);
    EXPECT_EQ(eight.r.err, one.r.err);
    EXPECT_EQ(eight.r.status, one.r.status);
    for (const char* kept : { "outside/", "outside/keep", "tree/", "tree/d2/", "tree/d2/busy.txt" })
        EXPECT_NE(std::find(eight.left.begin(), eight.left.end(), kept), eight.left.end()) << kept;
}

} // namespace
} // namespace host_test
