// How the threads of the parallel walks wait and are woken: a thread that
// waits for work is woken for the work another thread finds, even when it
// is the only one waiting, and a wait bounded in time is given a moment the
// host takes (else the thread would spin instead of waiting).
//
// Every wait here is for a state, within a guard that fails a run that
// stops moving.
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

#include "deadline.h"
#include "harness.h"
#include "parallel_delete.h"
#include "parallel_trees.h"
#include "worker_pool.h"

namespace parallel_test {
namespace {

TEST(timed_wait, ends_at_a_moment_the_host_takes_across_a_second)
{
    for (long nanoseconds : { 0l, 500000000l, 749999999l, 750000000l, 999999999l }) {
        timespec now { 41, nanoseconds };
        timespec until = engine::later_by(now, 250);
        EXPECT_GE(until.tv_nsec, 0) << nanoseconds;
        EXPECT_LT(until.tv_nsec, 1000000000l) << nanoseconds;
        EXPECT_EQ((until.tv_sec - now.tv_sec) * 1000000000l + (until.tv_nsec - now.tv_nsec), 250000000l)
            << nanoseconds;
    }
    timespec until = engine::later_by(timespec { 3, 900000000l }, 2600);
    EXPECT_EQ(until.tv_sec, 6);
    EXPECT_EQ(until.tv_nsec, 500000000l);
}

// Whether every thread of this process but the calling one is asleep.
bool others_asleep()
{
    std::string own = std::to_string(gettid());
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool asleep = true;
    while (dirent* task = readdir(tasks)) {
        std::string tid = task->d_name;
        if (tid == "." || tid == ".." || tid == own)
            continue;
        std::string stat = host_test::file_text("/proc/self/task/" + tid + "/stat");
        size_t end = stat.rfind(')');
        if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'S')
            asleep = false;
    }
    closedir(tasks);
    return asleep;
}

// The first removal, of the root's file, waits until the other thread has
// nothing to do and sleeps; every later one waits until a second thread has
// made one too. Both waits are for a state, within a guard.
struct one_asleep {
    std::mutex mutex;
    std::condition_variable changed;
    bool first_done = false;
    std::set<std::thread::id> threads;
    bool gave_up = false;
};

int one_asleep_unlink(void* context, int dirfd, const char* name, int flags)
{
    auto* o = static_cast<one_asleep*>(context);
    std::unique_lock<std::mutex> lock(o->mutex);
    if (!o->first_done) {
        o->first_done = true;
        host_test::stall_watch watch;
        lock.unlock();
        while (!others_asleep() && watch.moving())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    } else {
        o->threads.insert(std::this_thread::get_id());
        o->changed.notify_all();
        auto met = [&] { return o->threads.size() >= 2 || o->gave_up; };
        if (!o->changed.wait_for(lock, std::chrono::seconds(30), met))
            o->gave_up = true;
    }
    lock.unlock();
    return unlinkat(dirfd, name, flags);
}

// Two threads: the root's listing, one job for one thread, names a file
// and eight folders. While its thread removes the file, the other thread
// finds nothing to do and waits; the folders found then are work for it,
// and it must be woken for them, though no other thread waits.
TEST(parallel_delete, wakes_the_one_thread_that_waits_for_work_it_finds)
{
    temp_folder place;
    make_file(place / "a", 1);
    for (int d = 0; d < 8; ++d)
        for (int f = 0; f < 20; ++f)
            make_file(place / ("d" + std::to_string(d) + "/f" + std::to_string(f)), 1);
    one_asleep o;
    engine::delete_hooks hooks;
    hooks.unlink = one_asleep_unlink;
    hooks.context = &o;
    engine::delete_options options;
    options.hooks = &hooks;
    engine::worker_pool pool;
    ASSERT_EQ(pool.start(1), 1u);
    engine::parallel_delete deletion;
    engine::delete_report report;
    int fd = open_directory(place.path());
    EXPECT_TRUE(deletion.run(pool, fd, limits_for(place.path()), &report, options)) << report.path;
    close(fd);
    EXPECT_FALSE(o.gave_up) << "the waiting thread was never woken for the folders";
    EXPECT_EQ(o.threads.size(), 2u);
    EXPECT_TRUE(host_test::listing(place.path()).empty());
}

} // namespace
} // namespace parallel_test
