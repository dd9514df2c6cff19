// The descriptor cache's handles as the walks use them: a directory opened
// below its parent, held for a job and given back, opened again when its
// descriptor was closed for room, checked to be the same directory.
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

int descriptor_cache::open_child(directory_handle* parent, directory_handle* child)
{
    pthread_mutex_lock(&mutex_);
    if (parent->fd < 0) {
        pthread_mutex_unlock(&mutex_);
        int parent_fd;
        int error = hold(parent, &parent_fd);
        if (error != 0)
            return error;
        error = open_first(parent, child);
        release(parent);
        return error;
    }
    grab_locked(parent);
    int parent_fd = parent->fd;
    pthread_mutex_unlock(&mutex_);
    uint64_t ino = 0;
    int fd = open_counted(parent_fd, child->name, &ino, 1);
    pthread_mutex_lock(&mutex_);
    if (fd >= 0) {
        child->fd = fd;
        child->ino = ino;
        child->pinned = true;
        grab_locked(child);
    }
    release_locked(parent);
    pthread_mutex_unlock(&mutex_);
    return fd >= 0 ? 0 : -fd;
}

void descriptor_cache::retire(directory_handle* h)
{
    pthread_mutex_lock(&mutex_);
    if (h == root_) {
        pthread_mutex_unlock(&mutex_);
        return;
    }
    h->retiring = true;
    if (h->idle)
        unlink_idle_locked(h);
    if (h->pinned && h->users == 0 && h->fd >= 0)
        --pinned_idle_;
    h->pinned = false;
    if (h->fd >= 0 && h->users == 0)
        close_locked(h);
    pthread_mutex_unlock(&mutex_);
}

// One more descriptor below dirfd, for a caller that holds `held` handles.
int descriptor_cache::open_counted(int dirfd, const char* name, uint64_t* ino, unsigned held)
{
    pthread_mutex_lock(&mutex_);
    while (open_ >= budget_ && evict_one_locked()) { }
    ++open_;
    unsigned long seen = releases_;
    pthread_mutex_unlock(&mutex_);
    for (;;) {
        int fd = name[0] == '.' && name[1] == '.' && name[2] == 0
            ? open_parent_of(dirfd, mount_, ino)
            : open_subdirectory_below(dirfd, name, mount_, ino);
        if (fd >= 0)
            return fd;
        pthread_mutex_lock(&mutex_);
        if (fd != -EMFILE && fd != -ENFILE) {
            --open_;
            pthread_mutex_unlock(&mutex_);
            return fd;
        }
        if (evict_one_locked() || releases_ != seen) {
            seen = releases_;
            pthread_mutex_unlock(&mutex_);
            continue;
        }
        if (held_ <= waiting_held_ + held) {
            bool others = waiting_held_ > 0 || pinned_idle_ > 0;
            --open_;
            pthread_mutex_unlock(&mutex_);
            return others ? -EAGAIN : fd;
        }
        // Nothing idle to close: wait for a thread that holds descriptors
        // and is not itself waiting to give one back.
        waiting_held_ += held;
        pthread_cond_broadcast(&released_);
        while (releases_ == seen && held_ > waiting_held_)
            pthread_cond_wait(&released_, &mutex_);
        waiting_held_ -= held;
        bool given_back = releases_ != seen;
        seen = releases_;
        if (!given_back) {
            // Everyone who holds a descriptor waits for one: this thread
            // gives up its own turn (the others get what it holds), unless
            // nobody else holds any, when the process has none to give.
            bool others = waiting_held_ > 0 || pinned_idle_ > 0;
            --open_;
            pthread_mutex_unlock(&mutex_);
            return others ? -EAGAIN : fd;
        }
        pthread_mutex_unlock(&mutex_);
    }
}

int descriptor_cache::open_first(directory_handle* parent, directory_handle* child)
{
    uint64_t ino = 0;
    int fd = open_counted(parent->fd, child->name, &ino, 1);
    if (fd < 0)
        return -fd;
    pthread_mutex_lock(&mutex_);
    child->fd = fd;
    child->ino = ino;
    child->pinned = true;
    grab_locked(child);
    pthread_mutex_unlock(&mutex_);
    return 0;
}

int descriptor_cache::hold(directory_handle* h, int* fd)
{
    pthread_mutex_lock(&mutex_);
    if (h->fd >= 0) {
        grab_locked(h);
        *fd = h->fd;
        pthread_mutex_unlock(&mutex_);
        return 0;
    }
    // Hand over hand from the nearest open ancestor (the root at worst,
    // which is never closed), each step checked to be the same directory.
    unsigned steps = 0;
    directory_handle* above = h;
    while (above->fd < 0) {
        above = above->parent;
        ++steps;
    }
    grab_locked(above);
    pthread_mutex_unlock(&mutex_);
    directory_handle* nearby[64];
    directory_handle** path
        = steps <= 64 ? nearby : static_cast<directory_handle**>(malloc(steps * sizeof(directory_handle*)));
    if (path == nullptr) {
        release(above);
        return ENOMEM;
    }
    unsigned index = steps;
    for (directory_handle* step = h; step != above; step = step->parent)
        path[--index] = step;
    int error = 0;
    for (index = 0; index < steps && error == 0; ++index)
        error = open_step(above, path[index]);
    if (path != nearby)
        free(path);
    if (error == 0)
        *fd = h->fd; // held: nobody else changes it now
    return error;
}

// Opens step, a child of `above`, which the caller holds and which is let
// go of here; step is held afterwards unless an errno is given.
int descriptor_cache::open_step(directory_handle*& above, directory_handle* step)
{
    pthread_mutex_lock(&mutex_);
    if (step->fd >= 0) {
        grab_locked(step);
        release_locked(above);
        above = step;
        pthread_mutex_unlock(&mutex_);
        return 0;
    }
    int above_fd = above->fd;
    pthread_mutex_unlock(&mutex_);
    uint64_t ino = 0;
    int got = open_counted(above_fd, step->name, &ino, 1);
    return settle(above, step, got, ino);
}

// The end of an open of step made from a descriptor of `above`: checked,
// kept (or dropped for the one another thread opened meanwhile), step held
// and `above` let go of.
int descriptor_cache::settle(directory_handle*& above, directory_handle* step, int got, uint64_t ino)
{
    pthread_mutex_lock(&mutex_);
    int error = 0;
    if (got < 0) {
        error = -got;
    } else if (ino != step->ino) {
        close(got);
        --open_;
        error = ESTALE;
    } else if (step->fd >= 0) {
        close(got);
        --open_;
    } else {
        step->fd = got;
    }
    if (error == 0)
        grab_locked(step);
    release_locked(above);
    above = error == 0 ? step : nullptr;
    pthread_mutex_unlock(&mutex_);
    return error;
}

int descriptor_cache::hold_parent(directory_handle* child, int* fd)
{
    directory_handle* parent = child->parent;
    pthread_mutex_lock(&mutex_);
    if (parent->fd >= 0 || child->fd < 0) {
        pthread_mutex_unlock(&mutex_);
        return hold(parent, fd);
    }
    // Its parent's descriptor was closed for the budget: ".." of the child,
    // one step up, instead of all the way down from an open ancestor. A
    // child moved elsewhere meanwhile leads to another directory, which the
    // check refuses; then the way down by names is taken after all.
    grab_locked(child);
    int child_fd = child->fd;
    pthread_mutex_unlock(&mutex_);
    uint64_t ino = 0;
    int got = open_counted(child_fd, "..", &ino, 1);
    directory_handle* above = child;
    int error = settle(above, parent, got, ino);
    if (error == ESTALE)
        return hold(parent, fd);
    if (error == 0)
        *fd = parent->fd;
    return error;
}

} // namespace host
