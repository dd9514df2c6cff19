// The descriptor cache's handles as the walks use them: a directory opened
// below its parent, held for a job and given back, opened again when its
// descriptor was closed for room, checked to be the same directory; and the
// open that answers at once when no descriptor is to be had.
#include "directory_handles.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace engine {

namespace {

bool is_dot_dot(const char* name)
{
    return name[0] == '.' && name[1] == '.' && name[2] == 0;
}

} // namespace

// One more descriptor below dirfd, for a caller that holds `mine` (see
// directory_handles.h for why this never waits).
int descriptor_cache::open_counted(int dirfd, const char* name, uint64_t* ino, const directory_handle* mine)
{
    held_lock held(mutex_);
    for (;;) {
        while (open_ >= budget_ && evict_one_locked()) { }
        if (++open_ > peak_)
            peak_ = open_;
        held.let_go();
        int fd = is_dot_dot(name) ? open_parent_of(dirfd, mount_, ino)
                                  : open_subdirectory_below(dirfd, name, how_, mount_, ino);
        if (fd >= 0)
            return fd;
        held.take_again();
        --open_;
        if (fd != -EMFILE && fd != -ENFILE)
            return fd;
        // The process lets the cache have no more than it has open now.
        if (budget_ > open_)
            budget_ = open_ > 0 ? open_ : 1;
        if (evict_one_locked())
            continue;
        return others_give_back_locked(mine) ? -EAGAIN : fd;
    }
}

int descriptor_cache::open_first(directory_handle* parent, directory_handle* child)
{
    uint64_t ino = 0;
    int fd = open_counted(parent->fd, child->name, &ino, parent);
    if (fd < 0)
        return -fd;
    held_lock held(mutex_);
    child->fd = fd;
    child->ino = ino;
    child->pinned = true;
    child->charged = true;
    ++charged_;
    grab_locked(child);
    return 0;
}

int descriptor_cache::open_child(directory_handle* parent, directory_handle* child)
{
    int parent_fd;
    int error = hold(parent, &parent_fd);
    if (error != 0)
        return error;
    error = open_first(parent, child);
    release(parent);
    return error;
}

int descriptor_cache::hold(directory_handle* h, int* fd)
{
    held_lock held(mutex_);
    if (h->fd >= 0) {
        grab_locked(h);
        *fd = h->fd;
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
    held.let_go();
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
    held_lock held(mutex_);
    if (step->fd >= 0) {
        grab_locked(step);
        release_locked(above);
        above = step;
        return 0;
    }
    int above_fd = above->fd;
    held.let_go();
    uint64_t ino = 0;
    int got = open_counted(above_fd, step->name, &ino, above);
    return settle(above, step, got, ino);
}

// The end of an open of step made from a descriptor of `above`: checked,
// kept (or dropped for the one another thread opened meanwhile), step held
// and `above` let go of.
int descriptor_cache::settle(directory_handle*& above, directory_handle* step, int got, uint64_t ino)
{
    held_lock held(mutex_);
    int error = 0;
    if (got < 0) {
        error = -got;
    } else if (ino != step->ino || step->fd >= 0) {
        // Another directory by that name now, or one another thread has
        // opened meanwhile.
        if (ino != step->ino)
            error = ESTALE;
        close(got);
        --open_;
    } else {
        step->fd = got;
    }
    if (error == 0)
        grab_locked(step);
    release_locked(above);
    above = error == 0 ? step : nullptr;
    return error;
}

int descriptor_cache::hold_parent(directory_handle* child, int* fd)
{
    directory_handle* parent = child->parent;
    held_lock held(mutex_);
    if (parent->fd >= 0 || child->fd < 0) {
        held.let_go();
        return hold(parent, fd);
    }
    // Its parent's descriptor was closed for the budget: ".." of the child,
    // one step up, instead of all the way down from an open ancestor. A
    // child moved elsewhere meanwhile leads to another directory, which the
    // check refuses; then the way down by names is taken after all.
    grab_locked(child);
    int child_fd = child->fd;
    held.let_go();
    uint64_t ino = 0;
    int got = open_counted(child_fd, "..", &ino, child);
    directory_handle* above = child;
    int error = settle(above, parent, got, ino);
    if (error == ESTALE)
        return hold(parent, fd);
    if (error == 0)
        *fd = parent->fd;
    return error;
}

} // namespace engine
