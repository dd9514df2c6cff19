// The open directories of the parallel walks, within a budget of descriptors.
//
// A directory whose listing is still being read is pinned: its descriptor
// holds the listing's position, so it is never closed for the budget (the
// walks keep such listings few: a directory's listing is read to its end
// before the walk goes deep below it).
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
// When the process runs out of descriptors all the same (EMFILE, ENFILE: the
// budget is only a share of the limit), an open closes idle descriptors and
// tries again, and waits for other threads to give theirs back. When every
// thread that holds one is waiting too, it gives up with EAGAIN: the caller
// lets go of what it holds and tries the same step again later. Only when
// nobody else holds a descriptor does the shortage reach the caller as
// EMFILE or ENFILE, as it would reach the sequential walk.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

namespace host {

// One directory of a walk. The walk owns the memory and the name; the cache
// only reads parent, name and ino, and keeps the rest.
struct directory_handle {
    directory_handle* parent = nullptr; // nullptr for the root
    const char* name = nullptr; // its name in the parent
    uint64_t ino = 0; // set by open_first; checked when opened again

    // Kept by the cache, under its lock.
    int fd = -1;
    unsigned users = 0;
    bool idle = false; // open, not held, in the least-recently-used list
    bool retiring = false; // to be closed as soon as nobody holds it
    bool pinned = false; // its listing is being read: never closed for the budget
    directory_handle* older = nullptr;
    directory_handle* newer = nullptr;
};

// Opens the directory name below dirfd for listing, the one way the walks
// open anything: no link followed, no mount crossed (the mount id must be
// `mount`). Gives the descriptor, or -errno (EXDEV for another mount), and
// the directory's inode number and mount id.
int open_subdirectory_below(int dirfd, const char* name, uint64_t mount, uint64_t* ino);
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
// The mount id of an open file (its device number where statx cannot tell),
// and its inode number: 0, or an errno.
int identify(int fd, uint64_t* mount, uint64_t* ino);

// "." and "..", which every listing gives and no walk enters.
inline bool is_dot_name(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The entry at *at of the length bytes that read_listing gave, "." and ".."
// passed over; *at moves past it. nullptr after the last.
inline const dirent64* next_listed(const char* buffer, ssize_t length, ssize_t* at)
{
    while (*at < length) {
        auto* entry = reinterpret_cast<const dirent64*>(buffer + *at);
        *at += entry->d_reclen;
        if (!is_dot_name(entry->d_name))
            return entry;
    }
    return nullptr;
}

class descriptor_cache {
public:
    descriptor_cache() = default;
    descriptor_cache(const descriptor_cache&) = delete;
    descriptor_cache& operator=(const descriptor_cache&) = delete;
    ~descriptor_cache() { stop(); }

    // The root of the walk is root_fd's directory opened anew (its own
    // position in the listing), open until stop. At
    // most `budget` descriptors are kept open while idle. 0, or an errno.
    int start(int root_fd, directory_handle* root, unsigned budget);
    // Closes the root's duplicate and every idle descriptor. Nobody may hold
    // a handle; handles not retired are left with fd -1.
    void stop();

    // A budget for `threads` threads: `wanted`, or when that is 0 a share
    // of the soft limit on open files, leaving the rest to the sequential
    // walk and the console; never less than the threads hold at once (two
    // each, and the root), or the directories they are about to use would
    // be closed under them again and again.
    static unsigned budget_for(unsigned threads, unsigned wanted);

    // Opens child, named child->name in parent, for the first time, pinned
    // for the listing to be read; the caller holds parent. 0 with child
    // held, or an errno (EAGAIN: let go and try again).
    int open_first(directory_handle* parent, directory_handle* child);
    // Opens child below parent for the first time, as open_first, holding
    // parent (opened again if need be) for the while: 0 with child held, or
    // an errno.
    int open_child(directory_handle* parent, directory_handle* child);
    // Its listing has been read to the end: the descriptor may be closed.
    void unpin(directory_handle* h);
    // release, with unpin first when `ended`; release_and_retire closes the
    // descriptor too, for a directory nothing will need again.
    void release(directory_handle* h, bool ended);
    void release_and_retire(directory_handle* h);
    // Holds h's descriptor, opening it again if it was closed for the
    // budget: 0 with *fd, or an errno (ESTALE: h, or a directory above it,
    // is no longer the directory it was; EAGAIN: try again later).
    int hold(directory_handle* h, int* fd);
    // Holds the parent of child, which the caller holds or has just let go
    // of: from child's own descriptor when the parent's was closed.
    int hold_parent(directory_handle* child, int* fd);
    void release(directory_handle* h);
    // Closes h's descriptor once nobody holds it, and from then on after
    // every hold (a walk that opens it again on the way to a directory
    // below it does not keep it open).
    void retire(directory_handle* h);

    uint64_t mount() const { return mount_; }
    // How many descriptors the cache has open now, the root's included.
    unsigned open_count();

private:
    int open_counted(int dirfd, const char* name, uint64_t* ino, unsigned held);
    int open_step(directory_handle*& above, directory_handle* step);
    int settle(directory_handle*& above, directory_handle* step, int got, uint64_t ino);
    void grab_locked(directory_handle* h);
    void release_locked(directory_handle* h);
    void make_idle_locked(directory_handle* h);
    bool evict_one_locked();
    void close_locked(directory_handle* h);
    void let_go_locked(directory_handle* h);
    void unlink_idle_locked(directory_handle* h);

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t released_ = PTHREAD_COND_INITIALIZER;
    directory_handle* root_ = nullptr;
    uint64_t mount_ = 0;
    unsigned budget_ = 0;
    unsigned open_ = 0; // descriptors open or being opened
    unsigned held_ = 0; // non-root handles with users
    unsigned waiting_held_ = 0; // of those, held by threads waiting for a descriptor
    unsigned pinned_idle_ = 0; // pinned, open, not held: their listings will go on
    unsigned long releases_ = 0;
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

} // namespace host
