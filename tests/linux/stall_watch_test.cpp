// The guard of the whole runs: a run that has stopped moving is killed,
// and one that is slower than the guard's patience, but moves, is not.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

// A few seconds of patience, so that the hang below is found soon.
constexpr int PATIENCE = 2;

const std::vector<node> FOLDERS = { file("tree/a/f", 1), file("tree/b/f", 1), file("tree/c/f", 1),
    file("tree/d/f", 1), file("tree/e/f", 1) };

// prunall stopped by a signal before it starts: nothing moves any more.
TEST(stall_watch, kills_a_run_that_has_stopped)
{
    scratch where;
    build(where, FOLDERS);
    run_options options;
    options.stall_seconds = PATIENCE;
    options.runner = { "sh", "-c", "kill -STOP $$; exec \"$0\" \"$@\"" };
    result r = run_prunall(where, { "tree" }, "y", options);
    EXPECT_TRUE(r.killed);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(listing(where.path()).size(), 11u);
}

// Every listing held back a quarter of a second: the run takes several
// times the patience, and ends as it would.
TEST(stall_watch, lets_a_slow_run_end)
{
    if (!strace_works())
        GTEST_SKIP() << "strace cannot trace here";
    scratch where;
    build(where, FOLDERS);
    run_options options;
    options.stall_seconds = PATIENCE;
    options.environment = { "PRUNALL_THREADS=1" };
    options.runner = strace_injecting("getdents64:delay_enter=250000", traced_threads::all);
    result r = run_prunall(where, { "tree" }, "y", options);
    EXPECT_FALSE(r.killed);
    EXPECT_EQ(r.out, on_linux(banner() + scanned(5, 6, 5) + deleted("tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

} // namespace
} // namespace host_test
