// Threaded runs of the whole program against the one-thread program under
// the same limits on descriptors: hard and soft-only limits from the
// smallest that one thread gets through up to 64 (and the default 1,024
// with a chain as deep as it allows), with and without descriptors left
// open by the caller, with 2, 4 and 15 threads. Whatever the threads meet,
// the transcript (the figures at the question and every question after
// it), the reasons on standard error, the exit status and what is left on
// disk must be one thread's. Every run has a guard: a run that does not end
// fails its case by name.
#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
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

INSTANTIATE_TEST_SUITE_P(linux, descriptor_limits,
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

INSTANTIATE_TEST_SUITE_P(linux, address_space_limits,
    testing::Values("two_levels_with_read_only_files", "three_folders_of_2000_files"),
    [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// --- Memory and descriptors: names of every length, listings of any size ---

// Eight folders of 6,000 empty folders each, whose names are 4, 32, 64 ...
// 224 characters long, made once on tmpfs and answered no, so that each
// run counts them all and deletes nothing. The count's nodes for names of
// one length are freed as the consumer goes and must serve the next
// folder's, whatever their length: a count that keeps what it freed for
// names of one length maps more than it reserved, and stops with "out of
// memory" where one thread gets through.
void grow_mixed_lengths(const scratch& where)
{
    build_chain(where, "TREE", 0, [](int tree, unsigned) {
        for (unsigned f = 0; f < 8; ++f) {
            int folder = make_below(tree, numbered('F', f));
            unsigned length = f == 0 ? 4 : 32 * f;
            for (unsigned e = 0; e < 6000; ++e) {
                std::string name = std::to_string(10000 + e).substr(1);
                name.resize(length, 'n');
                if (mkdirat(folder, name.c_str(), 0755) != 0)
                    throw std::runtime_error("cannot make " + name);
            }
            close(folder);
        }
    });
}

TEST(address_space_limits_with_names_of_every_length, give_one_threads_outcome)
{
#if defined(PRUNALL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime needs more address space than any of these limits";
#endif
    constexpr unsigned long MIB = 1ul << 20;
    scratch where(big_tree_base());
    grow_mixed_lengths(where);
    auto run_under = [&](unsigned long limit, unsigned threads) {
        run_options options;
        options.address_space_limit = limit;
        options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
        return run_prunall(where, { "TREE" }, "n", options);
    };
    auto counted = [](const result& r) { return !r.killed && r.out.find("Delete of") != std::string::npos; };
    unsigned long smallest = 32 * MIB;
    result one = run_under(smallest, 1);
    while (!counted(one) && smallest < 256 * MIB)
        one = run_under(smallest += 1 * MIB, 1);
    ASSERT_TRUE(counted(one)) << "one thread at " << smallest / MIB << " MiB: " << one.out << one.err;
    ASSERT_NE(one.out.find(scanned(0, 48009, 0)), std::string::npos) << one.out;
    // Every second MiB over the first thirty above it: there the threads'
    // stacks, then the count's reservation, then every node it maps must
    // find room, or one thread must count. One thread, which reserves
    // nothing, counts the same at each of them (as the last one shows).
    constexpr unsigned long LAST = 30 * MIB;
    for (unsigned long limit = smallest; limit <= smallest + LAST; limit += 2 * MIB) {
        if (limit == smallest + LAST) {
            result last = run_under(limit, 1);
            EXPECT_EQ(last.out, one.out) << limit / MIB << " MiB, one thread";
        }
        for (unsigned threads : { 2u, 15u }) {
            std::string run = std::to_string(limit / MIB) + " MiB, " + std::to_string(threads) + " threads";
            result many = run_under(limit, threads);
            ASSERT_FALSE(many.killed) << run << ": did not end";
            EXPECT_EQ(many.out, one.out) << run;
            EXPECT_EQ(many.err, one.err) << run;
            EXPECT_EQ(many.status, one.status) << run;
        }
    }
    EXPECT_EQ(names_in(where.path() + "/TREE").size(), 8u);
}

// A chain of `levels` folders below TREE, each with `files` empty files of
// names 200 characters long (the first two levels with `top_files`), the
// next folder made amid them: each listing is too long for the buffer of
// its level, so the one-thread walk that runs short of descriptors must
// park listings of any length, as the threads read them whole.
void grow_long_listings(const scratch& where, unsigned levels, unsigned top_files, unsigned files)
{
    build_chain(where, "TREE", 0, [&](int tree, unsigned) {
        int fd = dup(tree);
        for (unsigned depth = 0; depth <= levels; ++depth) {
            unsigned count = depth < 2 ? top_files : files;
            auto name = [](unsigned f) {
                std::string text = numbered('f', f) + "_";
                text.resize(200, 'n');
                return text;
            };
            for (unsigned f = 0; f < count / 2; ++f)
                file_at(fd, name(f));
            int next = depth < levels ? make_below(fd, numbered('d', depth)) : -1;
            for (unsigned f = count / 2; f < count; ++f)
                file_at(fd, name(f));
            close(fd);
            fd = next;
        }
    });
}

// What a limit below the smallest one thread needs is compared with: only
// the first limit either gets through with (the descriptor limits above
// take the rest), or that one and the limits of the shape beyond it.
enum class limits_compared : uint8_t { first, near_and_more };

struct limits_case {
    tree_shape shape;
    limits_compared compared;
    int inherited;
};

// Every shape above with no descriptor left open by the caller, and the
// chain of long listings with none and three.
const std::vector<limits_case>& limits_cases()
{
    static const std::vector<limits_case> all = [] {
        std::vector<limits_case> cases;
        for (const tree_shape& shape : shapes())
            cases.push_back({ shape, limits_compared::first, 0 });
        tree_shape long_listings { "chain_of_20_with_long_listings",
            [](const scratch& where) { grow_long_listings(where, 20, 320, 40); }, "TREE", "y", 3,
            { 16, 32 } };
        for (int inherited : { 0, 3 })
            cases.push_back({ long_listings, limits_compared::near_and_more, inherited });
        return cases;
    }();
    return all;
}

class descriptor_limits_where_either_gets_through : public testing::TestWithParam<size_t> { };

// From the smallest limit at which one thread or the threads get through:
// there, and wherever the shape asks beyond it, the threads give one
// thread's outcome. Below it neither gets through.
TEST_P(descriptor_limits_where_either_gets_through, give_one_threads_outcome)
{
    const limits_case& c = limits_cases()[GetParam()];
    int inherited = c.inherited;
    int smallest = 4 + inherited;
    for (;; ++smallest) {
        ASSERT_LE(smallest, 64) << c.shape.name << ": neither gets through";
        outcome one = run_shape(c.shape, limit_kind::hard, smallest, inherited, 1);
        ASSERT_FALSE(one.r.killed) << case_name(c.shape, limit_kind::hard, smallest, inherited, 1);
        bool through = gets_through(one);
        for (unsigned threads : { 2u, 4u, 15u }) {
            if (through)
                break;
            outcome many = run_shape(c.shape, limit_kind::hard, smallest, inherited, threads);
            ASSERT_FALSE(many.r.killed) << case_name(c.shape, limit_kind::hard, smallest, inherited, threads);
            through = gets_through(many);
        }
        if (through)
            break;
    }
    std::vector<int> limits = { smallest };
    if (c.compared == limits_compared::near_and_more) {
        for (unsigned i = 1; i < c.shape.near; ++i)
            limits.push_back(smallest + static_cast<int>(i));
        for (int limit : c.shape.more)
            if (limit >= smallest + static_cast<int>(c.shape.near))
                limits.push_back(limit);
    }
    for (int limit : limits) {
        outcome one = run_shape(c.shape, limit_kind::hard, limit, inherited, 1);
        ASSERT_FALSE(one.r.killed) << case_name(c.shape, limit_kind::hard, limit, inherited, 1);
        EXPECT_TRUE(limit != smallest || gets_through(one))
            << case_name(c.shape, limit_kind::hard, limit, inherited, 1) << ": the threads get through, "
            << "one thread does not: " << one.r.out << one.r.err;
        compare_at(c.shape, limit_kind::hard, limit, inherited, one);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(linux, descriptor_limits_where_either_gets_through,
    testing::Range(size_t(0), limits_cases().size()), [](const testing::TestParamInfo<size_t>& info) {
        const limits_case& c = limits_cases()[info.param];
        return std::string(c.shape.name) + "_inherited_" + std::to_string(c.inherited);
    });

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

// --- Failures in several subtrees ------------------------------------------
//
// Entries the host refuses to delete (immutable files, folders the run may
// not write) in several subtrees, some after hundreds of entries that
// threads delete quickly and some at once: the threads must name the entry
// one thread names, the one met first in depth-first order, with the same
// transcript, reasons and status. Everything one thread deletes is gone with
// threads too; entries past the failure may be gone as well.

// A tree of failures: `grow` makes it below TREE and keeps its immutable
// files in `held` (their flags are cleared before the scratch folder goes);
// false when this host cannot make it.
struct failing_tree {
    const char* name;
    std::function<bool(const scratch&, std::vector<std::unique_ptr<immutable_file>>& held)> grow;
    bool unprivileged;
};

// `count` files named f0... in the directory path below where, owned by
// the unprivileged user when asked.
void files_in(std::vector<node>& tree, const std::string& path, unsigned count, bool unprivileged)
{
    node d = directory(path);
    if (unprivileged)
        d.owned_by_nobody();
    tree.push_back(d);
    for (unsigned f = 0; f < count; ++f) {
        node n = file(path + "/" + numbered('f', f), f % 7);
        if (unprivileged)
            n.owned_by_nobody();
        tree.push_back(n);
    }
}

bool make_immutable(
    const scratch& where, const std::string& path, std::vector<std::unique_ptr<immutable_file>>& held)
{
    held.push_back(std::make_unique<immutable_file>(where.path() + "/" + path));
    return held.back()->set;
}

const std::vector<failing_tree>& failing_trees()
{
    static const std::vector<failing_tree> all = {
        { "immutable_files_in_two_sibling_folders",
            [](const scratch& where, std::vector<std::unique_ptr<immutable_file>>& held) {
                std::vector<node> tree;
                files_in(tree, "TREE/P/x", 900, false);
                tree.push_back(file("TREE/P/x/imm1", 1));
                files_in(tree, "TREE/P/y", 3, false);
                tree.push_back(file("TREE/P/y/imm2", 1));
                files_in(tree, "TREE/Q", 200, false);
                build(where, tree);
                return make_immutable(where, "TREE/P/x/imm1", held)
                    && make_immutable(where, "TREE/P/y/imm2", held);
            },
            false },
        { "immutable_files_in_six_subtrees",
            [](const scratch& where, std::vector<std::unique_ptr<immutable_file>>& held) {
                std::vector<node> tree;
                for (unsigned a = 0; a < 6; ++a)
                    for (unsigned b = 0; b < 3; ++b)
                        files_in(
                            tree, "TREE/" + numbered('a', a) + "/" + numbered('b', b), 40 + 160 * b, false);
                build(where, tree);
                bool made = true;
                for (unsigned a = 0; a < 6; ++a)
                    made = made && make_immutable(where, "TREE/" + numbered('a', a) + "/b2/f7", held)
                        && make_immutable(where, "TREE/" + numbered('a', a) + "/b0/f30", held);
                return made;
            },
            false },
        { "folders_the_run_may_not_write_in_four_subtrees",
            [](const scratch& where, std::vector<std::unique_ptr<immutable_file>>&) {
                std::vector<node> tree;
                files_in(tree, "TREE", 0, true);
                for (unsigned a = 0; a < 4; ++a) {
                    std::string top = "TREE/" + numbered('a', a);
                    files_in(tree, top, 0, true);
                    files_in(tree, top + "/open", 300, true);
                    files_in(tree, top + "/shut", 20, true);
                    tree.back().with_mode(0444); // a file of the closed folder, read-only too
                    for (node& n : tree)
                        if (n.path == top + "/shut")
                            n.with_mode(0555);
                    files_in(tree, top + "/zopen", 50, true);
                }
                build(where, tree);
                return true;
            },
            true },
    };
    return all;
}

outcome run_failing(const failing_tree& t, unsigned threads, bool* made)
{
    scratch where;
    std::vector<std::unique_ptr<immutable_file>> held;
    *made = t.grow(where, held);
    run_options options;
    options.nobody = t.unprivileged;
    options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
    outcome o { run_prunall(where, { "TREE" }, yes_to(200), options), {} };
    o.left = listing(where.path());
    held.clear();
    return o;
}

class failures_in_several_subtrees : public testing::TestWithParam<size_t> { };

TEST_P(failures_in_several_subtrees, name_the_entry_one_thread_names)
{
    const failing_tree& t = failing_trees()[GetParam()];
    if (t.unprivileged && !running_as_root())
        GTEST_SKIP() << "needs root to give the tree to another user";
    bool made = false;
    outcome one = run_failing(t, 1, &made);
    if (!made)
        GTEST_SKIP() << "cannot make immutable files here";
    ASSERT_FALSE(one.r.killed) << t.name << ", one thread: did not end";
    ASSERT_EQ(one.r.status, STATUS_NOT_DELETED) << t.name << ": " << one.r.out << one.r.err;
    for (int round = 0; round < 3; ++round) {
        for (unsigned threads : { 2u, 4u, 15u }) {
            std::string run = std::string(t.name) + ", " + std::to_string(threads) + " threads, round "
                + std::to_string(round);
            outcome many = run_failing(t, threads, &made);
            ASSERT_FALSE(many.r.killed) << run << ": did not end";
            EXPECT_EQ(many.r.out, one.r.out) << run;
            EXPECT_EQ(many.r.err, one.r.err) << run;
            EXPECT_EQ(many.r.status, one.r.status) << run;
            for (const std::string& entry : many.left)
                EXPECT_TRUE(std::find(one.left.begin(), one.left.end(), entry) != one.left.end())
                    << run << ": " << entry << " is left, one thread deletes it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(linux, failures_in_several_subtrees,
    testing::Range(size_t(0), failing_trees().size()),
    [](const testing::TestParamInfo<size_t>& info) { return std::string(failing_trees()[info.param].name); });

// --- Files made read-only at the question ----------------------------------
//
// The count finds the tree free of problems, so the threads are handed it as
// the walk enters it; while the program waits at its question, a file in it
// becomes read-only. The threads then leave that file to the walk, which
// asks about it, and the walk must go on after it as one thread does, or,
// after a no, leave what one thread leaves: nothing the sequential walk
// would reach after that file may be gone, though the threads reach it in
// parallel. The same questions in the same order, the same transcript and
// status, and the same entries left.

struct asked_outcome {
    std::string out;
    std::string err;
    int status;
    entries left;
};

// A tree below TREE, and the answers to its read-only questions; grow gives
// the file, relative to the scratch folder, made read-only at the question.
struct made_read_only_shape {
    const char* name;
    std::function<std::string(const scratch&)> grow;
    std::vector<std::string> answers;
    int descriptor_limit = 0; // as the run's hard and soft limit; 0: as inherited
};

// The name that `listed` lists after the other of first and second.
std::string listed_later(
    const std::vector<std::string>& listed, const std::string& first, const std::string& second)
{
    auto at = [&](const std::string& name) { return std::find(listed.begin(), listed.end(), name); };
    return at(first) < at(second) ? second : first;
}

// Two folders of 30 files; the one listed second holds two read-only files,
// the one listed later with the same name as the file of the first folder
// made read-only: they must be asked about in their listing's order.
std::string grow_two_folders(const scratch& where)
{
    std::vector<node> tree;
    for (const char* folder : { "TREE/S1", "TREE/S2" })
        for (unsigned f = 0; f < 30; ++f)
            tree.push_back(file(std::string(folder) + "/" + numbered('f', f), f % 5));
    build(where, tree);
    std::string second = "TREE/" + listed_later(host_order(where.path() + "/TREE"), "S1", "S2");
    std::string first = second == "TREE/S1" ? "TREE/S2" : "TREE/S1";
    build(where, { file(second + "/p", 3).with_mode(0444), file(second + "/q", 4).with_mode(0444) });
    std::string later = listed_later(host_order(where.path() + "/" + second), "p", "q");
    build(where, { file(first + "/" + later, 2) });
    return first + "/" + later;
}

// One folder of 3,000 files, read in several parts: the 1,500th listed.
std::string grow_one_long_listing(const scratch& where)
{
    build_chain(where, "TREE", 1, [](int directory, unsigned depth) {
        if (depth == 1)
            for (unsigned f = 0; f < 3000; ++f)
                file_at(directory, numbered('f', f), f % 3);
    });
    return "TREE/d/" + host_order(where.path() + "/TREE/d").at(1499);
}

// 40 folders of 60 files and 20 empty folders: the file listed last in the
// folder listed first, so that the threads empty the folders after it while
// one of them looks at that folder's files.
std::string grow_folders_after_it(const scratch& where)
{
    build_chain(where, "TREE", 0, [](int tree, unsigned) {
        for (unsigned f = 0; f < 40; ++f) {
            int folder = make_below(tree, numbered('F', f));
            for (unsigned e = 0; e < 60; ++e)
                file_at(folder, numbered('e', e), e % 4);
            close(folder);
        }
        for (unsigned f = 0; f < 20; ++f)
            close(make_below(tree, numbered('E', f)));
    });
    std::string first;
    for (const std::string& name : host_order(where.path() + "/TREE"))
        if (name[0] == 'F') {
            first = "TREE/" + name;
            break;
        }
    return first + "/" + host_order(where.path() + "/" + first).back();
}

// Files named f and 12 digits: 40 bytes each in a listing, as "." and ".."
// and "d" take 24.
std::string twelve_digits(unsigned number)
{
    std::string digits = std::to_string(number);
    return "f" + std::string(12 - digits.size(), '0') + digits;
}

// A chain of 40 folders, the file at its bottom made read-only. The 11th
// folder (a level with a small buffer) holds 46 files listed after the way
// down: the threads stop at the bottom, and the walk, given "d" first on
// its way there, finds 1,912 bytes of that listing left. When it runs out
// of descriptors on the way down it parks that level, whose buffer then
// starts after the name given first: the rest must be read into what is
// left of the buffer (less than it needs, so it is read into memory of its
// own), not past the buffer's end into the level below it.
std::string grow_full_listing_on_the_way_down(const scratch& where)
{
    const unsigned levels = 40;
    const unsigned full = 10;
    build_chain(where, "TREE", levels, [](int directory, unsigned depth) {
        if (depth == levels)
            file_at(directory, "bottom", 1);
    });
    std::string level = where.path() + "/" + chain_path("TREE", full);
    auto after_the_way_down = [&] {
        std::vector<std::string> names = host_order(level);
        return static_cast<unsigned>(names.end() - std::find(names.begin(), names.end(), "d") - 1);
    };
    int fd = open(level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Wherever the host lists a new file: one listed before the way down
    // would be deleted by the threads, so it goes again.
    for (unsigned n = 0; after_the_way_down() < 46; ++n) {
        if (n == 5000)
            throw std::runtime_error("the host lists no new file after d");
        file_at(fd, twelve_digits(n), 1);
        std::vector<std::string> names = host_order(level);
        if (std::find(names.begin(), names.end(), twelve_digits(n))
            < std::find(names.begin(), names.end(), "d"))
            unlinkat(fd, twelve_digits(n).c_str(), 0);
    }
    close(fd);
    return chain_path("TREE", levels) + "/bottom";
}

const std::vector<made_read_only_shape>& made_read_only_shapes()
{
    // A no ends the walk.
    static const std::vector<made_read_only_shape> all = {
        { "two_folders", grow_two_folders, { "yyy", "yyn", "yn" } },
        { "one_long_listing", grow_one_long_listing, { "n", "y" } },
        { "folders_after_it", grow_folders_after_it, { "n", "y" } },
        { "full_listing_on_the_way_down", grow_full_listing_on_the_way_down, { "n", "y" }, 12 },
    };
    return all;
}

asked_outcome run_made_read_only(
    const made_read_only_shape& shape, unsigned threads, const std::string& answers)
{
    scratch where;
    std::string later = where.path() + "/" + shape.grow(where);
    run_options options;
    options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
    options.descriptor_limit = shape.descriptor_limit;
    // Beside the tree, not in it: what is left is compared.
    scratch beside;
    options.output_file = beside.path() + "/out";
    options.error_file = beside.path() + "/err";
    asked_outcome o {};
    {
        terminal_run run(where, { "TREE" }, options);
        // The question waits for its key.
        EXPECT_TRUE(run.wait_for_key_mode(true));
        EXPECT_EQ(chmod(later.c_str(), 0444), 0);
        run.type("y");
        // The read-only questions take a line.
        EXPECT_TRUE(run.wait_for_key_mode(false));
        for (size_t k = 0; k < answers.size(); ++k) {
            EXPECT_TRUE(wait_for_questions(options.output_file, k + 1))
                << "question " << k + 1 << ": " << file_text(options.output_file);
            run.type(std::string(1, answers[k]) + "\r");
        }
        o.status = run.finish().status;
    }
    o.out = file_text(options.output_file);
    o.err = file_text(options.error_file);
    o.left = listing(where.path());
    return o;
}

class made_read_only_at_the_question : public testing::TestWithParam<size_t> { };

TEST_P(made_read_only_at_the_question, the_threads_ask_and_go_on_or_leave_as_one_thread)
{
    const made_read_only_shape& shape = made_read_only_shapes()[GetParam()];
    for (const std::string& answers : shape.answers) {
        asked_outcome one = run_made_read_only(shape, 1, answers);
        for (unsigned threads : { 2u, 8u, 15u }) {
            std::string run = answers + ", " + std::to_string(threads) + " threads";
            asked_outcome many = run_made_read_only(shape, threads, answers);
            EXPECT_EQ(many.out, one.out) << run;
            EXPECT_EQ(many.err, one.err) << run;
            EXPECT_EQ(many.status, one.status) << run;
            EXPECT_EQ(many.left, one.left)
                << run << ": " << one.left.size() << " entries left by one thread, " << many.left.size()
                << " by the threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(linux, made_read_only_at_the_question,
    testing::Range(size_t { 0 }, made_read_only_shapes().size()),
    [](const testing::TestParamInfo<size_t>& info) {
        return std::string(made_read_only_shapes()[info.param].name);
    });

// A read-only file four levels down, in the first of many folders of
// TREE/a/b: a no at its question leaves it and all that the walk meets after
// it, the later folders whole, with eight threads as with one. The count
// marks each directory that holds the file, down from the target, so that
// none of them is emptied by the threads whole (whose other threads would be
// deleting the later folders while one of them meets the file).
entries left_after_a_deep_no(unsigned threads)
{
    scratch where;
    std::vector<node> tree;
    for (unsigned d = 0; d < 24; ++d)
        for (unsigned f = 0; f < 40; ++f)
            tree.push_back(file("TREE/a/b/" + numbered('d', d) + "/" + numbered('f', f), 1));
    build(where, tree);
    std::string first = "TREE/a/b/" + host_order(where.path() + "/TREE/a/b").front();
    std::string read_only = where.path() + "/" + first + "/" + host_order(where.path() + "/" + first).back();
    EXPECT_EQ(chmod(read_only.c_str(), 0444), 0);
    run_options options;
    options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
    result r = run_prunall(where, { "TREE" }, "yn\n", options);
    EXPECT_EQ(r.status, STATUS_NOT_DELETED) << threads << " threads";
    return listing(where.path());
}

TEST(read_only_file_deep_down, answered_no_leaves_what_one_thread_leaves)
{
    entries one = left_after_a_deep_no(1);
    EXPECT_EQ(left_after_a_deep_no(8), one);
}

} // namespace
} // namespace host_test
