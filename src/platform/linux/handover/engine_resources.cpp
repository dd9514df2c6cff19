// What the parallel walks may use: the thread count and the pool of
// workers, and, before each walk, its descriptors, its memory and how it
// opens directories.
#include "engine_resources.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "opening.h"

namespace dos::host {

namespace {

// Whether `count` descriptors can be had now: taken as duplicates of fd,
// and given back at once.
bool descriptors_to_spare(int fd, unsigned count)
{
    int taken[SPARE_DESCRIPTORS];
    unsigned got = 0;
    while (got < count && (taken[got] = fcntl(fd, F_DUPFD_CLOEXEC, 0)) >= 0)
        ++got;
    for (unsigned i = 0; i < got; ++i)
        close(taken[i]);
    return got == count;
}

// What both walks need: descriptors, and the one decision on openat2.
bool may_start(int fd, unsigned* descriptors, engine::resolution* how)
{
    raise_descriptor_limit();
    switch (openat2_here(fd)) {
    case openat2_use::available:
        *how = engine::resolution::openat2;
        break;
    case openat2_use::missing:
        *how = engine::resolution::openat_and_mount_check;
        break;
    case openat2_use::not_known_yet:
        return false;
    }
    if (!descriptors_to_spare(fd, SPARE_DESCRIPTORS))
        return false;
    *descriptors = engine::descriptor_cache::budget_for(0);
    return true;
}

} // namespace

unsigned engine_resources::threads()
{
    if (thread_count_ == 0)
        thread_count_ = engine::engine_thread_count();
    return thread_count_;
}

engine::worker_pool* engine_resources::pool()
{
    if (!pool_started_) {
        pool_started_ = true;
        pool_.start(threads() - 1);
    }
    return pool_.workers() > 0 ? &pool_ : nullptr;
}

bool engine_resources::stop_pool()
{
    pool_started_ = true;
    bool running = pool_.workers() > 0;
    pool_.stop();
    return running;
}

bool scan_may_start(int fd, engine::scan_options* options)
{
    options->memory = SCAN_MEMORY;
    return may_start(fd, &options->descriptors, &options->how);
}

bool deletion_may_start(int fd, engine::delete_options* options)
{
    struct statfs where;
    if (fstatfs(fd, &where) == 0) {
        // On btrfs every removal takes the lock of its subvolume's tree
        // root: two threads delete a tree faster than one, more of them
        // only wait on that lock (100,000 files: 4.1 s with two, 9 to 12 s
        // with three to fifteen, 4.6 s for rm -rf).
        if (where.f_type == BTRFS_SUPER_MAGIC)
            options->threads = BTRFS_THREADS;
        // On xfs a removal holds its directory's lock through a whole
        // transaction, and the lock of the allocation group that holds
        // the file: threads in one folder only wait on each other (100,000
        // files in one: 6.8 s with one thread, 9.9 to 12.6 s with two to
        // fifteen), and past two threads in a tree too (4.1 s with two,
        // 5.6 s with fifteen, 5.2 s for rm -rf).
        if (where.f_type == XFS_SUPER_MAGIC) {
            options->threads = XFS_THREADS;
            options->removers = engine::in_one_directory::one_thread;
        }
    }
    return may_start(fd, &options->descriptors, &options->how);
}

} // namespace dos::host
