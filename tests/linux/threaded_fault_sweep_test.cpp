// The host's fault sweep with the threads at work: every call of a system
// call that the file services and the parallel walks make fails in turn at
// each thread's Nth call (strace -f counts the calls of every thread apart),
// once and from that call on, with four threads, with and without a tight
// limit on descriptors. Whatever a run does then, it must keep what the
// sequential sweep keeps: it ends; status 0 means the whole tree is gone;
// nothing outside the tree changes; a read-only file goes only after its
// question; and a run that ends for want of memory has deleted nothing.
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

// Files at two depths, two of them read-only, folders the threads empty,
// and a link out of the tree.
const std::vector<node> TREE
    = { file("outside/keep", 4), file("tree/a.txt", 1), file("tree/ro.txt", 2).with_mode(0444),
          file("tree/sub/b.txt", 3), file("tree/sub/ro2.txt", 4).with_mode(0400),
          file("tree/sub/deep/c.txt", 5), file("tree/s2/d1/f", 6), file("tree/s2/d2/f", 7),
          file("tree/s2/d3/f", 8), file("tree/s2/d3/g", 9), link("tree/out", "../outside") };
const entries OUTSIDE = { "outside/", "outside/keep" };
// Yes to the question and to both read-only files.
const char ANSWERS[] = "yy\ny\n";
const char* const READ_ONLY[][2]
    = { { "tree/ro.txt", "C:tree/ro.txt" }, { "tree/sub/ro2.txt", "C:tree/sub/ro2.txt" } };

struct failing_call {
    const char* syscall;
    const char* error;
};

struct sweep_case {
    failing_call call;
    int descriptor_limit; // 0: as inherited
};

std::string name_of(const sweep_case& c)
{
    return std::string(c.call.syscall) + "_" + c.call.error + (c.descriptor_limit > 0 ? "_tight_limit" : "");
}

void PrintTo(const sweep_case& c, std::ostream* out)
{
    *out << name_of(c);
}

run_options options_for(const sweep_case& c, const std::vector<std::string>& strace)
{
    run_options options;
    options.descriptor_limit = c.descriptor_limit;
    options.environment = { "PRUNALL_THREADS=4" };
    options.runner = { "strace", "-f" };
    options.runner.insert(options.runner.end(), strace.begin(), strace.end());
    return options;
}

// How many calls of the system call the busiest thread of a clean run makes.
unsigned busiest_thread_calls(const sweep_case& c)
{
    scratch where;
    build(where, TREE);
    scratch logs;
    std::string log = logs.path() + "/trace";
    run_prunall(where, { "C:tree" }, ANSWERS,
        options_for(c, { "-o", log, "-e", std::string("trace=") + c.call.syscall }));
    std::map<std::string, unsigned> per_thread;
    std::ifstream in(log);
    unsigned most = 0;
    for (std::string line; std::getline(in, line);) {
        size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        std::string call = line.substr(space + 1);
        while (!call.empty() && call[0] == ' ')
            call.erase(0, 1);
        // A call that another thread's interrupted: counted once, where it began.
        if (call.rfind(c.call.syscall + std::string("("), 0) != 0)
            continue;
        unsigned& count = per_thread[line.substr(0, space)];
        if (++count > most)
            most = count;
    }
    return most;
}

// Every call up to the tenth, then fewer as they grow, and the last.
std::vector<unsigned> calls_to_fail(unsigned most)
{
    std::vector<unsigned> numbers;
    for (unsigned n = 1; n <= most; n += n < 10 ? 1 : n < 40 ? 3 : 10)
        numbers.push_back(n);
    if (numbers.empty() || numbers.back() != most)
        numbers.push_back(most);
    return numbers;
}

bool holds(const entries& left, const std::string& entry)
{
    for (const std::string& e : left)
        if (e.rfind(entry, 0) == 0)
            return true;
    return false;
}

class threaded_fault_sweep : public testing::TestWithParam<sweep_case> { };

TEST_P(threaded_fault_sweep, keeps_what_the_sequential_sweep_keeps)
{
    const sweep_case& c = GetParam();
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
#if defined(PRUNALL_SANITIZED)
    if (std::string(c.call.syscall) == "mmap")
        GTEST_SKIP() << "the sanitizer's runtime needs the mappings first";
#endif
    const entries whole = [] {
        scratch where;
        build(where, TREE);
        return listing(where.path());
    }();
    unsigned most = busiest_thread_calls(c);
    ASSERT_GT(most, 0u) << "no call of " << c.call.syscall;
    for (unsigned n : calls_to_fail(most)) {
        for (const char* onward : { "", "+" }) {
            std::string injection = std::string(c.call.syscall) + ":error=" + c.call.error
                + ":when=" + std::to_string(n) + onward;
            SCOPED_TRACE(name_of(c) + ", " + injection);
            scratch where;
            build(where, TREE);
            result r = run_prunall(where, { "C:tree" }, ANSWERS,
                options_for(c,
                    { "-o", "/dev/null", "-e", std::string("trace=") + c.call.syscall, "-e",
                        "inject=" + injection }));
            entries left = listing(where.path());
            ASSERT_FALSE(r.killed) << "did not end";
            // What lies outside the tree (and the link's target) is untouched.
            entries outside;
            for (const std::string& e : left)
                if (e.rfind("outside/", 0) == 0)
                    outside.push_back(e);
            EXPECT_EQ(outside, OUTSIDE);
            if (r.status == STATUS_DELETED) {
                EXPECT_EQ(left, OUTSIDE);
            }
            for (const auto& read_only : READ_ONLY) {
                if (!holds(left, read_only[0])) {
                    EXPECT_NE(r.out.find(read_only_file(read_only[1])), std::string::npos) << read_only[0];
                }
            }
            if (r.err.find("prunall: out of memory") != std::string::npos) {
                EXPECT_EQ(r.status, STATUS_NOT_DELETED);
                EXPECT_EQ(left, whole);
            }
        }
    }
}

// Descriptors that run out for good while listings are read in parts: every
// openat2 of every thread fails with EMFILE from its Nth on, in a tree of
// folders too long for one read (their listings wait, half read, for a
// thread to go on) and a few small ones. Once nobody can give a descriptor
// back, the walks must hand on or fail the directory with that reason,
// never go round looking for one.
TEST(descriptors_that_run_out_for_good, end_the_run_with_listings_read_in_parts)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
    std::vector<node> tree = { file("outside/keep", 4) };
    for (unsigned d = 0; d < 6; ++d) {
        for (unsigned f = 0; f < 1500; ++f)
            tree.push_back(file("tree/long" + std::to_string(d) + "/f" + std::to_string(f), f % 3));
        tree.push_back(file("tree/small" + std::to_string(d) + "/deeper/f", d));
    }
    for (unsigned n = 2; n <= 8; ++n) {
        std::string injection = "openat2:error=EMFILE:when=" + std::to_string(n) + "+";
        SCOPED_TRACE(injection);
        scratch where;
        build(where, tree);
        run_options options;
        options.environment = { "PRUNALL_THREADS=4" };
        options.runner = strace_injecting(injection, traced_threads::all);
        result r = run_prunall(where, { "C:tree" }, "y", options);
        ASSERT_FALSE(r.killed) << "did not end";
        entries left = listing(where.path());
        EXPECT_EQ(left.front(), "outside/");
        if (r.status == STATUS_DELETED) {
            EXPECT_EQ(left, OUTSIDE);
        }
    }
}

std::vector<sweep_case> sweep_cases()
{
    const failing_call calls[]
        = { { "openat", "EIO" }, { "openat", "EMFILE" }, { "openat2", "EIO" }, { "openat2", "EMFILE" },
              { "getdents64", "EIO" }, { "newfstatat", "EIO" }, { "statx", "EIO" }, { "unlinkat", "EIO" },
              { "close", "EIO" }, { "fcntl", "EMFILE" }, { "mmap", "ENOMEM" }, { "clone3", "EAGAIN" } };
    std::vector<sweep_case> cases;
    for (const failing_call& call : calls)
        for (int limit : { 0, 12 })
            cases.push_back({ call, limit });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(linux, threaded_fault_sweep, testing::ValuesIn(sweep_cases()),
    [](const testing::TestParamInfo<sweep_case>& info) { return name_of(info.param); });

} // namespace
} // namespace host_test
