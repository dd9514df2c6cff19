// Whole runs at the host's limits: a soft descriptor limit far below the hard
// one, a system whose table of open files is full, a descriptor limit used
// up when a read-only file is to be changed, byte totals beyond 64 bits, and
// a small address space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <stdint.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

// "C:deep\d\d...\d": the DOS path of depth levels of the chain below deep.
// A descriptor limit of 20 leaves room for a dozen open levels. Each of 30
// levels lists 1,500 long names, more than its buffer holds, so no level can
// give up its descriptor: the walk gets through only once the program has
// raised its soft limit to the hard one.
TEST(soft_descriptor_limit, is_raised_to_the_hard_one)
{
    constexpr unsigned LEVELS = 30;
    constexpr unsigned WIDTH = 1500;
    constexpr int SOFT = 20;
    constexpr int HARD = 20000;
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (!running_as_root() && own.rlim_max < static_cast<rlim_t>(HARD))
        GTEST_SKIP() << "needs a hard descriptor limit of " << HARD << " or root to raise it";
    scratch where;
    const std::string tail(230, 'n');
    build_chain(where, "deep", LEVELS - 1, [&](int directory, unsigned) {
        for (unsigned i = 0; i < WIDTH; ++i)
            file_at(directory, std::to_string(i) + tail, i % 3);
    });
    run_options options;
    options.descriptor_limit = SOFT;
    options.descriptor_hard_limit = HARD;
    result r = run_prunall(where, { "C:deep" }, "y", options);
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(LEVELS * WIDTH, LEVELS, LEVELS * (WIDTH / 3) * 3) + deleted("C:deep")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

// The shim that makes the system's table of open files look full, and
// where it notes that it was in effect.
struct full_file_table {
    std::vector<std::string> environment;
    std::string report;
};

full_file_table with_full_file_table(const scratch& where, int descriptors)
{
    full_file_table table;
    table.report = where.path() + "/shim-report";
    table.environment = preloading(PRUNALL_ENFILE_SHIM);
    table.environment.push_back("PRUNALL_SHIM_OPEN_LIMIT=" + std::to_string(descriptors));
    table.environment.push_back("PRUNALL_SHIM_REPORT=" + table.report);
    return table;
}

// With the system's table full, an open fails with ENFILE however low the
// process's own use: the program gives up descriptors of levels it has
// read whole, as it does at its own limit, and gets through a deep tree.
TEST(system_file_table, full_is_met_by_parking_levels)
{
    constexpr unsigned LEVELS = 300;
    scratch where;
    build_chain(where, "deep/tree", LEVELS, [](int directory, unsigned depth) {
        if (depth % 50 == 0)
            file_at(directory, "f" + std::to_string(depth), 2);
    });
    full_file_table table = with_full_file_table(where, 32);
    run_options options;
    options.cwd = "deep";
    options.environment = table.environment;
    result r = run_prunall(where, { "C:tree" }, "y", options);
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(LEVELS / 50 + 1, LEVELS + 1, 2 * (LEVELS / 50 + 1)) + deleted("C:tree")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(access(table.report.c_str(), F_OK), 0) << "the shim never failed an open";
    EXPECT_EQ(listing(where.path() + "/deep"), entries {});
}

// A read-only file at the bottom of a chain that takes every descriptor
// the limit allows: the change of its attributes needs none more. The
// depths around the limit find the one where the last descriptor goes.
class read_only_file_at_the_descriptor_limit : public testing::TestWithParam<unsigned> { };

TEST_P(read_only_file_at_the_descriptor_limit, is_deleted_after_yes)
{
    const unsigned depth = GetParam();
    scratch where;
    build_chain(where, "deep", depth, [&](int directory, unsigned level) {
        if (level == depth)
            file_at(directory, "ro.txt", 3, 0444);
    });
    run_options options;
    options.descriptor_limit = 64;
    result r = run_prunall(where, { "C:deep" }, "yy\n", options);
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(1, depth + 1, 3) + answered_yes("C:deep")
            + read_only(chain_path("C:deep", depth) + "/ro.txt") + successful("C:deep")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

INSTANTIATE_TEST_SUITE_P(linux, read_only_file_at_the_descriptor_limit, testing::Range(50u, 67u),
    [](const auto& info) { return "depth_" + std::to_string(info.param); });

// Three files of the largest size a host file may have: their total passes
// 2^64 bytes and is shown as the largest 64-bit number.
TEST(byte_total, beyond_64_bits_is_shown_as_the_largest_number)
{
    constexpr uint64_t LARGEST_FILE = INT64_MAX;
    struct statfs fs { };
    if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "needs a tmpfs at /dev/shm, whose sparse files may be 2^63-1 bytes long";
    scratch where("/dev/shm");
    build(where, { directory("tree") });
    int tree = open((where.path() + "/tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(tree, 0);
    for (const char* name : { "a", "b", "c" }) {
        int fd = openat(tree, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        bool sized = ftruncate(fd, static_cast<off_t>(LARGEST_FILE)) == 0;
        close(fd);
        if (!sized) {
            close(tree);
            GTEST_SKIP() << "this tmpfs refuses a file of 2^63-1 bytes";
        }
    }
    close(tree);
    result r = run_prunall(where, { "C:tree" }, "y");
    EXPECT_EQ(r.out, on_linux(banner() + scanned(3, 1, UINT64_MAX) + deleted("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

// Under a limit on the address space of 16 MiB (ulimit -v 16384), in which
// rm -r deletes a small tree: a small tree, and a chain 2,000 levels deep
// with a file in each, are counted and deleted, with one thread or more.
// The program reserves what its levels keep as the walk first goes that
// deep, the room on its stack before its threads take theirs, and its
// threads give way to one when there is no room for them.
TEST(address_space, of_16_mib_is_enough_for_a_small_tree_and_a_deep_chain)
{
#if defined(PRUNALL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than this";
#endif
    run_options options;
    options.address_space_limit = 16ul << 20;
    {
        scratch where;
        build(where, { file("tree/a/f", 10), file("tree/a/b/g", 20), directory("tree/c") });
        result r = run_prunall(where, { "tree" }, "y", options);
        EXPECT_EQ(r.out, on_linux(banner() + scanned(2, 4, 30) + deleted("tree"))) << r.err;
        EXPECT_EQ(r.status, STATUS_DELETED);
        EXPECT_EQ(listing(where.path()), entries {});
    }
    // With two threads their stacks and the count's memory leave the least
    // room for the frames the walk on the program's own stack needs.
    for (const char* threads : { "PRUNALL_THREADS=1", "PRUNALL_THREADS=2", "PRUNALL_THREADS=8" }) {
        scratch where;
        build_chain(where, "deep", 2000, [](int directory, unsigned) { file_at(directory, "f", 1); });
        options.environment = { threads };
        result r = run_prunall(where, { "deep" }, "y", options);
        EXPECT_EQ(r.out, on_linux(banner() + scanned(2001, 2001, 2001) + deleted("deep")))
            << threads << r.err;
        EXPECT_EQ(r.status, STATUS_DELETED) << threads;
        EXPECT_EQ(listing(where.path()), entries {}) << threads;
    }
}

} // namespace
} // namespace host_test
