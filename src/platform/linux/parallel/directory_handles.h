// The open directories of the parallel walks, within a budget of descriptors.
//
// Every directory a walk reaches is a handle: its parent's handle and its
// name there. A handle's descriptor is opened from its parent's descriptor,
// by that one name, never following a link and never onto another mount (the
// mount id from statx must be the root's). When the budget is spent, idle
// descriptors are closed, least recently used first; holding such a handle
// again opens it anew, hand over hand from its nearest open ancestor, and
// checks that every directory on the way is still the one it was (its inode
// number). So no name is ever resolved from the root or through a link, and
// a directory swapped for another or for a link while the walk runs cannot
// lead it anywhere else: the walk meets ESTALE or ELOOP instead.
//
// A directory whose listing is still being read is pinned: its descriptor
// holds the listing's position, so it is never closed for the budget until
// the listing has been read to its end.
//
// Why the walks cannot deadlock over descriptors. Nothing in the cache
// waits: an open that finds no descriptor to be had answers at once. The
// walks hand out work in jobs of three kinds, and each job holds at most two
// handles at any moment that are not pinned:
//   - reading on in a pinned listing: its own descriptor, which is open;
//   - opening a directory (or removing an emptied one): its parent, opened
//     again hand over hand if need be, and the directory itself.
// A job that may open descriptors starts only when `admit` finds room for
// two more besides the root, the pinned listings and the two of every such
// job running; a pinned listing stays charged until its descriptor is idle
// again. So within the budget an admitted job's open always finds a
// descriptor, closing an idle one if it must: it never waits and it ends.
// When no job can be admitted, a thread reads on in a pinned listing (which
// needs no new descriptor and, read to its end, frees one), or waits for a
// running job to end, which it does; with nothing running it is admitted
// regardless, and its open meets the process's own limit.
//
// The budget is only an estimate of what the process may open: descriptors
// inherited from the caller, the core's own listings, or a close that did
// not give one back all leave fewer. When the kernel answers EMFILE or
// ENFILE, the budget shrinks to what the cache has open, idle descriptors are
// closed and the open tried again; with none idle it gives EAGAIN when
// another job or a pinned listing holds descriptors that will come back (the
// job goes back, and its thread reads on or waits as above), and otherwise
// the error itself: nobody will give a descriptor back, and the walk hands
// the directory to the sequential walk or fails it with that reason.
#pragma once

#include <atomic>
#include <dirent.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "held_lock.h"
#include "listed_entry.h"

namespace engine {

// How the walks open a directory below another: with openat2, which refuses
// links, ".." and other mounts in the kernel itself, or, where the kernel
// has no openat2, with openat and O_NOFOLLOW and the mount id checked after.
// The platform decides once which one the kernel takes.
enum class resolution : uint8_t { openat2, openat_and_mount_check };

// What becomes of the descriptor a walk is started from.
enum class root_descriptor : uint8_t {
    reopened, // the caller keeps it; the walk opens the directory anew
    adopted, // the walk takes it over, and closes it at its end
};

// One directory of a walk. The walk owns the memory and the name; the cache
// only reads parent, name and ino, and keeps the rest.
struct directory_handle {
    directory_handle* parent = nullptr; // nullptr for the root
    const char* name = nullptr; // its name in the parent
    uint64_t ino = 0; // set by the first open; checked when opened again

    // Kept by the cache, under its lock.
    enum class state : uint8_t { closed, held, pinned, idle };
    int fd = -1;
    unsigned users = 0;
    state counted = state::closed; // what the cache's counts hold it as
    bool retiring = false; // to be closed as soon as nobody holds it
    bool pinned = false; // its listing is being read: never closed for the budget
    bool charged = false; // pinned since it was last idle: counted by admit
    directory_handle* older = nullptr;
    directory_handle* newer = nullptr;
};

// Opens the directory name below dirfd for listing, the one way the walks
// open anything: no link followed, no mount crossed (the mount id must be
// `mount`). Gives the descriptor, or -errno (EXDEV for another mount), and
// the directory's inode number.
int open_subdirectory_below(int dirfd, const char* name, resolution how, uint64_t mount, uint64_t* ino);
// The parent of the directory fd (its ".."), opened for listing, on the
// mount `mount`: the descriptor or -errno, and its inode number.
int open_parent_of(int fd, uint64_t mount, uint64_t* ino);
// How a read of a listing ended: with more to read, at the listing's end,
// or at an error, which ends a listing as its end does (what has been read
// is all it gives).
enum class listing_end { more, ended, broken };
// Reads fd's listing into buffer: the bytes read. A listing that leaves room
// in the buffer is read on at once, as the sequential walk reads it, so
// that a small directory is read to its end by one call of this.
ssize_t read_listing(int fd, char* buffer, size_t size, listing_end* end);
// The least room a read of a listing needs: one entry of the longest name.
inline constexpr size_t LISTING_ENTRY_ROOM = offsetof(dirent64, d_name) + 256 + 8;
// The mount id of an open file (its device number where statx cannot tell),
// and its inode number: 0, or an errno.
int identify(int fd, uint64_t* mount, uint64_t* ino);

// The entry at *at of the length bytes that read_listing gave, "." and ".."
// passed over; *at moves past it. nullptr after the last.
inline const dirent64* next_listed(const char* buffer, ssize_t length, ssize_t* at)
{
    while (*at < length) {
        auto* entry = reinterpret_cast<const dirent64*>(buffer + *at);
        *at += entry->d_reclen;
        if (!listing::is_dot_name(entry->d_name))
            return entry;
    }
    return nullptr;
}

// Whether a job that may open descriptors starts only when there is room
// for it, or at once (the thread has nothing else it may do, and nobody
// else runs a job).
enum class admission : uint8_t { when_room, regardless };
// What a job was given: room to open descriptors (it was admitted), or
// none (it only reads on in a listing already open).
enum class job_room : uint8_t { may_open, reads_only };

class descriptor_cache {
public:
    descriptor_cache() = default;
    descriptor_cache(const descriptor_cache&) = delete;
    descriptor_cache& operator=(const descriptor_cache&) = delete;
    ~descriptor_cache() { stop(); }

    // The root of the walk is root_fd's directory, opened anew or taken
    // over, open until stop. At most `budget` descriptors are kept open, the
    // root's included. 0, or an errno (a descriptor to be adopted then stays
    // the caller's).
    int start(int root_fd, directory_handle* root, unsigned budget, resolution how,
        root_descriptor mode = root_descriptor::reopened);
    // Closes the root's descriptor and every idle one. Nobody may hold a
    // handle; handles not retired are left with fd -1.
    void stop();

    // The budget a walk starts with: `wanted`, or when that is 0 a share of
    // the soft limit on open files (the rest is the console's and the
    // sequential walk's). The kernel's own answer shrinks it as the walk
    // goes, so a guess too large costs a refused open, never a wait.
    static unsigned budget_for(unsigned wanted);

    // A job that may open descriptors begins: true when it may run now
    // (always, `regardless`). Every job ends with job_ended. Both
    // are called with the walk's own lock held, which keeps the count of
    // admitted jobs; what they read of the cache's counts may be a moment
    // old, and is on the safe side: the pinned listings a job adds are
    // within its own two, and the budget only ever shrinks, which a refused
    // open then meets (see above).
    bool admit(admission how);
    // Whether `jobs` more could be admitted now.
    bool has_room_for(unsigned jobs) const;
    // A job has ended, with the walk's lock held: what it was admitted with
    // goes back, and of the `waiting` threads that found no room for their
    // jobs (they wait on `room`), one is woken when there is room for one
    // more besides what the thread that ran it takes itself, and all of them
    // once no job runs (`running` is what still does), to look again.
    void job_ended(job_room given, pthread_cond_t* room, unsigned waiting, unsigned running);

    // Opens child, named child->name in parent, for the first time, pinned
    // for its listing to be read; the caller holds parent. 0 with child
    // held, or an errno (EAGAIN: let go of everything and try again later).
    int open_first(directory_handle* parent, directory_handle* child);
    // The same, holding parent (opened again if need be) for the while.
    int open_child(directory_handle* parent, directory_handle* child);
    // Holds h's descriptor, opening it again if it was closed for the
    // budget: 0 with *fd, or an errno (ESTALE: h, or a directory above it,
    // is no longer the directory it was; EAGAIN: try again later).
    int hold(directory_handle* h, int* fd);
    // Holds the parent of child, which the caller holds or has just let go
    // of: from child's own descriptor when the parent's was closed.
    int hold_parent(directory_handle* child, int* fd);
    void release(directory_handle* h);
    // Its listing has been read to the end: the descriptor may be closed.
    void unpin(directory_handle* h);
    // Unpins (when `ended`) and releases.
    void release(directory_handle* h, bool ended);
    // Releases, and closes the descriptor once nobody holds it: for a
    // directory nothing will need again.
    void release_and_retire(directory_handle* h);
    // Closes h's descriptor once nobody holds it, and from then on after
    // every hold (a walk that opens it again on the way to a directory
    // below it does not keep it open).
    void retire(directory_handle* h);

    uint64_t mount() const { return mount_; }
    // How many descriptors the cache has had open at once, the root's
    // included, since it started: never more than its budget.
    unsigned peak();
    // The budget as the kernel's answers have left it.
    unsigned budget();

private:
    int open_counted(int dirfd, const char* name, uint64_t* ino, const directory_handle* mine);
    bool others_give_back_locked(const directory_handle* mine) const;
    int open_step(directory_handle*& above, directory_handle* step);
    int settle(directory_handle*& above, directory_handle* step, int got, uint64_t ino);
    void grab_locked(directory_handle* h);
    void release_locked(directory_handle* h);
    void recount_locked(directory_handle* h);
    bool evict_one_locked();
    void close_locked(directory_handle* h);
    void make_idle_locked(directory_handle* h);
    void unlink_idle_locked(directory_handle* h);

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    directory_handle* root_ = nullptr;
    resolution how_ = resolution::openat2;
    uint64_t mount_ = 0;
    // Written under the lock; read by admit without it.
    std::atomic<unsigned> budget_ { 0 };
    unsigned open_ = 0; // descriptors open or being opened, the root's included
    unsigned peak_ = 0; // the most open_ has been
    // Every handle but the root whose descriptor is open is counted in
    // exactly one of these, or is idle, on the list from oldest_ to newest_
    // and closed first (recount_locked keeps them).
    unsigned held_ = 0; // held by a job
    unsigned pinned_ = 0; // pinned, not held: their listings will go on
    std::atomic<unsigned> charged_ { 0 }; // pinned since last idle, held or not
    unsigned admitted_ = 0; // jobs that may open descriptors, running; under the walk's lock
    directory_handle* oldest_ = nullptr;
    directory_handle* newest_ = nullptr;
};

// At the end of a walk: the handle of every node on its list of nodes alive
// (linked by all_next) retired, all but the root's, which the cache holds
// itself; the list is left empty.
template <class Node> void retire_alive(descriptor_cache& cache, Node*& all, const Node* root)
{
    while (Node* node = all) {
        all = node->all_next;
        if (node != root)
            cache.retire(&node->handle);
    }
}

} // namespace engine
