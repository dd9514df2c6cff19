// The descriptor cache's accounting: its start and end, its share of the
// process's descriptors, and the idle descriptors it closes first when it
// needs room.
#include "directory_handles.h"

#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stddef.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace host {

int descriptor_cache::start(int root_fd, directory_handle* root, unsigned budget)
{
    // Opened anew, not duplicated: a duplicate shares its listing's position
    // with the caller's descriptor and with every other walk of it.
    int fd;
    do
        fd = openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    int error = identify(fd, &mount_, &root->ino);
    if (error != 0) {
        close(fd);
        return error;
    }
    root->parent = nullptr;
    root->fd = fd;
    root->users = 0;
    root_ = root;
    budget_ = budget < 2 ? 2 : budget;
    open_ = 1;
    held_ = 0;
    waiting_held_ = 0;
    pinned_idle_ = 0;
    oldest_ = newest_ = nullptr;
    return 0;
}

void descriptor_cache::stop()
{
    if (root_ == nullptr)
        return;
    while (evict_one_locked()) { }
    close(root_->fd);
    root_->fd = -1;
    root_ = nullptr;
    open_ = 0;
}

unsigned descriptor_cache::budget_for(unsigned threads, unsigned wanted)
{
    rlim_t budget = wanted;
    if (budget == 0) {
        rlimit limit;
        rlim_t soft = 1024;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
            soft = limit.rlim_cur;
        if (soft == RLIM_INFINITY || soft > 65536)
            soft = 65536;
        rlim_t spare = soft > 128 ? soft - 64 : soft / 2;
        budget = spare / 2;
        if (budget > 4096)
            budget = 4096;
    }
    // A small limit below this is met when it is reached, by waiting.
    rlim_t floor = 3 * static_cast<rlim_t>(threads) + 4;
    return static_cast<unsigned>(budget < floor ? floor : budget);
}

unsigned descriptor_cache::open_count()
{
    pthread_mutex_lock(&mutex_);
    unsigned count = open_;
    pthread_mutex_unlock(&mutex_);
    return count;
}

void descriptor_cache::unlink_idle_locked(directory_handle* h)
{
    if (h->older != nullptr)
        h->older->newer = h->newer;
    else
        oldest_ = h->newer;
    if (h->newer != nullptr)
        h->newer->older = h->older;
    else
        newest_ = h->older;
    h->older = h->newer = nullptr;
    h->idle = false;
}

bool descriptor_cache::evict_one_locked()
{
    directory_handle* h = oldest_;
    if (h == nullptr)
        return false;
    unlink_idle_locked(h);
    close_locked(h);
    return true;
}

void descriptor_cache::close_locked(directory_handle* h)
{
    close(h->fd);
    h->fd = -1;
    --open_;
}

// A descriptor nobody holds any more: closed when its directory is retired,
// else idle, for the next holder or for the budget. Either way, threads
// waiting for a descriptor may go on.
void descriptor_cache::let_go_locked(directory_handle* h)
{
    if (!h->retiring) {
        make_idle_locked(h);
        return;
    }
    close_locked(h);
    ++releases_;
    pthread_cond_broadcast(&released_);
}

void descriptor_cache::grab_locked(directory_handle* h)
{
    if (h == root_) {
        ++h->users;
        return;
    }
    if (h->idle)
        unlink_idle_locked(h);
    if (h->users++ == 0) {
        ++held_;
        if (h->pinned && h->fd >= 0)
            --pinned_idle_;
    }
}

void descriptor_cache::make_idle_locked(directory_handle* h)
{
    h->idle = true;
    h->older = newest_;
    h->newer = nullptr;
    if (newest_ != nullptr)
        newest_->newer = h;
    else
        oldest_ = h;
    newest_ = h;
    ++releases_;
    pthread_cond_broadcast(&released_);
}

void descriptor_cache::unpin(directory_handle* h)
{
    pthread_mutex_lock(&mutex_);
    if (h->pinned && h != root_) {
        h->pinned = false;
        if (h->users == 0 && h->fd >= 0) {
            --pinned_idle_;
            let_go_locked(h);
        }
    }
    h->pinned = false;
    pthread_mutex_unlock(&mutex_);
}

void descriptor_cache::release_locked(directory_handle* h)
{
    if (h == root_) {
        --h->users;
        return;
    }
    if (--h->users != 0)
        return;
    --held_;
    // Threads waiting for a descriptor count on who still holds one.
    if (waiting_held_ > 0)
        pthread_cond_broadcast(&released_);
    if (h->fd < 0)
        return;
    if (h->pinned) {
        ++pinned_idle_;
        return;
    }
    let_go_locked(h);
}

void descriptor_cache::release(directory_handle* h)
{
    pthread_mutex_lock(&mutex_);
    release_locked(h);
    pthread_mutex_unlock(&mutex_);
}

void descriptor_cache::release(directory_handle* h, bool ended)
{
    pthread_mutex_lock(&mutex_);
    if (ended)
        h->pinned = false; // held: not counted as pinned and idle
    release_locked(h);
    pthread_mutex_unlock(&mutex_);
}

void descriptor_cache::release_and_retire(directory_handle* h)
{
    pthread_mutex_lock(&mutex_);
    h->pinned = false;
    if (h != root_)
        h->retiring = true;
    release_locked(h);
    pthread_mutex_unlock(&mutex_);
}

} // namespace host
