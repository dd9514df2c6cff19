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

namespace {

// Whether the kernel has openat2: 1 yes, -1 no, 0 not known yet.
std::atomic<int> openat2_state { 0 };

// A device number never equals a mount id: mount ids are small counters.
constexpr uint64_t DEVICE_MARK = uint64_t(1) << 63;

} // namespace

ssize_t read_listing(int fd, char* buffer, size_t size, listing_end* end)
{
    // Room for at least one entry of the longest name.
    constexpr size_t ENTRY_ROOM = offsetof(dirent64, d_name) + 256 + 8;
    size_t length = 0;
    *end = listing_end::more;
    while (size - length >= ENTRY_ROOM) {
        ssize_t got;
        do
            got = getdents64(fd, buffer + length, size - length);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            *end = got == 0 ? listing_end::ended : listing_end::broken;
            break;
        }
        length += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(length);
}

int identify(int fd, uint64_t* mount, uint64_t* ino)
{
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) == 0) {
        *ino = sx.stx_ino;
        if ((sx.stx_mask & STATX_MNT_ID) != 0)
            *mount = sx.stx_mnt_id;
        else
            *mount = DEVICE_MARK | (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
        return 0;
    }
    if (errno != ENOSYS)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    *ino = st.st_ino;
    *mount = DEVICE_MARK | (uint64_t(major(st.st_dev)) << 32) | minor(st.st_dev);
    return 0;
}

int open_subdirectory_below(int dirfd, const char* name, uint64_t mount, uint64_t* ino)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    int state = openat2_state.load(std::memory_order_relaxed);
    if (state >= 0) {
        open_how how {};
        how.flags = flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
        do
            fd = static_cast<int>(syscall(SYS_openat2, dirfd, name, &how, sizeof how));
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            if (state == 0)
                openat2_state.store(1, std::memory_order_relaxed);
        } else if (errno == ENOSYS || (errno == EPERM && state == 0)) {
            // No openat2 (or a filter that refuses it): a plain openat, and
            // the mount checked below alone.
            openat2_state.store(-1, std::memory_order_relaxed);
        } else {
            return -errno;
        }
    }
    if (fd < 0) {
        do
            fd = openat(dirfd, name, flags);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return -errno;
    }
    uint64_t opened_mount;
    int error = identify(fd, &opened_mount, ino);
    if (error == 0 && opened_mount != mount)
        error = EXDEV;
    if (error != 0) {
        close(fd);
        return -error;
    }
    return fd;
}

int open_parent_of(int fd, uint64_t mount, uint64_t* ino)
{
    int parent;
    do
        parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (parent < 0 && errno == EINTR);
    if (parent < 0)
        return -errno;
    uint64_t parent_mount;
    int error = identify(parent, &parent_mount, ino);
    if (error == 0 && parent_mount != mount)
        error = EXDEV;
    if (error != 0) {
        close(parent);
        return -error;
    }
    return parent;
}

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
    close(h->fd);
    h->fd = -1;
    --open_;
    return true;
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
            if (h->retiring) {
                close(h->fd);
                h->fd = -1;
                --open_;
                ++releases_;
                pthread_cond_broadcast(&released_);
            } else {
                make_idle_locked(h);
            }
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
    if (h->retiring) {
        close(h->fd);
        h->fd = -1;
        --open_;
        ++releases_;
        pthread_cond_broadcast(&released_);
        return;
    }
    make_idle_locked(h);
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
    if (h->fd >= 0 && h->users == 0) {
        close(h->fd);
        h->fd = -1;
        --open_;
    }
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
