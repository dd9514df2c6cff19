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
    entries before = listing(in_view());
    entries order = host_order(in_view("tree"));
    totals counted = plain_count(in_view("tree"));
    EXPECT_EQ(counted, (totals { 3, 3, 15 }));

    result r = run_on_tree("y");
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(counted.files, counted.dirs, counted.bytes) + answered_yes("C:tree")
            + file_not_deleted("C:tree/locked/f.txt") + not_complete("C:tree")));
    EXPECT_EQ(r.err, reason("cannot remove 'C:tree/locked/f.txt': Permission denied"));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    stop_at locked_file { "locked", { "tree/", "tree/locked/", "tree/locked/f.txt" } };
    entries left = listing(in_view());
    expect_stopped_at(left, before, order, locked_file, GetParam());
    fs().close();
    EXPECT_EQ(listing(fs().path(fs().source())), left) << "on the server";
    EXPECT_EQ(state_of(in_source("outside")), outside);
}

INSTANTIATE_TEST_SUITE_P(filesystems, sshfs, testing::Values(1, 8), thread_name);

} // namespace
} // namespace fs_test
