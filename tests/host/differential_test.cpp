// Threaded runs of the whole program against the one-thread program under
// the same limits on descriptors: hard and soft-only limits from the
// smallest that one thread gets through up to 64 (and the default 1,024
// with a chain as deep as it allows), with and without descriptors left
// open by the caller, with 2, 4 and 15 threads. Whatever the threads meet,
// the transcript (the figures at the question and every question after
// it), the reasons on standard error, the exit status and what is left on
// disk must be one thread's. Every run has a guard: a run that does not end
// fails its case by name.
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

enum class limit_kind { hard, soft_only };

const char* name_of(limit_kind kind)
{
    return kind == limit_kind::hard ? "hard" : "soft-only";
}

// A tree below TREE in a scratch folder, the answers for it, and the limits
// to try: from the smallest one thread gets through, `near` limits one by
// one, then those of `more` above them.
struct tree_shape {
    const char* name;
    std::function<void(const scratch&)> grow;
    std::string argument;
    std::string input;
    unsigned near;
    std::vector<int> more;
};

// "yes" for the question and for every read-only file.
std::string yes_to(unsigned questions)
{
    std::string answers;
    for (unsigned i = 0; i <= questions; ++i)
        answers += "y\n";
    return answers;
}

// A letter and a number: "L12".
std::string numbered(char letter, unsigned number)
{
    std::string name(1, letter);
    name += std::to_string(number);
    return name;
}

// The subdirectory name made in the directory dirfd, opened.
int make_below(int dirfd, const std::string& name)
{
    int fd = -1;
    if (mkdirat(dirfd, name.c_str(), 0755) == 0)
        fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot make " + name);
    return fd;
}

// A chain of `levels` below TREE, a read-only file in each level when
// asked, and at its bottom `leaves` folders of five files.
void grow_chain(const scratch& where, unsigned levels, bool read_only, unsigned leaves)
{
    build_chain(where, "TREE", levels, [&](int directory, unsigned depth) {
        if (read_only && depth < levels)
            file_at(directory, "ro", 3, 0444);
        if (depth < levels)
            return;
        for (unsigned leaf = 0; leaf < leaves; ++leaf) {
            int fd = make_below(directory, numbered('L', leaf));
            for (unsigned f = 0; f < 5; ++f)
                file_at(fd, numbered('f', f), f);
            close(fd);
        }
    });
}

// What a wide tree's folders hold.
enum class wide_entries { folders, files };

// `folders` folders of `each` empty folders or files, made one below the
// other through descriptors: many folders, or listings read in several
// parts.
void grow_wide(const scratch& where, unsigned folders, unsigned each, wide_entries entries)
{
    build_chain(where, "TREE", 0, [&](int tree, unsigned) {
        for (unsigned f = 0; f < folders; ++f) {
            int folder = make_below(tree, numbered('F', f));
            for (unsigned e = 0; e < each; ++e) {
                if (entries == wide_entries::folders)
                    close(make_below(folder, numbered('e', e)));
                else
                    file_at(folder, numbered('e', e), e % 5);
            }
            close(folder);
        }
    });
}

// Two levels of folders with files, one in seven read-only.
void grow_two_levels(const scratch& where)
{
    std::vector<node> tree;
    for (unsigned a = 0; a < 8; ++a) {
        std::string top = "TREE/a" + std::to_string(a);
        for (unsigned b = 0; b < 4; ++b)
            for (unsigned f = 0; f < 6; ++f) {
                node n = file(top + "/b" + std::to_string(b) + "/f" + std::to_string(f), a + b + f);
                if ((a + b + f) % 7 == 0)
                    n.with_mode(0444);
                tree.push_back(n);
            }
        tree.push_back(file(top + "/top", 10));
    }
    build(where, tree);
}

const std::vector<tree_shape>& shapes()
{
    static const std::vector<tree_shape> all = {
        { "tiny",
            [](const scratch& where) {
                build(where,
                    { directory("TREE/a/b/c"), directory("TREE/d/e"), file("TREE/a/f"), file("TREE/a/b/g"),
                        file("TREE/d/e/h") });
            },
            "TREE", "y", 6, { 16, 32, 64 } },
        { "chain_of_16_with_a_file_in_each",
            [](const scratch& where) {
                build_chain(
                    where, "TREE", 16, [](int directory, unsigned) { file_at(directory, "file", 1); });
            },
            "C:TREE", "yy\n", 6, { 16, 24, 32, 64 } },
        { "read_only_chain_of_8_above_36_leaves",
            [](const scratch& where) { grow_chain(where, 8, true, 36); }, "TREE", yes_to(8), 6,
            { 16, 24, 32, 64 } },
        { "read_only_chain_of_300", [](const scratch& where) { grow_chain(where, 300, true, 4); }, "TREE",
            yes_to(300), 3, { 24, 64 } },
        { "chain_of_300", [](const scratch& where) { grow_chain(where, 300, false, 2); }, "TREE", "y", 3,
            { 24, 64 } },
        { "two_levels_with_read_only_files", grow_two_levels, "TREE", yes_to(40), 4, { 16, 32, 64 } },
        { "three_folders_of_2000_files",
            [](const scratch& where) { grow_wide(where, 3, 2000, wide_entries::files); }, "TREE", "y", 3,
            { 24, 64 } },
    };
    return all;
}

const tree_shape& shape_named(const std::string& name)
{
    for (const tree_shape& shape : shapes())
        if (shape.name == name)
            return shape;
    throw std::runtime_error("no shape " + name);
}

struct outcome {
    result r;
    entries left;
};

// Where a big tree is made: on tmpfs when there is one, which makes and
// deletes it several times as fast as a disk.
std::string big_tree_base()
{
    struct stat st;
    return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                              : "";
}

// A run on a fresh copy of shape (in a scratch folder below base, or the
// usual place) with these options and that many threads.
outcome run_tree(const tree_shape& shape, run_options options, unsigned threads, const std::string& base = "")
{
    scratch where = base.empty() ? scratch() : scratch(base);
    shape.grow(where);
    options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
    outcome o { run_prunall(where, { shape.argument }, shape.input, options), {} };
    o.left = listing(where.path());
    return o;
}

outcome run_shape(const tree_shape& shape, limit_kind kind, int limit, int inherited, unsigned threads,
    const std::string& base = "")
{
    run_options options;
    options.descriptor_limit = limit;
    if (kind == limit_kind::soft_only)
        options.descriptor_hard_limit = 4096;
    options.inherited_descriptors = inherited;
    return run_tree(shape, options, threads, base);
}

bool gets_through(const outcome& o)
{
    return !o.r.killed && o.r.status == STATUS_DELETED && o.left.empty();
}

std::string case_name(const tree_shape& shape, limit_kind kind, int limit, int inherited, unsigned threads)
{
    return std::string(shape.name) + ", " + name_of(kind) + " limit " + std::to_string(limit) + ", "
        + std::to_string(inherited) + " inherited, " + std::to_string(threads) + " threads";
}

// The threaded runs at one limit, each against the one-thread run there.
void compare_at(const tree_shape& shape, limit_kind kind, int limit, int inherited, const outcome& one)
{
    for (unsigned threads : { 2u, 4u, 15u }) {
        std::string name = case_name(shape, kind, limit, inherited, threads);
        outcome many = run_shape(shape, kind, limit, inherited, threads);
        ASSERT_FALSE(many.r.killed) << name << ": did not end";
        EXPECT_EQ(many.r.out, one.r.out) << name;
        EXPECT_EQ(many.r.err, one.r.err) << name;
        EXPECT_EQ(many.r.status, one.r.status) << name;
        EXPECT_EQ(many.left, one.left) << name;
    }
}

// Whether the test may set a hard limit of 4,096 for the soft-only cases.
bool can_set_hard_limits()
{
    rlimit own {};
    return running_as_root() || (getrlimit(RLIMIT_NOFILE, &own) == 0 && own.rlim_max >= 4096);
}

class descriptor_limits : public testing::TestWithParam<std::tuple<size_t, limit_kind, int>> { };

TEST_P(descriptor_limits, give_one_threads_figures_questions_status_and_entries_left)
{
    const tree_shape& shape = shapes()[std::get<0>(GetParam())];
    limit_kind kind = std::get<1>(GetParam());
    int inherited = std::get<2>(GetParam());
    if (kind == limit_kind::soft_only && !can_set_hard_limits())
        GTEST_SKIP() << "cannot set a hard descriptor limit of 4096";
    // The smallest limit one thread gets through with.
    int smallest = 4 + inherited;
    outcome one = run_shape(shape, kind, smallest, inherited, 1);
    while (!gets_through(one) && smallest < 64)
        one = run_shape(shape, kind, ++smallest, inherited, 1);
    ASSERT_TRUE(gets_through(one)) << case_name(shape, kind, smallest, inherited, 1) << ": " << one.r.out
                                   << one.r.err;
    std::vector<int> limits;
    for (unsigned i = 0; i < shape.near; ++i)
        limits.push_back(smallest + static_cast<int>(i));
    for (int limit : shape.more)
        if (limit >= smallest + static_cast<int>(shape.near))
            limits.push_back(limit);
    for (int limit : limits) {
        if (limit != smallest)
            one = run_shape(shape, kind, limit, inherited, 1);
        ASSERT_FALSE(one.r.killed) << case_name(shape, kind, limit, inherited, 1) << ": did not end";
        compare_at(shape, kind, limit, inherited, one);
        if (HasFatalFailure())
            return;
    }
}

std::string shape_case_name(const testing::TestParamInfo<std::tuple<size_t, limit_kind, int>>& info)
{
    return std::string(shapes()[std::get<0>(info.param)].name) + "_"
        + (std::get<1>(info.param) == limit_kind::hard ? "hard" : "soft") + "_inherited_"
        + std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(host, descriptor_limits,
    testing::Combine(testing::Range(size_t(0), shapes().size()),
        testing::Values(limit_kind::hard, limit_kind::soft_only), testing::Values(0, 3)),
    shape_case_name);

// The default limit of 1,024 with a chain of 1,020 levels, a read-only file
// in each and 36 leaf folders at the bottom: one thread parks the levels of
// the chain, and the threads empty the leaves with what is left.
TEST(default_descriptor_limit, gives_one_threads_outcome_below_a_chain_of_1020)
{
    tree_shape chain { "read_only_chain_of_1020",
        [](const scratch& where) { grow_chain(where, 1020, true, 36); }, "TREE", yes_to(1020), 1, {} };
    for (int inherited : { 0, 3 }) {
        outcome one = run_shape(chain, limit_kind::hard, 1024, inherited, 1);
        ASSERT_TRUE(gets_through(one)) << case_name(chain, limit_kind::hard, 1024, inherited, 1) << one.r.err;
        compare_at(chain, limit_kind::hard, 1024, inherited, one);
    }
}

// Under a limit on the address space (ulimit -v), from the smallest one
// thread gets through: the threads' stacks, the allocator's arenas and what
// the count reserves must not make a run fail that one thread would get
// through; where the threads cannot have what they need, one thread does
// the work. The sanitizers' runtimes reserve far more than any such limit.
class address_space_limits : public testing::TestWithParam<const char*> { };

TEST_P(address_space_limits, give_one_threads_outcome)
{
#if defined(PRUNALL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than any of these limits";
#endif
    constexpr unsigned long MIB = 1ul << 20;
    const tree_shape& shape = shape_named(GetParam());
    auto run_under = [&](unsigned long limit, unsigned threads) {
        run_options options;
        options.address_space_limit = limit;
        return run_tree(shape, options, threads);
    };
    unsigned long smallest = 32 * MIB;
    outcome one = run_under(smallest, 1);
    while (!gets_through(one) && smallest < 256 * MIB)
        one = run_under(smallest += 4 * MIB, 1);
    ASSERT_TRUE(gets_through(one)) << shape.name << ": one thread at " << smallest / MIB << " MiB";
    // Every second MiB: where the threads fall short of what they need can
    // lie anywhere within the first tens of megabytes above it.
    for (unsigned long limit = smallest; limit <= smallest + 48 * MIB; limit += 2 * MIB) {
        if (limit != smallest)
            one = run_under(limit, 1);
        for (unsigned threads : { 2u, 4u, 15u }) {
            std::string run = std::string(shape.name) + ", " + std::to_string(limit / MIB) + " MiB, "
                + std::to_string(threads) + " threads";
            outcome many = run_under(limit, threads);
            ASSERT_FALSE(many.r.killed) << run << ": did not end";
            EXPECT_EQ(many.r.out, one.r.out) << run;
            EXPECT_EQ(many.r.err, one.r.err) << run;
            EXPECT_EQ(many.r.status, one.r.status) << run;
            EXPECT_EQ(many.left, one.left) << run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(host, address_space_limits,
    testing::Values("two_levels_with_read_only_files", "three_folders_of_2000_files"),
    [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Twelve folders of 5,000 empty folders at a limit of 20: the threads read
// listings in parts and pause them while very many directories wait, each
// holding its descriptor; the ones to go on with are those listings.
TEST(paused_listings, give_way_when_descriptors_run_out)
{
    tree_shape wide { "twelve_folders_of_5000_folders",
        [](const scratch& where) { grow_wide(where, 12, 5000, wide_entries::folders); }, "TREE", "y", 1, {} };
    outcome one = run_shape(wide, limit_kind::hard, 20, 0, 1, big_tree_base());
    ASSERT_TRUE(gets_through(one)) << (one.r.killed ? "stopped moving and was killed" : one.r.err);
    outcome many = run_shape(wide, limit_kind::hard, 20, 0, 15, big_tree_base());
    ASSERT_FALSE(many.r.killed) << "did not end";
    EXPECT_EQ(many.r.out, one.r.out);
    EXPECT_EQ(many.r.err, one.r.err);
    EXPECT_EQ(many.r.status, one.r.status);
    EXPECT_EQ(many.left, one.left);
}

} // namespace
} // namespace host_test
