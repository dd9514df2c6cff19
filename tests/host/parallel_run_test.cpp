// Whole runs in which the parallel deletion meets a failure: the run stops
// with the message for that entry, as the sequential walk's would, and the
// status of a tree not deleted.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

bool change_immutable(const std::string& path, bool on)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// A file the host refuses to unlink whatever its mode, for as long as this
// lives, so that the scratch folder can go afterwards.
struct immutable_file {
    std::string path;
    bool set;
    explicit immutable_file(const std::string& p)
        : path(p)
        , set(change_immutable(p, true))
    {
    }
    ~immutable_file()
    {
        if (set)
            change_immutable(path, false);
    }
};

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

TEST(parallel_run, a_failure_in_a_parallel_subtree_stops_the_run_with_its_message)
{
    for (const char* threads : { "PRUNALL_THREADS=1", "PRUNALL_THREADS=8" }) {
        scratch where;
        build(where, wide_tree());
        immutable_file locked(where.path() + "/tree/a2/b1/f7");
        if (!locked.set)
            GTEST_SKIP() << "no immutable files here (needs CAP_LINUX_IMMUTABLE)";
        run_options options;
        options.environment.push_back(threads);
        result r = run_prunall(where, { "C:tree" }, "y", options);
        // The same messages as the sequential walk's, whatever the threads
        // had deleted by then: the entry that failed, then the target.
        EXPECT_EQ(r.out,
            on_linux(banner() + scanned(640, 21, 6400) + answered_yes("C:tree")
                + file_not_deleted("C:tree\\a2\\b1\\f7") + not_complete("C:tree")))
            << threads;
        EXPECT_EQ(r.status, 0) << threads;
        // The entry and the directories down to it stay, and nothing outside
        // the tree is touched. Any other entry of the tree may be gone or
        // not: the threads delete in no fixed order until they stop.
        entries left = listing(where.path());
        for (const char* kept :
            { "outside/", "outside/KEEP.TXT", "tree/", "tree/a2/", "tree/a2/b1/", "tree/a2/b1/f7" })
            EXPECT_NE(std::find(left.begin(), left.end(), kept), left.end()) << kept << ", " << threads;
    }
}

} // namespace
} // namespace host_test
