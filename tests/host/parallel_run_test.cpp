// Whole runs in which the parallel deletion meets a failure: the run stops
// with the message for that entry, as the sequential walk's would, and the
// status of a tree not deleted.
#include <algorithm>
#include <gtest/gtest.h>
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

} // namespace
} // namespace host_test
