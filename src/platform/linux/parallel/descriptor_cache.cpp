// The descriptor cache's accounting: its start and end, its budget and the
// jobs it admits, what each handle is counted as, and the idle descriptors
// it closes first when it needs room.
#include "directory_handles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace engine {

int descriptor_cache::start(
    int root_fd, directory_handle* root, unsigned budget, resolution how, root_descriptor mode)
{
    int fd = root_fd;
    if (mode == root_descriptor::reopened) {
        // Opened anew, not duplicated: a duplicate shares its listing's
        // position with the caller's descriptor and with every other walk
        // of it.
        do
            fd = openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return errno;
    }
    int error = identify(fd, &mount_, &root->ino);
    if (error != 0) {
        if (mode == root_descriptor::reopened)
            close(fd);
        return error;
    }
    root->parent = nullptr;
    root->fd = fd;
    root->users = 0;
    root_ = root;
    how_ = how;
    budget_ = budget < 1 ? 1 : budget;
    open_ = peak_ = 1;
    held_ = pinned_ = admitted_ = 0;
    charged_ = 0;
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

unsigned descriptor_cache::budget_for(unsigned wanted)
{
    if (wanted != 0)
        return wanted;
    rlimit limit;
    rlim_t soft = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        soft = limit.rlim_cur;
    if (soft == RLIM_INFINITY || soft > 65536)
        soft = 65536;
    rlim_t budget = soft > 128 ? soft - 64 : soft / 2;
    if (budget > 4096)
        budget = 4096;
    return budget < 1 ? 1 : static_cast<unsigned>(budget);
}

// Room for one more job: two descriptors besides the root, the pinned
// listings and the two of every admitted job (see directory_handles.h).
bool descriptor_cache::has_room_for(unsigned jobs) const
{
    return 1 + charged_.load(std::memory_order_relaxed) + 2 * (admitted_ + jobs)
        <= budget_.load(std::memory_order_relaxed);
}

bool descriptor_cache::admit(admission how)
{
    bool admitted = has_room_for(1) || how == admission::regardless;
    if (admitted)
        ++admitted_;
    return admitted;
}

void descriptor_cache::job_ended(job_room given, pthread_cond_t* room, unsigned waiting, unsigned running)
{
    if (given == job_room::may_open)
        --admitted_;
    if (waiting > 0 && running == 0)
        pthread_cond_broadcast(room);
    else if (waiting > 0 && has_room_for(2))
        pthread_cond_signal(room);
}

unsigned descriptor_cache::peak()
{
    held_lock held(mutex_);
    unsigned peak = peak_;
    return peak;
}

unsigned descriptor_cache::budget()
{
    return budget_.load(std::memory_order_relaxed);
}

// Whether a caller that holds `mine` may count on a descriptor coming back:
// another job holds one, or a listing is pinned that a thread can read to
// its end.
bool descriptor_cache::others_give_back_locked(const directory_handle* mine) const
{
    unsigned own = mine != nullptr && mine != root_ && mine->users > 0 ? 1 : 0;
    return held_ > own || pinned_ > 0;
}

// The one place that moves a handle between the counts: from what it was
// counted as to what its descriptor, users and pin make it now. A retiring
// handle nobody holds is closed here.
void descriptor_cache::recount_locked(directory_handle* h)
{
    if (h == root_)
        return;
    using state = directory_handle::state;
    if (h->fd >= 0 && h->users == 0 && h->retiring && !h->pinned) {
        close_locked(h);
        return;
    }
    state now = h->fd < 0 ? state::closed
        : h->users > 0    ? state::held
        : h->pinned       ? state::pinned
                          : state::idle;
    if (now == h->counted)
        return;
    switch (h->counted) {
    case state::held:
        --held_;
        break;
    case state::pinned:
        --pinned_;
        break;
    case state::idle:
        unlink_idle_locked(h);
        break;
    case state::closed:
        break;
    }
    switch (now) {
    case state::held:
        ++held_;
        break;
    case state::pinned:
        ++pinned_;
        break;
    case state::idle:
        make_idle_locked(h);
        break;
    case state::closed:
        break;
    }
    h->counted = now;
    // A pinned listing stays charged until its descriptor is idle or closed.
    if ((now == state::idle || now == state::closed) && h->charged) {
        h->charged = false;
        --charged_;
    }
}

void descriptor_cache::make_idle_locked(directory_handle* h)
{
    h->older = newest_;
    h->newer = nullptr;
    if (newest_ != nullptr)
        newest_->newer = h;
    else
        oldest_ = h;
    newest_ = h;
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
}

bool descriptor_cache::evict_one_locked()
{
    directory_handle* h = oldest_;
    if (h == nullptr)
        return false;
    close_locked(h);
    return true;
}

// Linux releases a descriptor whatever close answers (EIO, EINTR): it is
// given back to the budget either way.
void descriptor_cache::close_locked(directory_handle* h)
{
    close(h->fd);
    h->fd = -1;
    --open_;
    recount_locked(h);
}

void descriptor_cache::grab_locked(directory_handle* h)
{
    ++h->users;
    recount_locked(h);
}

void descriptor_cache::release_locked(directory_handle* h)
{
    --h->users;
    recount_locked(h);
}

void descriptor_cache::release(directory_handle* h)
{
    held_lock held(mutex_);
    release_locked(h);
}

void descriptor_cache::unpin(directory_handle* h)
{
    held_lock held(mutex_);
    h->pinned = false;
    recount_locked(h);
}

void descriptor_cache::release(directory_handle* h, bool ended)
{
    held_lock held(mutex_);
    if (ended)
        h->pinned = false;
    release_locked(h);
}

void descriptor_cache::release_and_retire(directory_handle* h)
{
    held_lock held(mutex_);
    h->pinned = false;
    if (h != root_)
        h->retiring = true;
    release_locked(h);
}

void descriptor_cache::retire(directory_handle* h)
{
    held_lock held(mutex_);
    if (h != root_) {
        h->retiring = true;
        h->pinned = false;
        recount_locked(h);
    }
}

} // namespace engine
