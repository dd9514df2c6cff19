// sshfs, a network file system in which every call is a round trip to the
// server: a file that the server cannot remove stops the run with the
// reason that the server gave, seen the same through the mount and in the
// server's own folder.
#include <gtest/gtest.h>
#include <string>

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

} // namespace
} // namespace fs_test
