// Threaded runs against the one-thread program under a limit on open files
// and a limit on the address space at once: a chain of 40 folders, each
// listing 200 files of names 200 characters long with the next folder amid
// them and read-only files at three depths, answered yes to each. With few
// descriptors the one-thread walk parks its levels, whose listings are too
// long for their buffers, in memory it maps; the threads' stacks and what
// the count reserves must never leave it without that memory, whatever the
// limits. The transcript, the reasons, the status and what is left must be
// one thread's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

constexpr unsigned LEVELS = 40;
constexpr unsigned FILES = 200;
constexpr unsigned READ_ONLY_DEPTHS[] = { 5, 22, 39 };

std::string long_name(unsigned f)
{
    std::string name = "f" + std::to_string(f) + "_";
    name.resize(200, 'n');
    return name;
}

void grow_chain_of_long_listings(const scratch& where)
{
    build_chain(where, "TREE", 0, [](int tree, unsigned) {
        int fd = dup(tree);
        for (unsigned depth = 0; depth < LEVELS; ++depth) {
            for (unsigned f = 0; f < FILES / 2; ++f)
                file_at(fd, long_name(f));
            int next = -1;
            if (depth + 1 < LEVELS) {
                if (mkdirat(fd, "d", 0755) != 0 || (next = openat(fd, "d", O_RDONLY | O_DIRECTORY)) < 0)
                    throw std::runtime_error("cannot make a level");
            }
            for (unsigned f = FILES / 2; f < FILES; ++f)
                file_at(fd, long_name(f));
            for (unsigned ro : READ_ONLY_DEPTHS)
                if (depth == ro)
                    file_at(fd, "ro", 1, 0444);
            close(fd);
            fd = next;
        }
    });
}

struct outcome {
    result r;
    std::vector<std::string> left;
};

outcome run_under(int descriptors, unsigned long address_space, unsigned threads)
{
    scratch where("/dev/shm");
    grow_chain_of_long_listings(where);
    run_options options;
    options.descriptor_limit = descriptors;
    options.address_space_limit = address_space;
    options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
    outcome o { run_prunall(where, { "TREE" }, "y\ny\ny\ny\n", options), {} };
    o.left = listing(where.path());
    return o;
}

bool gets_through(const outcome& o)
{
    return !o.r.killed && o.r.status == STATUS_DELETED && o.left.empty();
}

// The fewest descriptors one thread gets through with, given all the
// address space it wants.
int fewest_descriptors()
{
    static int fewest = [] {
        int descriptors = 4;
        while (descriptors < 64 && !gets_through(run_under(descriptors, 0, 1)))
            ++descriptors;
        return descriptors;
    }();
    return fewest;
}

class both_limits_at_once : public testing::TestWithParam<int> { };

TEST_P(both_limits_at_once, give_one_threads_outcome)
{
#if defined(PRUNALL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than any of these limits";
#endif
    constexpr unsigned long MIB = 1ul << 20;
    struct stat st;
    if (stat("/dev/shm", &st) != 0 || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no /dev/shm to make 8,000 files in";
    int descriptors = fewest_descriptors() + GetParam();
    unsigned long smallest = 2 * MIB;
    outcome one = run_under(descriptors, smallest, 1);
    while (!gets_through(one) && smallest < 256 * MIB)
        one = run_under(descriptors, smallest += MIB, 1);
    ASSERT_TRUE(gets_through(one)) << "one thread, " << descriptors << " descriptors: " << one.r.out
                                   << one.r.err;
    // Every third MiB over the forty-odd above it: there the workers'
    // stacks, then the count's reservation, then the deletion's nodes find
    // room or not.
    for (unsigned long limit = smallest; limit <= smallest + 42 * MIB; limit += 3 * MIB) {
        if (limit != smallest)
            one = run_under(descriptors, limit, 1);
        for (unsigned threads : { 2u, 15u }) {
            std::string run = std::to_string(descriptors) + " descriptors, " + std::to_string(limit / MIB)
                + " MiB, " + std::to_string(threads) + " threads";
            outcome many = run_under(descriptors, limit, threads);
            ASSERT_FALSE(many.r.killed) << run << ": did not end";
            EXPECT_EQ(many.r.out, one.r.out) << run;
            EXPECT_EQ(many.r.err, one.r.err) << run;
            EXPECT_EQ(many.r.status, one.r.status) << run;
            EXPECT_EQ(many.left, one.left) << run;
        }
        if (HasFailure())
            return;
    }
}

// From the fewest descriptors one thread needs, and a few more.
INSTANTIATE_TEST_SUITE_P(
    linux, both_limits_at_once, testing::Values(0, 3, 6), [](const testing::TestParamInfo<int>& info) {
        return "descriptors_beyond_fewest_" + std::to_string(info.param);
    });

} // namespace
} // namespace host_test
