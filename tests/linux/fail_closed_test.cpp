// Whole runs of prunall in which strace makes system calls fail: a look at
// an entry, a read of a listing, an open, or openat2 altogether. A failure
// may stop the deletion, never widen it: no read-only file goes without its
// question, the working directory stays, a listing that could not be read is
// not taken for an empty one, and a mount inside the tree is not entered.
//
// Which call to fail is found by a first run on an identical tree, traced
// with the paths of its descriptors; the second run fails that call by its
// number. Both runs make the same calls in the same order: the trees differ
// only in the random name of their folder, which has the same length.
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

#define SKIP_WITHOUT_STRACE()                                                                                \
    if (!strace_works())                                                                                     \
    GTEST_SKIP() << "strace is missing or may not trace here"

// One run: a tree, the arguments for the scratch folder it is built in, the
// input.
struct setup {
    std::vector<node> tree;
    std::function<std::vector<std::string>(const scratch&)> args;
    std::string input;
    run_options options = {};
};

std::vector<std::string> relative(const std::string& argument)
{
    return { argument };
}

// The calls of the given system calls that a run of s makes, in order, as
// strace -y shows them.
std::vector<std::string> calls_of(const std::string& syscalls, const setup& s)
{
    scratch where;
    build(where, s.tree);
    scratch logs;
    std::string log = logs.path() + "/trace";
    run_options options = s.options;
    options.runner = { "strace", "-y", "-o", log, "-e", "trace=" + syscalls };
    // A call is found again by its number: only one thread makes the same
    // calls in the same order every time.
    options.environment.push_back("PRUNALL_THREADS=1");
    run_prunall(where, s.args(where), s.input, options);
    std::vector<std::string> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find('(') != std::string::npos && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0)
            calls.push_back(line);
    return calls;
}

bool is_call_of(const std::string& call, const std::string& syscall)
{
    return call.rfind(syscall + "(", 0) == 0;
}

// The number strace counts the call at of its system call (from 1), for the
// first call of syscall at or after position from of calls that contains
// text; 0 if there is none.
unsigned number_of(const std::vector<std::string>& calls, const std::string& syscall, const std::string& text,
    size_t from = 0)
{
    unsigned number = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!is_call_of(calls[i], syscall))
            continue;
        ++number;
        if (i >= from && calls[i].find(text) != std::string::npos)
            return number;
    }
    return 0;
}

unsigned count_of(const std::vector<std::string>& calls, const std::string& syscall)
{
    unsigned number = 0;
    for (const std::string& call : calls)
        number += is_call_of(call, syscall) ? 1 : 0;
    return number;
}

struct injected_run {
    result r;
    entries left;
};

// A run of s on a fresh tree with the calls of injection failed, as
// strace's inject= takes it ("getdents64:error=EIO:when=3").
injected_run run_failing(const setup& s, const std::string& injection)
{
    scratch where;
    build(where, s.tree);
    run_options options = s.options;
    options.runner = strace_injecting(injection, traced_threads::first);
    options.environment.push_back("PRUNALL_THREADS=1");
    injected_run run;
    run.r = run_prunall(where, s.args(where), s.input, options);
    run.left = listing(where.path());
    return run;
}

// --- Read-only files whose mode cannot be read ------------------------------

// Every look at the file fails, from the listing of the scan on: it is
// counted with no size, never asked about, and not deleted.
TEST(read_only_file_whose_mode_cannot_be_read, is_refused_with_its_error)
{
    SKIP_WITHOUT_STRACE();
    setup s { { file("tree/ro.txt", 10).with_mode(0444) }, [](const scratch&) { return relative("C:tree"); },
        "yy\n" };
    unsigned first_look = number_of(calls_of("newfstatat", s), "newfstatat", "\"ro.txt\"");
    ASSERT_NE(first_look, 0u);
    injected_run run = run_failing(s, "newfstatat:error=EIO:when=" + std::to_string(first_look) + "+");
    EXPECT_EQ(run.r.out,
        on_linux(banner() + scanned(1, 1, 0) + answered_yes("C:tree") + file_not_deleted("C:tree/ro.txt")
            + not_complete("C:tree")));
    EXPECT_EQ(run.r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(run.left, (entries { "tree/", "tree/ro.txt (read-only)" }));
}

const std::vector<node> READ_ONLY_TREE = { file("tree/a.txt", 1), file("tree/ro.txt", 2).with_mode(0444),
    file("tree/sub/b.txt", 3), file("tree/sub/ro2.txt", 4).with_mode(0400) };

// Each look of a run fails in turn, alone and with every look after it:
// whatever the run does then, a read-only file is gone only after its
// question, and status 0 means the whole tree is gone.
TEST(read_only_files_with_failing_looks, go_only_after_their_question)
{
    SKIP_WITHOUT_STRACE();
    setup s { READ_ONLY_TREE, [](const scratch&) { return relative("C:tree"); }, "yy\ny\n" };
    unsigned looks = count_of(calls_of("newfstatat", s), "newfstatat");
    ASSERT_GT(looks, 0u);
    for (unsigned i = 1; i <= looks; ++i) {
        for (const char* onward : { "", "+" }) {
            std::string injection = "newfstatat:error=EIO:when=" + std::to_string(i) + onward;
            SCOPED_TRACE(injection);
            injected_run run = run_failing(s, injection);
            auto left = [&](const std::string& entry) {
                for (const std::string& e : run.left)
                    if (e.rfind(entry, 0) == 0)
                        return true;
                return false;
            };
            if (!left("tree/ro.txt")) {
                EXPECT_NE(run.r.out.find(read_only_file("C:tree/ro.txt")), std::string::npos);
            }
            if (!left("tree/sub/ro2.txt")) {
                EXPECT_NE(run.r.out.find(read_only_file("C:tree/sub/ro2.txt")), std::string::npos);
            }
            if (run.r.status == STATUS_DELETED) {
                EXPECT_EQ(run.left, entries {});
            }
        }
    }
}

// --- The working directory -------------------------------------------------

// prunall runs inside the tree it is asked to delete, so that the shell
// would be left in a removed directory. Each look of a run fails in turn,
// alone and with every look after it: the tree's directory always stays, and
// the run never reports success.
struct tree_case {
    const char* name;
    std::vector<node> tree;
};

void PrintTo(const tree_case& c, std::ostream* out)
{
    *out << c.name;
}

class working_directory_with_failing_looks : public testing::TestWithParam<tree_case> { };

TEST_P(working_directory_with_failing_looks, is_never_removed)
{
    SKIP_WITHOUT_STRACE();
    setup s { GetParam().tree, [](const scratch& where) { return relative(where.dos_slashes() + "/tree"); },
        "y" };
    s.options.cwd = "tree";
    unsigned looks = count_of(calls_of("newfstatat", s), "newfstatat");
    ASSERT_GT(looks, 0u);
    for (unsigned i = 1; i <= looks + 1; ++i) {
        for (const char* onward : { "", "+" }) {
            std::string injection = "newfstatat:error=EIO:when=" + std::to_string(i) + onward;
            SCOPED_TRACE(injection);
            injected_run run = run_failing(s, injection);
            EXPECT_NE(run.r.status, STATUS_DELETED);
            ASSERT_FALSE(run.left.empty());
            EXPECT_EQ(run.left.front(), "tree/");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(linux, working_directory_with_failing_looks,
    testing::Values(tree_case { "files", { file("tree/a.txt", 1) } },
        tree_case { "files_and_a_subdirectory", { file("tree/a.txt", 1), file("tree/sub/b.txt", 2) } }),
    [](const auto& info) { return info.param.name; });

// --- Listings that cannot be read ------------------------------------------

const std::vector<node> LISTED_TREE
    = { file("tree/a.txt", 1), file("tree/sub/b.txt", 2), directory("tree/v") };
const entries LISTED_TREE_LEFT = { "tree/", "tree/a.txt", "tree/sub/", "tree/sub/b.txt", "tree/v/" };

struct unreadable_target_case {
    const char* name;
    const char* syscall;
    const char* call; // text in the traced call to fail
    bool onward; // every later call of the system call fails too
};

void PrintTo(const unreadable_target_case& c, std::ostream* out)
{
    *out << c.name;
}

// The target's own listing cannot be read, or the target cannot be opened,
// while the scan counts it. The run ends without a question and without
// "nothing found": it could not count what it would delete.
const unreadable_target_case UNREADABLE_TARGETS[] = {
    { "first_read_of_the_listing_fails", "getdents64", "/tree>", false },
    { "every_read_of_the_listing_fails", "getdents64", "/tree>", true },
    { "open_for_the_listing_fails", "openat", "/tree>, \".\"", false },
    { "every_open_for_the_listing_fails", "openat", "/tree>, \".\"", true },
};

class unreadable_target : public testing::TestWithParam<unreadable_target_case> { };

TEST_P(unreadable_target, is_neither_empty_nor_deleted)
{
    SKIP_WITHOUT_STRACE();
    const unreadable_target_case& c = GetParam();
    setup s { LISTED_TREE, [](const scratch&) { return relative("C:tree"); }, "y" };
    unsigned number = number_of(calls_of(c.syscall, s), c.syscall, c.call);
    ASSERT_NE(number, 0u);
    injected_run run = run_failing(
        s, std::string(c.syscall) + ":error=EIO:when=" + std::to_string(number) + (c.onward ? "+" : ""));
    EXPECT_EQ(run.r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(run.r.out.find(nothing_found()), std::string::npos);
    EXPECT_EQ(count_rows(run.r.out, shape_of(deleting)), 0u);
    EXPECT_EQ(run.left, LISTED_TREE_LEFT);
}

INSTANTIATE_TEST_SUITE_P(linux, unreadable_target, testing::ValuesIn(UNREADABLE_TARGETS),
    [](const auto& info) { return info.param.name; });

// A subdirectory's listing fails at its first read in the delete walk: the
// walk stops there, at the failure, before it tries to remove a directory
// that it never saw empty.
TEST(subdirectory_listing_that_fails_in_the_delete_walk, stops_the_walk)
{
    SKIP_WITHOUT_STRACE();
    setup s { { file("tree/sub/b.txt", 2) }, [](const scratch&) { return relative("C:tree"); }, "y" };
    std::vector<std::string> calls = calls_of("getdents64,read", s);
    // The walk's reads come after the answer is read from standard input.
    size_t answer = 0;
    while (answer < calls.size() && calls[answer].rfind("read(0", 0) != 0)
        ++answer;
    ASSERT_LT(answer, calls.size());
    unsigned number = number_of(calls, "getdents64", "/tree/sub>", answer);
    ASSERT_NE(number, 0u);
    injected_run run = run_failing(s, "getdents64:error=EIO:when=" + std::to_string(number));
    EXPECT_EQ(
        run.r.out, on_linux(banner() + scanned(1, 2, 2) + answered_yes("C:tree") + not_complete("C:tree")));
    EXPECT_EQ(run.r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(run.left, (entries { "tree/", "tree/sub/", "tree/sub/b.txt" }));
}

// --- Mounts inside the tree, with openat2 and without -----------------------

struct mount_case {
    const char* name;
    bool bind; // a bind mount of a folder outside, else a tmpfs
    const char* openat2_error; // nullptr: openat2 as the kernel has it
};

void PrintTo(const mount_case& c, std::ostream* out)
{
    *out << c.name;
}

// ENOSYS is what a kernel without openat2 answers; EPERM what some seccomp
// filters answer for a call they do not know.
const mount_case MOUNTS[] = {
    { "bind_mount", true, nullptr },
    { "bind_mount_without_openat2", true, "ENOSYS" },
    { "bind_mount_with_openat2_filtered", true, "EPERM" },
    { "tmpfs", false, nullptr },
    { "tmpfs_without_openat2", false, "ENOSYS" },
    { "tmpfs_with_openat2_filtered", false, "EPERM" },
};

class mount_in_the_tree : public testing::TestWithParam<mount_case> { };

// The mount is counted as a directory, not entered, and its removal fails:
// nothing on it is deleted.
TEST_P(mount_in_the_tree, is_not_entered)
{
    const mount_case& c = GetParam();
    if (!running_as_root())
        GTEST_SKIP() << "needs root to mount";
    if (c.openat2_error != nullptr && !strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
    scratch where;
    build(where, { file("outside/INNER.TXT", 5), directory("tree/mnt") });
    std::string at = where.path() + "/tree/mnt";
    mounted m(c.bind ? where.path() + "/outside" : "prunall-test", at, c.bind ? nullptr : "tmpfs",
        c.bind ? MS_BIND : 0);
    if (!m.done())
        GTEST_SKIP() << "cannot mount here";
    if (!c.bind)
        build(where, { file("tree/mnt/INNER.TXT", 5) });
    run_options options;
    if (c.openat2_error != nullptr)
        options.runner
            = strace_injecting(std::string("openat2:error=") + c.openat2_error, traced_threads::first);
    result r = run_prunall(where, { "C:tree" }, "y", options);
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(0, 2, 0) + answered_yes("C:tree") + directory_not_deleted("C:tree/mnt")
            + not_complete("C:tree")));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(listing(where.path()),
        (entries { "outside/", "outside/INNER.TXT", "tree/", "tree/mnt/", "tree/mnt/INNER.TXT" }));
}

INSTANTIATE_TEST_SUITE_P(
    linux, mount_in_the_tree, testing::ValuesIn(MOUNTS), [](const auto& info) { return info.param.name; });

// --- Memory that runs out -----------------------------------------------------

// With the threads at work, every mmap of a thread from its Nth on fails
// (strace counts the calls of each thread apart). The count reserves the
// memory it needs before it starts, and one thread counts when it cannot
// have it; a worker that gets no stack is not started. So whichever call
// fails, a run that gets past the loading of the program gives the clean
// run's transcript and status and deletes the tree; and a run that ends for
// want of memory has deleted nothing. The sanitizers' runtimes map memory of
// their own and fail first, so they are left out.
TEST(memory_that_runs_out, never_reads_as_success)
{
    SKIP_WITHOUT_STRACE();
#if defined(PRUNALL_SANITIZED)
    GTEST_SKIP() << "the sanitizer's runtime needs the mappings first";
#endif
    std::vector<node> tree;
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 20; ++f)
            tree.push_back(file("tree/d" + std::to_string(d) + "/f" + std::to_string(f), 3));
    const entries whole = [&] {
        scratch where;
        build(where, tree);
        return listing(where.path());
    }();
    const std::string clean = on_linux(banner() + scanned(80, 5, 240) + deleted("C:tree"));
    unsigned started = 0;
    for (unsigned n = 1; n <= 60; ++n) {
        std::string injection = "mmap:error=ENOMEM:when=" + std::to_string(n) + "+";
        SCOPED_TRACE(injection);
        scratch where;
        build(where, tree);
        run_options options;
        options.runner = strace_injecting(injection, traced_threads::all);
        options.environment.push_back("PRUNALL_THREADS=8");
        result r = run_prunall(where, { "C:tree" }, "y", options);
        entries left = listing(where.path());
        if (r.err.find("prunall: out of memory") != std::string::npos) {
            EXPECT_EQ(r.status, STATUS_NOT_DELETED);
            EXPECT_EQ(left, whole);
        } else if (!r.out.empty()) {
            ++started;
            EXPECT_EQ(r.out, clean);
            EXPECT_EQ(r.status, STATUS_DELETED);
            EXPECT_EQ(left, entries {});
        }
    }
    EXPECT_GT(started, 0u) << "no run got past the loading of the program";
}

// --- A standard descriptor left closed ----------------------------------------

// Started with standard input closed, prunall opens /dev/null in its place.
// When that open fails too, the run ends before anything is looked at, with
// the status of a run that deleted nothing.
TEST(closed_standard_input_that_cannot_be_filled, ends_the_run_as_not_deleted)
{
    SKIP_WITHOUT_STRACE();
    const std::vector<node> tree = { file("tree/a.txt", 1) };
    scratch logs;
    std::string log = logs.path() + "/trace";
    // The shell closes standard input and becomes prunall, under strace.
    auto traced = [&](const std::vector<std::string>& strace_options) {
        std::vector<std::string> runner = { "strace" };
        runner.insert(runner.end(), strace_options.begin(), strace_options.end());
        runner.insert(runner.end(), { "sh", "-c", "exec \"$0\" \"$@\" 0<&-" });
        return runner;
    };
    unsigned number = 0;
    {
        scratch where;
        build(where, tree);
        run_options options;
        options.runner = traced({ "-o", log, "-e", "trace=openat" });
        run_prunall(where, { "C:tree" }, "n", options);
        std::ifstream in(log);
        unsigned seen = 0;
        for (std::string line; number == 0 && std::getline(in, line);) {
            if (!is_call_of(line, "openat"))
                continue;
            ++seen;
            if (line.find("\"/dev/null\"") != std::string::npos)
                number = seen;
        }
    }
    ASSERT_GT(number, 0u) << "prunall never opened /dev/null for its standard input";
    scratch where;
    build(where, tree);
    run_options options;
    options.runner
        = traced({ "-o", "/dev/null", "-e", "inject=openat:error=ENFILE:when=" + std::to_string(number) });
    result r = run_prunall(where, { "C:tree" }, "y", options);
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(where.path()), (entries { "tree/", "tree/a.txt" }));
}

} // namespace
} // namespace host_test
