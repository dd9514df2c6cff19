// overlayfs, as in a container: a tree whose entries lie in the lower
// layer, in the upper one and in both, a folder of the upper layer that
// hides the lower one's (opaque) and a lower file hidden by a whiteout.
// The run sees the merged view alone; the lower layer is never changed, and
// the upper one ends with a whiteout over the tree.
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <vector>

#include "fixture.h"

namespace fs_test {
namespace {

using namespace host_test;

class overlay : public on_file_system<file_system_kind::overlay> {
protected:
    std::string in_upper(const std::string& relative) { return fs().path(fs().upper() + "/" + relative); }
};

// What overlayfs writes for an entry of the lower layer that is gone: a
// character device 0:0 in the upper one.
bool is_whiteout(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0);
}

TEST_P(overlay, lower_upper_and_opaque_folders_are_deleted_and_the_lower_layer_is_untouched)
{
    build_in_source({ file("tree/low/a.txt", 5), file("tree/low/ro.txt", 7).with_mode(0444),
        file("tree/low/gone.txt", 3), file("tree/both/l.txt", 11), file("tree/opaque/hidden.txt", 13),
        file("tree/opaque/old/x.txt", 17), file("outside/keep.txt", 2) });
    build(where(),
        under(fs().upper(),
            { file("tree/up/u.txt", 19), file("tree/both/u.txt", 23), file("tree/opaque/seen.txt", 29),
                directory("tree/low") }));
    ASSERT_EQ(mknod(in_upper("tree/low/gone.txt").c_str(), S_IFCHR, makedev(0, 0)), 0);
    ASSERT_EQ(setxattr(in_upper("tree/opaque").c_str(), "trusted.overlay.opaque", "y", 1, 0), 0);
    entries lower = state_of(fs().path(fs().source()));
    readiness opened = fs().open();
    ASSERT_TRUE(opened.ready()) << opened.why;
    EXPECT_EQ(listing(in_view("tree")),
        (entries { "both/", "both/l.txt", "both/u.txt", "low/", "low/a.txt", "low/ro.txt (read-only)",
            "opaque/", "opaque/seen.txt", "up/", "up/u.txt" }));
    totals counted = plain_count(in_view("tree"));
    EXPECT_EQ(counted, (totals { 6, 5, 5 + 7 + 11 + 23 + 19 + 29 }));

    result r = run_on_tree("yy\n");
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(counted.files, counted.dirs, counted.bytes) + answered_yes("C:tree")
            + read_only("C:tree/low/ro.txt") + successful("C:tree")));
    EXPECT_EQ(r.err, host_test::read_only_found(1));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(in_view()), (entries { "outside/", "outside/keep.txt" }));
    fs().close();
    EXPECT_EQ(state_of(fs().path(fs().source())), lower);
    EXPECT_TRUE(is_whiteout(in_upper("tree")));
    EXPECT_EQ(names_in(fs().path(fs().upper())), (entries { "tree" }));
}

INSTANTIATE_TEST_SUITE_P(filesystems, overlay, testing::Values(1, 8), thread_name);

} // namespace
} // namespace fs_test
