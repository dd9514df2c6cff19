// The parallel walks of the Linux platform on real trees: the count gives
// the sequential walk's totals whatever the threads do, the deletion
// empties a tree or stops at the first entry the sequential walk must see,
// neither follows a link nor enters a mount, both live within their
// descriptors and memory, and no worker stands between a signal and the
// end of the process.
//
// Nothing here measures time: every wait is for a state (a pipe, a
// counter, a process's end).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "parallel_delete.h"
#include "parallel_scan.h"
#include "parallel_trees.h"
#include "worker_pool.h"

namespace parallel_test {
namespace {

// With 1 the pool gets no workers and the calling thread does the whole job; with 2 and 8 it has
// one and seven workers beside it. A test that deletes has to grow its tree anew for each count.
const unsigned THREAD_COUNTS[] = { 1, 2, 8 };

std::string numbered(const char* prefix, int number)
{
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

// A pool of threads - 1 workers: the calling thread is the last one.
struct pool_of {
    engine::worker_pool pool;
    explicit pool_of(unsigned threads) { pool.start(threads - 1); }
};

// A directory's place in the walk, from its path below the root ("a/b", or
// "" for the root), as the scan keeps its problems.
uint64_t place_of(const std::string& below)
{
    uint64_t place = engine::PLACE_OF_ROOT;
    size_t from = 0;
    while (from < below.size()) {
        size_t end = below.find('/', from);
        if (end == std::string::npos)
            end = below.size();
        place = engine::place_below(place, below.data() + from, static_cast<unsigned>(end - from));
        from = end + 1;
    }
    return place;
}

std::string below_root(const std::string& root, const std::string& path)
{
    return path.size() > root.size() ? path.substr(root.size() + 1) : std::string();
}

// The count of root with `threads` threads, its problem set (by inode) and the most
// descriptors it had open at once.
counted parallel_count(const std::string& root, unsigned threads, const engine::walk_limits& limits,
    const engine::scan_options& options = {}, std::set<uint64_t>* problems = nullptr,
    unsigned* peak_descriptors = nullptr)
{
    pool_of p(threads);
    engine::parallel_scan scan;
    int fd = open_directory(root);
    EXPECT_EQ(scan.start(p.pool, fd, limits, options), 0);
    close(fd);
    counted c = consume(scan, limits);
    if (problems != nullptr)
        for (const auto& [path, ino] : directories_below(root))
            if (scan.problems().holds(place_of(below_root(root, path))))
                problems->insert(ino);
    scan.finish();
    if (peak_descriptors != nullptr)
        *peak_descriptors = scan.peak_descriptors();
    return c;
}

bool delete_below(const std::string& root, unsigned threads, engine::delete_report* report,
    const engine::delete_options& options = {}, const engine::walk_limits* limits = nullptr,
    unsigned* peak_descriptors = nullptr)
{
    pool_of p(threads);
    engine::parallel_delete deletion;
    int fd = open_directory(root);
    bool done = deletion.run(p.pool, fd, limits != nullptr ? *limits : limits_for(root), report, options);
    close(fd);
    if (peak_descriptors != nullptr)
        *peak_descriptors = deletion.peak_descriptors();
    return done;
}

// delete_below with every unlink made by hook, given context (as
// delete_hooks::unlink), and the rest of options as they are.
bool delete_through(const std::string& root, unsigned threads, int (*hook)(void*, int, const char*, int),
    void* context, engine::delete_report* report, engine::delete_options options = {})
{
    engine::delete_hooks hooks;
    hooks.unlink = hook;
    hooks.context = context;
    options.hooks = &hooks;
    return delete_below(root, threads, report, options);
}

// The children print with fprintf, which needs a plain string, so the stream operator that serves
// the test messages is used to make one.
std::string to_text(const counted& c)
{
    std::ostringstream out;
    out << c;
    return out.str();
}

// Gives the paths below root, relative to it, a directory with a slash at its end: a folder with
// one subfolder gives "deeper/", "deeper/file", "file". Names are compared this way, not the
// contents of files.
std::vector<std::string> left_in(const std::string& root)
{
    return host_test::listing(root);
}

// --- Threads ---------------------------------------------------------------

TEST(worker_pool, thread_count_comes_from_the_affinity_mask_or_the_variable)
{
    unsetenv(engine::THREADS_VARIABLE);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(engine::engine_thread_count(), static_cast<unsigned>(CPU_COUNT(&set)));
    setenv(engine::THREADS_VARIABLE, "3", 1);
    EXPECT_EQ(engine::engine_thread_count(), 3u);
    setenv(engine::THREADS_VARIABLE, "1", 1);
    EXPECT_EQ(engine::engine_thread_count(), 1u);
    for (const char* ignored : { "0", "-2", "x", "", "4x" }) {
        setenv(engine::THREADS_VARIABLE, ignored, 1);
        EXPECT_EQ(engine::engine_thread_count(), static_cast<unsigned>(CPU_COUNT(&set))) << ignored;
    }
    unsetenv(engine::THREADS_VARIABLE);
}

// One slot for each call of record_mask since next was last set to 0. The index is not checked
// against the 16 slots, so a pool with more workers than that would write past the array; the test
// uses six.
struct mask_record {
    std::atomic<unsigned> next { 0 };
    sigset_t masks[16];
};

void record_mask(void* context)
{
    auto* record = static_cast<mask_record*>(context);
    unsigned index = record->next.fetch_add(1);
    // A null new set changes nothing and just reads the thread's mask. The index from fetch_add is
    // this call's own, so the threads write to different slots and need no lock; the test reads
    // them after wait has returned.
    pthread_sigmask(SIG_SETMASK, nullptr, &record->masks[index]);
}

TEST(worker_pool, every_worker_runs_the_work_with_every_signal_blocked)
{
    engine::worker_pool pool;
    ASSERT_EQ(pool.start(6), 6u);
    mask_record record;
    for (int round = 0; round < 3; ++round) {
        record.next = 0;
        pool.begin(record_mask, &record);
        pool.wait();
        ASSERT_EQ(record.next.load(), 6u);
        for (unsigned i = 0; i < 6; ++i)
            for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP })
                EXPECT_EQ(sigismember(&record.masks[i], signal), 1) << signal;
    }
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the caller's mask is its own again";
}

// The child's workers are stuck for good (in the work, or in a deletion's
// call); the signal must end the process all the same.
struct stuck {
    int ready; // written once the workers are in
    int never; // never written
};

// Tells the parent that a worker is in, then waits on a pipe nobody writes to. The child inherited
// the write end of that pipe and keeps it open, so the read cannot see an end of file either. The
// exit codes 3 and 4 would reach the parent as a normal exit, which fails the test, since it wants
// a death by signal.
void block_forever(void* context)
{
    auto* s = static_cast<stuck*>(context);
    char byte = 1;
    if (write(s->ready, &byte, 1) != 1)
        _exit(3);
    if (read(s->never, &byte, 1) >= 0)
        _exit(4);
}

// An unlink that does not come back and removes nothing, so the tree is still whole for the next
// child. The -1 is reached just if the blocking read itself fails.
int stuck_unlink(void* context, int, const char*, int)
{
    block_forever(context);
    return -1;
}

// Runs body in a child whose workers get stuck, then sends each of SIGINT,
// SIGTERM and SIGHUP to a child of its own once they are in: each must end
// it.
void expect_each_signal_ends(void (*body)(stuck*, void*), void* context)
{
    // A signal that works ends its child, so each of the three needs a fresh one, with fresh
    // pipes: a byte left over from an earlier child would pass for a worker being in.
    for (int signal : { SIGINT, SIGTERM, SIGHUP }) {
        int ready[2];
        int never[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(never), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            stuck s { ready[1], never[0] };
            body(&s, context);
            // Reached if body returns, which means that the wait for the stuck workers ended. The
            // parent then sees exit status 1 instead of a signal.
            _exit(1);
        }
        // The parent must give up its own write end: if the child dies before it writes, the read
        // below then sees the end of the pipe and returns 0. With this end open it would wait for
        // ever.
        close(ready[1]);
        char byte;
        int status = 0;
        bool in = read(ready[0], &byte, 1) == 1;
        EXPECT_TRUE(in) << "the child ended before its workers were in";
        // A child that never got its workers in is killed outright, so the waitpid below comes
        // back in that case too. The check after it still fails, as SIGKILL is none of the three
        // signals.
        kill(child, in ? signal : SIGKILL);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "signal " << signal << ", wait status " << status;
        close(ready[0]);
        close(never[0]);
        close(never[1]);
    }
}

TEST(signals, end_the_process_whatever_the_workers_do)
{
    expect_each_signal_ends(
        [](stuck* s, void*) {
            engine::worker_pool pool;
            if (pool.start(4) != 4)
                _exit(2);
            pool.begin(block_forever, s);
            pool.wait();
        },
        nullptr);
}

TEST(signals, end_a_deletion_in_progress)
{
    temp_folder tree;
    grow_levels(tree.path(), 4, 10);
    std::string root = tree.path();
    expect_each_signal_ends(
        [](stuck* s, void* path) {
            engine::delete_report report;
            delete_through(*static_cast<std::string*>(path), 8, stuck_unlink, s, &report);
        },
        &root);
    EXPECT_EQ(left_in(tree.path()).size(), 4u + 16 + 64 + 640) << "the hook deleted nothing";
}

// --- The count ----------------------------------------------------------------

struct scan_case {
    const char* name;
    // Fills root, which is there already and empty. outside is a folder beside it for links to
    // point to; both the count and the deletion are tested to leave it out.
    void (*grow)(const std::string& root, const std::string& outside);
};

const scan_case SCAN_CASES[] = {
    { "empty", [](const std::string&, const std::string&) {} },
    { "flat",
        [](const std::string& root, const std::string&) {
            // The sizes are 0, 7, 14 and so on up to 20,993, so they all differ: a file taken
            // twice, or one missed in place of another, changes the sum of the bytes even where
            // the number of files comes out right.
            for (int i = 0; i < 3000; ++i)
                make_file(root + "/f" + std::to_string(i), static_cast<uint64_t>(i) * 7);
        } },
    { "levels", [](const std::string& root, const std::string&) { grow_levels(root, 5, 20); } },
    { "wide",
        [](const std::string& root, const std::string&) {
            // Many directories with a single small file each, the sizes 0 to 1499: little work per
            // directory, much handing over between threads. make_file makes the directory on the
            // way.
            for (int i = 0; i < 1500; ++i)
                make_file(root + "/d" + std::to_string(i) + "/only", static_cast<uint64_t>(i));
        } },
    { "chain", [](const std::string& root, const std::string&) { grow_chain(root, 300); } },
    { "random 1",
        [](const std::string& root, const std::string& outside) {
            grow(root, { 1, 5, 4, 12, 0, outside });
        } },
    { "random 2",
        [](const std::string& root, const std::string& outside) {
            grow(root, { 2, 7, 3, 30, 10, outside });
        } },
    { "random 3",
        [](const std::string& root, const std::string& outside) {
            grow(root, { 3, 3, 12, 6, 2, outside });
        } },
};

TEST(parallel_scan, gives_the_sequential_totals_for_every_shape_and_thread_count)
{
    for (const scan_case& c : SCAN_CASES) {
        temp_folder place;
        std::string root = place / "root";
        make_directory(root);
        make_directory(place / "outside");
        make_file(place / "outside/kept", 5);
        c.grow(root, place / "outside");
        counted expected = sequential_scan(root);
        std::set<uint64_t> expected_problems;
        EXPECT_EQ(reference_scan(root, limits_for(root), &expected_problems), expected) << c.name;
        for (unsigned threads : THREAD_COUNTS) {
            for (unsigned long memory : { 8ul << 20, 4096ul, 1ul }) {
                engine::scan_options options;
                options.memory = memory;
                std::set<uint64_t> problems;
                EXPECT_EQ(parallel_count(root, threads, limits_for(root), options, &problems), expected)
                    << c.name << ", " << threads << " threads, memory " << memory;
                EXPECT_EQ(problems, expected_problems) << c.name << ", " << threads << " threads";
            }
        }
    }
}

TEST(parallel_scan, counts_the_same_again_and_again)
{
    temp_folder place;
    grow(place.path(), { 7, 6, 5, 20, 5, "" });
    counted expected = sequential_scan(place.path());
    // One tree, counted twenty times with eight threads, so that what differs from round to round
    // is how the threads meet. The first wrong round ends the test and tells its number.
    for (int round = 0; round < 20; ++round)
        ASSERT_EQ(parallel_count(place.path(), 8, limits_for(place.path())), expected) << round;
}

TEST(parallel_scan, stops_where_the_walk_stops_for_length_and_depth)
{
    temp_folder place;
    grow(place.path(), { 11, 8, 3, 5, 0, "" });
    grow_chain(place.path(), 60);
    engine::walk_limits limits = limits_for(place.path());
    for (unsigned extra : { 0u, 1u, 30u, 100u, 250u }) {
        for (unsigned depth : { 0u, 1u, 2u, 5u, 40u }) {
            engine::walk_limits l = limits;
            l.pattern_size = limits.pattern_length + extra;
            l.max_depth = depth;
            std::set<uint64_t> expected_problems;
            counted expected = reference_scan(place.path(), l, &expected_problems);
            for (unsigned threads : { 1u, 8u }) {
                std::set<uint64_t> problems;
                EXPECT_EQ(parallel_count(place.path(), threads, l, {}, &problems), expected)
                    << "pattern +" << extra << ", depth " << depth << ", " << threads << " threads";
                EXPECT_EQ(problems, expected_problems) << "pattern +" << extra << ", depth " << depth;
            }
        }
    }
}

TEST(parallel_scan, marks_every_directory_above_a_read_only_file)
{
    temp_folder place;
    grow_levels(place.path(), 3, 4);
    make_file(place / "a1/b2/c0/locked", 3, 0444);
    make_file(place / "a2/top-locked", 3, 0400);
    make_link(place / "a0/b0/link", "/nowhere"); // a link's mode is never read-only
    std::set<uint64_t> problems;
    parallel_count(place.path(), 8, limits_for(place.path()), {}, &problems);
    // Each read-only file marks the directory it lies in and those above it up to the root: c0, b2
    // and a1 for the first, a2 for the second, the root for both. Their siblings stay unmarked,
    // and so does a0, which holds just the link.
    std::set<uint64_t> expected { inode_of(place.path()), inode_of(place / "a1"), inode_of(place / "a1/b2"),
        inode_of(place / "a1/b2/c0"), inode_of(place / "a2") };
    EXPECT_EQ(problems, expected);
}

TEST(parallel_scan, a_problem_set_that_overflows_holds_everything)
{
    temp_folder place;
    for (int i = 0; i < 40; ++i)
        make_file(place / (numbered("d", i) + "/locked"), 1, 0444);
    pool_of p(4);
    engine::parallel_scan scan;
    engine::scan_options options;
    options.problems = 8;
    int fd = open_directory(place.path());
    ASSERT_EQ(scan.start(p.pool, fd, limits_for(place.path()), options), 0);
    close(fd);
    consume(scan, limits_for(place.path()));
    scan.finish();
    EXPECT_TRUE(scan.problems().overflowed());
    EXPECT_TRUE(scan.problems().holds(12345));
}

TEST(parallel_scan, counts_a_link_out_of_the_tree_as_a_file_and_never_follows_it)
{
    temp_folder place;
    make_directory(place / "root/inside");
    make_file(place / "outside/big", 100000);
    make_file(place / "outside/deeper/more", 100000);
    make_link(place / "root/inside/to-dir", place / "outside");
    make_link(place / "root/to-file", place / "outside/big");
    counted expected = sequential_scan(place / "root");
    // The two links count as files, each with the length of its target's path for its size, since
    // that is what lstat gives for a link. Had one been followed, the totals would show 100,000
    // bytes or more.
    EXPECT_EQ(expected.files, 2u);
    EXPECT_EQ(
        expected.bytes, static_cast<double>((place / "outside").size() + (place / "outside/big").size()));
    for (unsigned threads : THREAD_COUNTS)
        EXPECT_EQ(parallel_count(place / "root", threads, limits_for(place / "root")), expected);
}

TEST(parallel_scan, lives_within_a_small_descriptor_budget_on_a_deep_tree)
{
    temp_folder place;
    grow_chain(place.path(), 700);
    grow(place / "d/d/d", { 5, 6, 4, 4, 0, "" });
    counted expected = sequential_scan(place.path());
    engine::scan_options options;
    options.descriptors = 4;
    for (unsigned threads : THREAD_COUNTS) {
        unsigned peak = 0;
        EXPECT_EQ(parallel_count(place.path(), threads, limits_for(place.path()), options, nullptr, &peak),
            expected);
        EXPECT_LE(peak, 4u) << threads << " threads";
    }
}

// A directory of 60,000 subdirectories: held whole, their nodes would take
// some 15 MB. The count holds up to twice its budget, and one read's worth
// of nodes more for each thread (at most 32 KiB of listing, entries of 24
// bytes at least, nodes of 512 bytes at most with these short names).
constexpr unsigned WIDE = 60000;
// The division gives 1365 and drops a remainder, so one is added: 1366 nodes of 512 bytes, or
// 699,392 bytes for one read.
constexpr unsigned long ONE_READ = (32 * 1024 / 24 + 1) * 512;

void grow_wide(const std::string& root)
{
    make_directory(root);
    // One descriptor serves the 60,000 calls of mkdirat, so the path is not resolved for each of
    // them. A call that fails is noted and the loop goes on.
    int fd = open_directory(root);
    for (unsigned i = 0; i < WIDE; ++i)
        if (mkdirat(fd, std::to_string(i).c_str(), 0755) != 0)
            ADD_FAILURE() << "mkdir " << i;
    close(fd);
}

TEST(parallel_scan, keeps_its_summaries_within_the_budget_in_a_wide_directory)
{
    temp_folder place;
    grow_wide(place / "wide");
    counted expected = sequential_scan(place / "wide");
    ASSERT_EQ(expected.directories, WIDE);
    for (unsigned threads : THREAD_COUNTS) {
        pool_of p(threads);
        engine::parallel_scan scan;
        engine::scan_options options;
        options.memory = 64 * 1024;
        int fd = open_directory(place / "wide");
        ASSERT_EQ(scan.start(p.pool, fd, limits_for(place / "wide"), options), 0);
        close(fd);
        EXPECT_EQ(consume(scan, limits_for(place / "wide")), expected);
        scan.finish();
        EXPECT_LE(scan.memory_used(), 2 * options.memory + (threads + 1) * ONE_READ) << threads << " threads";
    }
}

TEST(parallel_delete, holds_a_bounded_number_of_directories_in_a_wide_one)
{
    for (unsigned threads : THREAD_COUNTS) {
        temp_folder place;
        grow_wide(place / "wide");
        engine::delete_report report;
        pool_of p(threads);
        engine::parallel_delete deletion;
        int fd = open_directory(place / "wide");
        EXPECT_TRUE(deletion.run(p.pool, fd, limits_for(place / "wide"), &report)) << report.path;
        close(fd);
        EXPECT_TRUE(left_in(place / "wide").empty());
        // The pending ones before the listing waits, and one read more for
        // every thread.
        EXPECT_LE(deletion.peak_directories(), 8192u + (threads + 1) * (32 * 1024 / 24 + 1)) << threads;
    }
}

// Runs body in a child process and gives its exit status: for cases that
// change the process's limits, user or mounts.
template <typename Body> int in_child(Body body)
{
    // fork copies what is still in the stdio buffers. If the child then flushed, as a failed check
    // in it would, the same text would come out twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives more than 128, for example 137 for SIGKILL, so a crash is
    // taken neither for success nor for the 77 that some tests read as "skip".
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Lowers the soft and the hard limit of the whole process, so it belongs inside in_child. The
// limit bounds the descriptor numbers: with 12 a new one must be below 12, and those already open
// take up part of that room.
void limit_descriptors(rlim_t count)
{
    rlimit limit { count, count };
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(90);
}

// --- The descriptor cache ------------------------------------------------------

// Every descriptor the process may still open, taken while this lives.
struct every_descriptor_taken {
    std::vector<int> taken;
    every_descriptor_taken()
    {
        // Copies descriptor 0 until the process may open no more. It rests on descriptor 0 being
        // open, and on a low limit having been set first, which bounds the number of turns.
        for (int fd; (fd = dup(0)) >= 0;)
            taken.push_back(fd);
    }
    ~every_descriptor_taken()
    {
        for (int fd : taken)
            close(fd);
    }
};

// With the process out of descriptors, an open that finds nothing idle to
// close answers EAGAIN while another handle is held (it comes back when its
// job ends), and EMFILE once nobody holds or pins one: a listing that was
// pinned, then held, read to its end and retired, holds nothing.
TEST(descriptor_cache, refuses_with_emfile_once_nobody_can_give_a_descriptor_back)
{
    temp_folder place;
    for (const char* name : { "a", "b", "c" })
        make_directory(place / name);
    int status = in_child([&] {
        limit_descriptors(64);
        int fd = open_directory(place.path());
        // The handles outlive the cache, which closes the root's at its end.
        engine::directory_handle root, a, b, c;
        engine::descriptor_cache cache;
        a.parent = b.parent = c.parent = &root;
        a.name = "a";
        b.name = "b";
        c.name = "c";
        if (cache.start(fd, &root, 64, engine::resolution::openat2) != 0)
            return 10;
        int a_fd;
        if (cache.open_child(&root, &a) != 0)
            return 11;
        cache.release(&a, false); // half read: pinned, held by nobody
        if (cache.hold(&a, &a_fd) != 0)
            return 12;
        cache.release(&a, true); // read to its end
        cache.retire(&a);
        if (cache.open_child(&root, &b) != 0)
            return 13;
        every_descriptor_taken all;
        if (cache.open_child(&root, &c) != EAGAIN)
            return 14; // b is held
        cache.release_and_retire(&b);
        every_descriptor_taken what_b_gave_back;
        if (cache.open_child(&root, &c) != EMFILE)
            return 15; // nothing is held or pinned
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(parallel_scan, waits_for_descriptors_when_the_process_runs_out)
{
    temp_folder place;
    for (int i = 0; i < 6; ++i)
        grow_chain(place / numbered("c", i), 40);
    grow(place / "c0", { 9, 5, 5, 5, 0, "" });
    counted expected = sequential_scan(place.path());
    std::set<uint64_t> expected_problems;
    reference_scan(place.path(), limits_for(place.path()), &expected_problems);
    for (rlim_t limit : { 12, 20, 40 }) {
        int status = in_child([&] {
            limit_descriptors(limit);
            std::set<uint64_t> problems;
            engine::scan_options options;
            options.descriptors = 64; // far more than the process may open
            counted c = parallel_count(place.path(), 8, limits_for(place.path()), options, &problems);
            if (!(c == expected))
                fprintf(stderr, "counted %s, expected %s\n", to_text(c).c_str(), to_text(expected).c_str());
            return c == expected && problems == expected_problems ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "limit " << limit;
    }
}

// --- The deletion -------------------------------------------------------------

TEST(parallel_delete, empties_every_shape_with_every_thread_count)
{
    for (const scan_case& c : SCAN_CASES) {
        for (unsigned threads : THREAD_COUNTS) {
            temp_folder place;
            std::string root = place / "root";
            make_directory(root);
            make_directory(place / "outside/sub");
            make_file(place / "outside/kept", 5);
            make_file(place / "outside/sub/kept", 5);
            std::vector<std::string> outside = left_in(place / "outside");
            c.grow(root, place / "outside");
            // The count would have sent the read-only files to the walk.
            make_writable(root);
            engine::delete_report report;
            EXPECT_TRUE(delete_below(root, threads, &report)) << c.name << ", " << threads << " threads";
            EXPECT_EQ(report.kind, engine::delete_report::none)
                << report.path << ": " << strerror(report.error);
            EXPECT_TRUE(left_in(root).empty()) << c.name << ", " << threads << " threads";
            EXPECT_EQ(left_in(place / "outside"), outside) << c.name;
        }
    }
}

// As the listing layer will use them: one descriptor of the target, which
// the core's own walks use too, for the count and then the deletion.
TEST(parallel_walks, count_then_delete_through_one_descriptor)
{
    for (unsigned threads : THREAD_COUNTS) {
        temp_folder place;
        grow_levels(place.path(), 4, 10);
        counted expected = sequential_scan(place.path());
        pool_of p(threads);
        int fd = open_directory(place.path());
        char entries[4096];
        ASSERT_GT(getdents64(fd, entries, sizeof entries), 0) << "the caller's own reading";
        engine::parallel_scan scan;
        engine::walk_limits limits = limits_for(place.path());
        ASSERT_EQ(scan.start(p.pool, fd, limits), 0);
        EXPECT_EQ(consume(scan, limits), expected);
        scan.finish();
        engine::parallel_delete deletion;
        engine::delete_report report;
        EXPECT_TRUE(deletion.run(p.pool, fd, limits, &report)) << report.path;
        EXPECT_TRUE(left_in(place.path()).empty()) << threads << " threads";
        close(fd);
    }
}

TEST(parallel_delete, deletes_a_link_to_outside_as_a_link)
{
    for (unsigned threads : THREAD_COUNTS) {
        temp_folder place;
        make_directory(place / "root/inside");
        make_file(place / "outside/file", 10);
        make_file(place / "outside/deeper/file", 10);
        make_link(place / "root/to-dir", place / "outside");
        make_link(place / "root/inside/to-deeper", place / "outside/deeper");
        make_link(place / "root/inside/to-file", place / "outside/file");
        engine::delete_report report;
        EXPECT_TRUE(delete_below(place / "root", threads, &report)) << report.path;
        EXPECT_TRUE(left_in(place / "root").empty());
        EXPECT_EQ(
            left_in(place / "outside"), (std::vector<std::string> { "deeper/", "deeper/file", "file" }));
    }
}

TEST(parallel_delete, stops_at_a_read_only_file_and_leaves_it)
{
    for (unsigned threads : THREAD_COUNTS) {
        temp_folder place;
        grow_levels(place.path(), 3, 5);
        make_file(place / "a1/b1/c1/locked", 1, 0444);
        engine::delete_report report;
        EXPECT_FALSE(delete_below(place.path(), threads, &report));
        EXPECT_EQ(report.kind, engine::delete_report::left);
        EXPECT_FALSE(report.directory);
        EXPECT_STREQ(report.path, "a1/b1/c1/locked");
        EXPECT_EQ(report.length, strlen(report.path));
        struct stat st;
        EXPECT_EQ(lstat((place / "a1/b1/c1/locked").c_str(), &st), 0);
    }
}

// What the two hooks share with the test. An unlink fails when both the name and the flags match:
// flags 0 hits a file, AT_REMOVEDIR a directory. stopped_at begins at the largest value, so no
// call counts as late before there was a stop. The counters are not reset, so each run needs a
// fresh one.
struct injected {
    std::string fail_name; // the entry whose deletion fails
    int flags = 0;
    int error = EIO;
    std::atomic<unsigned> started { 0 };
    std::atomic<unsigned> stopped_at { ~0u };
    std::atomic<unsigned> after_stop { 0 };
};

int injected_unlink(void* context, int dirfd, const char* name, int flags)
{
    auto* i = static_cast<injected*>(context);
    // The numbers start at 0 and are given in the order in which the threads enter, whichever
    // thread it is.
    unsigned serial = i->started.fetch_add(1);
    if (serial > i->stopped_at.load())
        i->after_stop.fetch_add(1);
    if (name == i->fail_name && flags == i->flags) {
        errno = i->error;
        return -1;
    }
    return unlinkat(dirfd, name, flags);
}

void injected_stop(void* context)
{
    auto* i = static_cast<injected*>(context);
    // Keeps how many unlinks had begun when the deletion announced its stop; injected_unlink
    // measures later calls against it.
    i->stopped_at.store(i->started.load());
}

// The deletion below root with i's failure injected.
bool delete_injected(const std::string& root, unsigned threads, injected* i, engine::delete_report* report)
{
    engine::delete_hooks hooks;
    hooks.unlink = injected_unlink;
    hooks.stopped = injected_stop;
    hooks.context = i;
    engine::delete_options options;
    options.hooks = &hooks;
    return delete_below(root, threads, report, options);
}

// Every entry below path in the sequential walk's order, by its path: a
// file at its place in its folder's listing, a folder's removal after
// everything in it.
void rank_tree(const std::string& path, std::map<std::string, unsigned>& ranks)
{
    std::vector<std::pair<std::string, bool>> entries;
    DIR* dir = opendir(path.c_str());
    ASSERT_NE(dir, nullptr) << path;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.emplace_back(path + "/" + name, entry->d_type == DT_DIR);
    }
    closedir(dir);
    for (const auto& [entry, directory] : entries) {
        if (directory)
            rank_tree(entry, ranks);
        unsigned rank = static_cast<unsigned>(ranks.size());
        ranks[entry] = rank;
    }
}

// The deletion's calls by their ranks, a failure at every entry of one name,
// and the calls made since the stop last moved.
struct ranked {
    std::string fail_name;
    std::map<std::string, unsigned> ranks;
    std::mutex mutex;
    std::vector<unsigned> calls;
    size_t at_stop = 0;
};

int ranked_unlink(void* context, int dirfd, const char* name, int flags)
{
    auto* r = static_cast<ranked*>(context);
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    char target[4096];
    ssize_t length = readlink(link, target, sizeof target);
    std::string path = std::string(target, length > 0 ? static_cast<size_t>(length) : 0) + "/" + name;
    auto found = r->ranks.find(path);
    {
        std::lock_guard<std::mutex> hold(r->mutex);
        r->calls.push_back(found != r->ranks.end() ? found->second : ~0u);
    }
    if (name == r->fail_name && flags == 0) {
        errno = EIO;
        return -1;
    }
    return unlinkat(dirfd, name, flags);
}

void ranked_stop(void* context)
{
    auto* r = static_cast<ranked*>(context);
    std::lock_guard<std::mutex> hold(r->mutex);
    r->at_stop = r->calls.size();
}

// A failure at one name in every folder: the report names the first of them
// in depth-first order, everything before it is gone, and after the stop
// each other thread makes at most one call for an entry after it.
TEST(parallel_delete, stops_every_thread_at_an_injected_failure_and_reports_the_first)
{
    for (unsigned threads : THREAD_COUNTS) {
        for (int round = 0; round < 5; ++round) {
            temp_folder place;
            grow_levels(place.path(), 4, 30);
            char* real = realpath(place.path().c_str(), nullptr);
            std::string root = real;
            free(real);
            ranked r;
            r.fail_name = numbered("file", round * 5);
            rank_tree(root, r.ranks);
            std::string first;
            for (const auto& [path, rank] : r.ranks)
                if (path.substr(path.rfind('/') + 1) == r.fail_name
                    && (first.empty() || rank < r.ranks[first]))
                    first = path;
            engine::delete_hooks hooks;
            hooks.unlink = ranked_unlink;
            hooks.stopped = ranked_stop;
            hooks.context = &r;
            engine::delete_options options;
            options.hooks = &hooks;
            engine::delete_report report;
            EXPECT_FALSE(delete_below(root, threads, &report, options));
            EXPECT_EQ(report.kind, engine::delete_report::failed);
            EXPECT_EQ(report.error, EIO);
            EXPECT_FALSE(report.directory);
            EXPECT_EQ(root + "/" + report.path, first) << threads << " threads";
            unsigned stop_rank = r.ranks[first];
            for (const auto& [path, rank] : r.ranks) {
                struct stat st;
                if (rank < stop_rank) {
                    EXPECT_NE(lstat(path.c_str(), &st), 0) << path << " is left, before " << first;
                }
            }
            unsigned late = 0;
            for (size_t i = r.at_stop; i < r.calls.size(); ++i)
                late += r.calls[i] > stop_rank ? 1 : 0;
            EXPECT_LE(late, threads - 1) << threads << " threads";
        }
    }
}

TEST(parallel_delete, reports_a_directory_that_cannot_be_removed)
{
    for (unsigned threads : THREAD_COUNTS) {
        temp_folder place;
        grow_levels(place.path(), 3, 3);
        injected i;
        i.fail_name = "b2";
        i.flags = AT_REMOVEDIR;
        i.error = EBUSY;
        engine::delete_report report;
        EXPECT_FALSE(delete_injected(place.path(), threads, &i, &report));
        EXPECT_EQ(report.kind, engine::delete_report::failed);
        EXPECT_EQ(report.error, EBUSY);
        EXPECT_TRUE(report.directory);
        std::string path = report.path;
        EXPECT_EQ(path.size(), 5u) << path; // a?/b2
        EXPECT_EQ(path.substr(2), "/b2");
        EXPECT_TRUE(left_in(place / path).empty()) << "emptied before its removal failed";
    }
}

// Marks the file so that even root cannot unlink it; the host answers EPERM. The flags are read
// first and written back with one bit added, so the others stay. It returns false where the file
// system has no such flags or the process may not set them, and the test is skipped then.
bool set_immutable(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

TEST(parallel_delete, reports_a_file_the_host_refuses_to_delete)
{
    for (unsigned threads : THREAD_COUNTS) {
        temp_folder place;
        grow_levels(place.path(), 3, 4);
        if (!set_immutable(place / "a2/b0/c1/file3"))
            GTEST_SKIP() << "no immutable files here";
        engine::delete_report report;
        EXPECT_FALSE(delete_below(place.path(), threads, &report));
        EXPECT_EQ(report.kind, engine::delete_report::failed);
        EXPECT_EQ(report.error, EPERM);
        EXPECT_STREQ(report.path, "a2/b0/c1/file3");
    }
}

TEST(parallel_delete, never_removes_the_working_directory)
{
    temp_folder place;
    grow_levels(place.path(), 2, 2);
    host_test::listing(place.path());
    int status = in_child([&] {
        if (chdir((place / "a1/b0").c_str()) != 0)
            return 90;
        engine::delete_report report;
        bool done = delete_below(place.path(), 4, &report);
        return !done && report.kind == engine::delete_report::left && report.directory
                && strcmp(report.path, "a1/b0") == 0
            ? 0
            : 1;
    });
    EXPECT_EQ(status, 0);
    struct stat st;
    EXPECT_EQ(lstat((place / "a1/b0").c_str(), &st), 0);
}

TEST(parallel_delete, leaves_what_lies_beyond_the_limits_to_the_walk)
{
    temp_folder place;
    grow_chain(place.path(), 10);
    engine::walk_limits limits = limits_for(place.path());
    limits.max_depth = 4;
    engine::delete_report report;
    EXPECT_FALSE(delete_below(place.path(), 4, &report, {}, &limits));
    EXPECT_EQ(report.kind, engine::delete_report::left);
    EXPECT_TRUE(report.directory);
    EXPECT_STREQ(report.path, "d/d/d/d");

    limits = limits_for(place.path());
    limits.pattern_size = limits.pattern_length + 6; // "d\" twice fits, not three times
    EXPECT_FALSE(delete_below(place.path(), 4, &report, {}, &limits));
    EXPECT_EQ(report.kind, engine::delete_report::left);
    EXPECT_STREQ(report.path, "d/d/d");
}

TEST(parallel_delete, lives_within_a_small_descriptor_budget_on_a_deep_tree)
{
    for (unsigned threads : THREAD_COUNTS) {
        temp_folder place;
        grow_chain(place.path(), 700);
        grow(place / "d/d/d", { 5, 6, 4, 4, 0, "" });
        engine::delete_options options;
        options.descriptors = 4;
        engine::delete_report report;
        unsigned peak = 0;
        EXPECT_TRUE(delete_below(place.path(), threads, &report, options, nullptr, &peak)) << report.path;
        EXPECT_TRUE(left_in(place.path()).empty());
        EXPECT_LE(peak, 4u) << threads << " threads";
    }
}

// Every unlink waits, within a guard, until a second thread has made one
// too: that happens only when the threads share the work.
struct meeting {
    std::mutex mutex;
    std::condition_variable met;
    std::set<std::thread::id> threads;
    bool given_up = false; // one wait ran out: the others need not wait
};

int meeting_unlink(void* context, int dirfd, const char* name, int flags)
{
    auto* m = static_cast<meeting*>(context);
    {
        std::unique_lock<std::mutex> lock(m->mutex);
        // The thread enters itself before it waits, and wakes the one already waiting. From the
        // second thread on the condition holds for good, so later calls pass straight through.
        m->threads.insert(std::this_thread::get_id());
        m->met.notify_all();
        auto met = [&] { return m->threads.size() >= 2 || m->given_up; };
        // Thirty seconds pass just when no second thread ever comes. Without given_up a lone
        // thread would then wait that long for each entry of the tree.
        if (!m->met.wait_for(lock, std::chrono::seconds(30), met))
            m->given_up = true;
    }
    // Done after the lock is released, so that the threads can really delete at the same time.
    return unlinkat(dirfd, name, flags);
}

// Every unlink notes which thread made it.
struct unlinking_threads {
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

int noting_unlink(void* context, int dirfd, const char* name, int flags)
{
    auto* u = static_cast<unlinking_threads*>(context);
    {
        std::lock_guard<std::mutex> lock(u->mutex);
        u->threads.insert(std::this_thread::get_id());
    }
    return unlinkat(dirfd, name, flags);
}

// Told to use two threads (as on btrfs), a pool of eight deletes with two.
TEST(parallel_delete, takes_no_more_threads_than_it_is_given)
{
    temp_folder place;
    grow_levels(place.path(), 4, 5);
    unlinking_threads u;
    engine::delete_options options;
    options.threads = 2;
    engine::delete_report report;
    EXPECT_TRUE(delete_through(place.path(), 8, noting_unlink, &u, &report, options)) << report.path;
    EXPECT_LE(u.threads.size(), 2u);
    EXPECT_TRUE(left_in(place.path()).empty());
}

TEST(parallel_delete, shares_the_work_among_the_threads)
{
    for (unsigned threads : { 2u, 4u }) {
        temp_folder place;
        grow_levels(place.path(), 4, 5);
        meeting m;
        engine::delete_report report;
        EXPECT_TRUE(delete_through(place.path(), threads, meeting_unlink, &m, &report)) << report.path;
        EXPECT_GE(m.threads.size(), 2u) << threads << " threads";
        EXPECT_TRUE(left_in(place.path()).empty());
    }
}

// Every removal of a file notes how many threads remove in its directory
// at that moment; the first waits, up to a bound, for a second thread to
// join it there.
struct crowding {
    explicit crowding(std::chrono::seconds wait)
        : bound(wait)
    {
    }
    // Longest wait of the first remover, followed by what the mutex guards: how many threads are
    // inside an unlink for each directory, by inode; the highest such number so far; and whether
    // the one wait has been spent.
    std::chrono::seconds bound;
    std::mutex mutex;
    std::condition_variable joined;
    std::map<ino_t, unsigned> inside;
    unsigned most = 0;
    bool waited = false;
};

int crowding_unlink(void* context, int dirfd, const char* name, int flags)
{
    auto* c = static_cast<crowding*>(context);
    struct stat directory;
    // Removals of directories pass uncounted. The folder is known by its inode, not by dirfd,
    // since two threads may work in one folder through different descriptors.
    if (flags != 0 || fstat(dirfd, &directory) != 0)
        return unlinkat(dirfd, name, flags);
    {
        std::unique_lock<std::mutex> lock(c->mutex);
        // A folder seen for the first time starts at 0 and becomes 1 here. The highest number is
        // kept before the wait, so the second thread to arrive makes it 2 and ends the wait of the
        // first.
        c->most = std::max(c->most, ++c->inside[directory.st_ino]);
        c->joined.notify_all();
        if (!c->waited) {
            c->waited = true;
            // The wait gives the lock up, or no second thread could enter. If none comes within
            // the bound the first goes on, and most stays at 1.
            c->joined.wait_for(lock, c->bound, [&] { return c->most >= 2; });
        }
    }
    // The thread counts as inside during the call, without the lock; with the lock held two
    // unlinks could never overlap.
    int result = unlinkat(dirfd, name, flags);
    std::lock_guard<std::mutex> lock(c->mutex);
    --c->inside[directory.st_ino];
    return result;
}

// One folder of 3,000 files, many reads of its listing: with many removers
// a second thread deletes there while the first waits for it; told one
// thread a folder (as on xfs), none ever joins the first.
TEST(parallel_delete, deletes_in_one_folder_with_as_many_threads_as_it_is_told)
{
    struct removers_case {
        engine::in_one_directory removers;
        std::chrono::seconds bound;
        unsigned fewest, most; // threads at once in the folder
    };
    for (removers_case c :
        { removers_case { engine::in_one_directory::many_threads, std::chrono::seconds(30), 2, 4 },
            removers_case { engine::in_one_directory::one_thread, std::chrono::seconds(3), 1, 1 } }) {
        temp_folder place;
        for (unsigned i = 0; i < 3000; ++i)
            make_file(place / numbered("f", static_cast<int>(i)), i % 7);
        crowding crowd(c.bound);
        engine::delete_options options;
        options.removers = c.removers;
        engine::delete_report report;
        EXPECT_TRUE(delete_through(place.path(), 4, crowding_unlink, &crowd, &report, options))
            << report.path;
        EXPECT_GE(crowd.most, c.fewest);
        EXPECT_LE(crowd.most, c.most);
        EXPECT_TRUE(left_in(place.path()).empty());
    }
}

// --- The progress while the calling thread has nothing to do ----------------

// One folder of long names, read in several parts, deleted one part at a
// time (as on xfs) by the calling thread and one worker. The calling thread
// tells the progress; once it has told of its part, it is held until the
// worker is at work on the next, and then has nothing to do while the
// worker deletes it. The worker waits, after 40 more removals, until the
// progress has grown: it must grow without the calling thread's own work.
// A run in which the progress is not told at all for 30 s has stopped
// moving, and fails.
struct idle_caller {
    std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t reported = 0;
    unsigned reports = 0;
    unsigned by_worker = 0;
    bool caller_let_go = false;
    bool armed = false;
    uint64_t base = 0;
    unsigned since_armed = 0;
    bool stood_still = false;
};

void idle_caller_told(void* context, uint64_t files)
{
    auto* c = static_cast<idle_caller*>(context);
    std::unique_lock<std::mutex> hold(c->mutex);
    c->reported = files;
    ++c->reports;
    c->changed.notify_all();
    if (files > 0 && !c->caller_let_go) {
        // The calling thread has deleted a part: the next is the worker's.
        c->changed.wait(hold, [&] { return c->by_worker > 0 || c->stood_still; });
        c->caller_let_go = true;
    }
}

int idle_caller_unlink(void* context, int dirfd, const char* name, int flags)
{
    auto* c = static_cast<idle_caller*>(context);
    if (std::this_thread::get_id() != c->caller) {
        std::unique_lock<std::mutex> hold(c->mutex);
        ++c->by_worker;
        c->changed.notify_all();
        if (c->caller_let_go && !c->armed) {
            c->armed = true;
            c->base = c->reported;
        } else if (c->armed && ++c->since_armed == 40) {
            for (;;) {
                unsigned reports = c->reports;
                if (c->changed.wait_for(
                        hold, std::chrono::seconds(30), [&] { return c->reported > c->base; }))
                    break;
                if (c->reports == reports) {
                    c->stood_still = true;
                    c->changed.notify_all();
                    break;
                }
            }
        }
    }
    return unlinkat(dirfd, name, flags);
}

TEST(parallel_delete, tells_the_progress_while_the_calling_thread_has_nothing_to_do)
{
    temp_folder place;
    std::string long_name(200, 'n');
    for (unsigned i = 0; i < 1000; ++i)
        make_file(place / (long_name + std::to_string(i)), 1);
    idle_caller c;
    engine::delete_options options;
    options.removers = engine::in_one_directory::one_thread;
    options.progress.removed = idle_caller_told;
    options.progress.context = &c;
    engine::delete_report report;
    EXPECT_TRUE(delete_through(place.path(), 2, idle_caller_unlink, &c, &report, options)) << report.path;
    EXPECT_FALSE(c.stood_still) << "the progress stood still while the worker deleted";
    EXPECT_GT(c.by_worker, 0u);
    EXPECT_EQ(c.reported, 1000u);
    EXPECT_TRUE(left_in(place.path()).empty());
}

TEST(parallel_delete, waits_for_descriptors_when_the_process_runs_out)
{
    for (rlim_t limit : { 12, 20, 40 }) {
        temp_folder place;
        for (int i = 0; i < 6; ++i)
            grow_chain(place / numbered("c", i), 40);
        grow(place / "c0", { 9, 5, 5, 5, 0, "" });
        int status = in_child([&] {
            limit_descriptors(limit);
            engine::delete_options options;
            options.descriptors = 64;
            engine::delete_report report;
            bool done = delete_below(place.path(), 8, &report, options);
            // Out of descriptors for good, the rest goes back to the walk.
            if (!done && report.kind == engine::delete_report::left
                && (report.error == EMFILE || report.error == ENFILE))
                return 2;
            return done ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "limit " << limit;
        EXPECT_TRUE(left_in(place.path()).empty()) << "limit " << limit;
    }
}

// A directory swapped for a link to outside while the threads work: they
// may fail on it, but never reach outside.
struct swapper {
    std::string directory;
    std::string moved;
    std::string outside;
    std::atomic<bool> swapped { false };
};

// The other threads may have emptied and removed the directory, or its
// parent, before the swap: then there is nothing left to swap, and the run
// goes on as it would have.
int swapping_unlink(void* context, int dirfd, const char* name, int flags)
{
    auto* s = static_cast<swapper*>(context);
    bool expected = false;
    // The exchange lets exactly one call through, the first to get here, so the swap is tried
    // once. The directory is moved within the tree, where threads that have it open go on working
    // in it, and a link to outside takes its name. Whoever opens that name afterwards must not
    // follow it.
    if (s->swapped.compare_exchange_strong(expected, true)
        && rename(s->directory.c_str(), s->moved.c_str()) == 0) {
        int linked = symlink(s->outside.c_str(), s->directory.c_str());
        (void)linked;
    }
    return unlinkat(dirfd, name, flags);
}

TEST(parallel_delete, a_directory_swapped_for_a_link_leads_nowhere_outside)
{
    for (unsigned threads : THREAD_COUNTS) {
        for (const char* victim : { "a0", "a1/b2", "a2/b1/c0" }) {
            temp_folder place;
            std::string root = place / "root";
            grow_levels(root, 3, 6);
            make_file(place / "outside/precious", 7);
            make_file(place / "outside/a/b/c/precious", 7);
            std::vector<std::string> outside = left_in(place / "outside");
            swapper s;
            s.directory = root + "/" + victim;
            s.moved = root + "/moved";
            s.outside = place / "outside";
            engine::delete_report report;
            delete_through(root, threads, swapping_unlink, &s, &report);
            EXPECT_EQ(left_in(place / "outside"), outside) << victim << ", " << threads << " threads";
        }
    }
}

// --- The plan for the listing layer ------------------------------------------

// The deletion walked as the core walks it, depth first (here in name order,
// so that two copies of a tree are walked alike), asking before every
// read-only file; `answers` are the answers in turn, and every question is
// kept. With a pool, a directory the count found free of problems is handed
// to the parallel deletion whole when the walk enters it, as the listing
// layer will hand it over.
struct questions {
    std::string answers;
    size_t next = 0;
    std::vector<std::string> asked;
    bool ask(const std::string& path)
    {
        asked.push_back(path);
        // Just 'y' is a yes, and once the answers have run out each further question gets a no.
        // With "yn" the first file is deleted and the walk stops at the second. The length is
        // tested first, so next never goes past the end.
        return next < answers.size() && answers[next++] == 'y';
    }
};

struct planned {
    engine::worker_pool* pool = nullptr; // none: today's walk
    const engine::problem_set* problems = nullptr;
    engine::walk_limits limits;
    unsigned handed_over = 0;
};

std::vector<std::string> sorted_names(int fd)
{
    std::vector<std::string> names;
    // Opening "." gives a reading position of its own, and closedir then closes this copy, not the
    // caller's fd. The names are all read before the caller deletes the first of them, so the
    // deletions cannot disturb the listing.
    int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fdopendir(copy);
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool delete_walk(int fd, const std::string& path, questions& q, planned& plan)
{
    if (plan.pool != nullptr) {
        struct stat st;
        if (fstat(fd, &st) == 0 && !plan.problems->holds(place_of(path))) {
            ++plan.handed_over;
            engine::parallel_delete deletion;
            engine::delete_report report;
            if (deletion.run(*plan.pool, fd, plan.limits, &report))
                return true;
            ADD_FAILURE() << "stopped in a directory free of problems: " << report.path;
            return false;
        }
    }
    for (const std::string& name : sorted_names(fd)) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        std::string entry = path.empty() ? name : path + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            bool done = child >= 0 && delete_walk(child, entry, q, plan);
            if (child >= 0)
                close(child);
            if (!done || unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
                return false;
            continue;
        }
        if ((st.st_mode & S_IWUSR) == 0) {
            if (!q.ask(entry))
                return false;
            fchmodat(fd, name.c_str(), st.st_mode | S_IWUSR, 0);
        }
        if (unlinkat(fd, name.c_str(), 0) != 0)
            return false;
    }
    return true;
}

void grow_with_read_only_files(const std::string& root)
{
    grow_levels(root, 3, 6);
    grow(root + "/a1/b1", { 21, 4, 3, 8, 15, "" });
    // Read-only files at the top, in the middle and at the bottom, some directories with two and
    // many with none. In name order the first question after a plain start is for a0/b1/c2/ro, and
    // ro-top comes last. Called for both trees, it must give the same names each time.
    for (const char* file : { "ro-top", "a0/b1/c2/ro", "a0/b1/c2/ro2", "a1/ro", "a2/b2/c0/ro", "a2/b2/ro" })
        make_file(root + "/" + file, 3, 0444);
}

TEST(parallel_walks, ask_about_read_only_files_in_order_and_a_no_leaves_what_today_leaves)
{
    temp_folder place;
    std::string today = place / "today";
    std::string parallel = place / "parallel";
    grow_with_read_only_files(today);
    grow_with_read_only_files(parallel);
    for (const char* answers : { "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy", "n", "yn", "yyyn", "yyyyyyn" }) {
        for (unsigned threads : { 2u, 8u }) {
            remove_everything(today);
            remove_everything(parallel);
            grow_with_read_only_files(today);
            grow_with_read_only_files(parallel);

            questions asked_today;
            asked_today.answers = answers;
            planned sequential;
            int fd = open_directory(today);
            bool today_done = delete_walk(fd, "", asked_today, sequential);
            close(fd);

            pool_of p(threads);
            engine::parallel_scan scan;
            engine::walk_limits limits = limits_for(parallel);
            fd = open_directory(parallel);
            ASSERT_EQ(scan.start(p.pool, fd, limits), 0);
            consume(scan, limits);
            scan.finish();
            questions asked_parallel;
            asked_parallel.answers = answers;
            planned plan;
            plan.pool = &p.pool;
            plan.problems = &scan.problems();
            plan.limits = limits;
            bool parallel_done = delete_walk(fd, "", asked_parallel, plan);
            close(fd);

            EXPECT_FALSE(asked_today.asked.empty());
            EXPECT_EQ(parallel_done, today_done) << answers;
            EXPECT_EQ(asked_parallel.asked, asked_today.asked) << answers;
            EXPECT_EQ(left_in(parallel), left_in(today)) << answers << ", " << threads << " threads";
            EXPECT_GT(plan.handed_over, 0u);
        }
    }
}

// In a mount namespace of its own, a folder outside is bound onto a folder
// inside the tree: the count counts the mount point as a directory and does
// not look in, the deletion fails to remove it and reports it.
TEST(parallel_walks, never_enter_a_mount_inside_the_tree)
{
    temp_folder place;
    std::string root = place / "root";
    grow_levels(root, 2, 3);
    make_directory(root + "/a1/mounted");
    make_file(place / "outside/precious", 7);
    make_file(place / "outside/deeper/precious", 7);
    int status = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return 77;
        if (mount((place / "outside").c_str(), (root + "/a1/mounted").c_str(), nullptr, MS_BIND, nullptr)
            != 0)
            return 77;
        counted expected = reference_scan(root, limits_for(root), nullptr);
        // Its own directory counts; nothing in it.
        if (expected.files != 24 || expected.directories != 15)
            return 10;
        std::set<uint64_t> problems;
        if (!(parallel_count(root, 8, limits_for(root), {}, &problems) == expected))
            return 11;
        if (problems != std::set<uint64_t> { inode_of(root), inode_of(root + "/a1") })
            return 12;
        engine::delete_report report;
        if (delete_below(root, 8, &report))
            return 13;
        if (report.kind != engine::delete_report::failed || report.error != EBUSY
            || strcmp(report.path, "a1/mounted") != 0)
            return 14;
        if (left_in(place / "outside")
            != std::vector<std::string> { "deeper/", "deeper/precious", "precious" })
            return 15;
        umount2((root + "/a1/mounted").c_str(), MNT_DETACH);
        return 0;
    });
    if (status == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(
        left_in(place / "outside"), (std::vector<std::string> { "deeper/", "deeper/precious", "precious" }));
}

// As the unprivileged user: a directory that cannot be opened, and one that
// can be listed but whose entries cannot be looked at.
TEST(parallel_walks, meet_permissions_as_the_sequential_walk_does)
{
    temp_folder place;
    std::string root = place / "root";
    grow_levels(root, 2, 3);
    make_file(root + "/a0/closed/hidden", 4);
    make_file(root + "/a1/unsearchable/unseen", 4);
    make_file(root + "/a1/unsearchable/unseen2", 4);
    for (const auto& [path, ino] : directories_below(place.path()))
        if (lchown(path.c_str(), host_test::NOBODY, host_test::NOBODY) != 0)
            GTEST_SKIP() << "cannot give the tree away";
    for (const char* file : { "/a0/closed/hidden", "/a1/unsearchable/unseen", "/a1/unsearchable/unseen2" })
        if (lchown((root + file).c_str(), host_test::NOBODY, host_test::NOBODY) != 0)
            GTEST_SKIP() << "cannot give the tree away";
    chmod((root + "/a0/closed").c_str(), 0);
    chmod((root + "/a1/unsearchable").c_str(), 0444);
    int status = in_child([&] {
        if (setgroups(0, nullptr) != 0
            || setresgid(host_test::NOBODY, host_test::NOBODY, host_test::NOBODY) != 0
            || setresuid(host_test::NOBODY, host_test::NOBODY, host_test::NOBODY) != 0)
            return 77;
        std::set<uint64_t> expected_problems;
        counted expected = reference_scan(root, limits_for(root), &expected_problems);
        if (!(sequential_scan(root) == expected))
            return 10;
        // The unsearchable directory's files count with 0 bytes.
        if (expected.files != 24 + 2)
            return 11;
        for (unsigned threads : THREAD_COUNTS) {
            std::set<uint64_t> problems;
            if (!(parallel_count(root, threads, limits_for(root), {}, &problems) == expected))
                return 12;
            if (problems != expected_problems)
                return 13;
        }
        engine::delete_report report;
        if (delete_below(root + "/a1", 4, &report) || report.kind != engine::delete_report::left
            || report.error != EACCES || strncmp(report.path, "unsearchable/unseen", 19) != 0)
            return 14;
        if (delete_below(root + "/a0", 4, &report) || report.kind != engine::delete_report::failed
            || strcmp(report.path, "closed") != 0 || report.error != ENOTEMPTY)
            return 15;
        return 0;
    });
    if (status == 77)
        GTEST_SKIP() << "cannot run as the unprivileged user";
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace parallel_test
