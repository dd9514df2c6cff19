// The parallel deletion's reads of a listing: each read's entries looked
// at, its subdirectories made nodes, and the rest deleted as far as the
// frontier lets it.
#include "delete_node.h"
#include "held_lock.h"
#include "listed_entry.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>

namespace engine {

parallel_delete::job_end parallel_delete::read_on(delete_node* node, char* buffer)
{
    // Its listing is pinned, so its descriptor is open: holding it opens
    // nothing.
    int fd;
    int error = cache_.hold(&node->handle, &fd);
    if (error == 0)
        return read_chunk(node, fd, buffer, job_room::reads_only);
    stop(next_read_of(node), node, nullptr, true, delete_report::left, error);
    held_lock held(mutex_);
    looked_locked(&node->unread);
    end_job_locked(node);
    return job_end::done;
}

// One read of node's listing, through fd, which the job holds: the rest of
// the listing handed on as a job of its own, every entry looked at, the
// subdirectories made nodes, then what is not a directory deleted as far as
// the frontier has passed it.
parallel_delete::job_end parallel_delete::read_chunk(delete_node* node, int fd, char* buffer, job_room room)
{
    listing_end end;
    ssize_t length = read_listing(fd, buffer, DELETE_CHUNK, &end);
    if (length <= 0)
        return listing_ended(node, room);
    bool ended = end != listing_end::more;
    // The rest of the listing goes to the other threads now, or, where one
    // thread deletes in a directory at a time, once this read's entries are
    // gone or wait.
    bool hand_on_now = !ended && removers_ == in_one_directory::many_threads;
    uint64_t chunk;
    delete_placed looking {};
    bool marked;
    {
        held_lock held(mutex_);
        marked = begin_read_locked(node, ended, hand_on_now, &chunk, &looking);
    }
    ssize_t looked = look_at_read(node, chunk, fd, buffer, length, marked, &looking);
    return delete_read(node, chunk, fd, buffer, looked, !ended && !hand_on_now, room);
}

// The end of the listing, or a listing that cannot be read further, which
// ends there as the platform's own does: the removal of the directory then
// fails if anything is left in it.
parallel_delete::job_end parallel_delete::listing_ended(delete_node* node, job_room room)
{
    cache_.release(&node->handle, true);
    delete_node* emptied;
    {
        held_lock held(mutex_);
        looked_locked(&node->unread);
        emptied = end_job_locked(node); // its listing has ended
    }
    return complete(emptied, room);
}

// A read has been made: its number in *chunk, and the mark of its entries,
// which are looked at from the first on, put in *looking, the rest of the
// listing from the next read's. False when there is no room for the marks
// of its subdirectories (the heap keeps room for those of every read being
// looked at).
bool parallel_delete::begin_read_locked(
    delete_node* node, bool ended, bool hand_on_now, uint64_t* chunk, delete_placed* looking)
{
    // The reads of one listing follow one another: the next is handed on
    // only here or after this read.
    *chunk = node->reads++;
    // This read's entries hold the directory too; the listing's own
    // reference goes on with the rest of it.
    ++node->refs;
    bool marked = heap_reserve(unlooked_, (reads_looking_ + 1) * ENTRIES_A_READ + 1);
    if (marked) {
        ++reads_looking_;
        looking->at = { node, *chunk * ENTRY_RANKS };
        heap_add(unlooked_, looking);
    }
    if (ended) {
        cache_.unpin(&node->handle);
        --node->refs; // the listing's own: it has ended
        looked_locked(&node->unread);
        return marked;
    }
    if (marked) {
        node->unread.at = next_read_of(node);
        heap_moved_later(unlooked_, &node->unread);
    }
    if (hand_on_now)
        hand_on_listing_locked(node);
    return marked;
}

// Looks at the read's entries, and then lets the frontier past them, with
// the marks of the subdirectories found in their place; the length of the
// entries looked at. Without room for those marks, the walk goes on from
// the read's first entry.
ssize_t parallel_delete::look_at_read(delete_node* node, uint64_t chunk, int fd, char* buffer, ssize_t length,
    bool marked, delete_placed* looking)
{
    if (!marked) {
        ssize_t at = 0;
        if (const dirent64* first = next_listed(buffer, length, &at))
            stop({ node, chunk * ENTRY_RANKS }, node, first->d_name, false, delete_report::left, ENOMEM);
        return 0;
    }
    delete_node* children = nullptr;
    ssize_t looked = look_at_entries(node, chunk, fd, buffer, length, &children);
    held_lock held(mutex_);
    adopt_children_locked(node, children);
    --reads_looking_;
    looked_locked(looking);
    return looked;
}

// Deletes the read's entries that were looked at, as far as the frontier
// lets it (the rest waits for it), and ends the job, handing on the rest of
// the listing when that was left until now.
parallel_delete::job_end parallel_delete::delete_read(delete_node* node, uint64_t chunk, int fd, char* buffer,
    ssize_t looked, bool hand_on_later, job_room room)
{
    delete_waiting read {};
    read.kind = waiting_kind::entries;
    read.node = node;
    read.listing = buffer;
    read.length = looked;
    read.rank = chunk * ENTRY_RANKS;
    uint64_t removed = 0;
    delete_looked(&read, fd, &removed);
    // What is left of the read's count, for the progress line.
    if (removed > 0)
        files_removed_.fetch_add(removed, std::memory_order_relaxed);
    cache_.release(&node->handle);
    delete_node* emptied = nullptr;
    {
        held_lock held(mutex_);
        if (hand_on_later)
            hand_on_listing_locked(node);
        // What waits holds the directory on its own.
        emptied = end_job_locked(node);
    }
    return complete(emptied, room);
}

// Looks at the entries of one read, the read `chunk` of node's listing:
// each is marked in the buffer, LOOKED_FILE when it is to be deleted; the
// subdirectories are made nodes (on *children). Gives the length of the
// entries looked at: all of them, or those before the first that comes
// after the stop or that the sequential walk must see.
ssize_t parallel_delete::look_at_entries(
    delete_node* node, uint64_t chunk, int fd, char* buffer, ssize_t length, delete_node** children)
{
    ssize_t at = 0;
    ssize_t before = 0; // where the entry looked at begins
    uint64_t rank = chunk * ENTRY_RANKS;
    // The buffer is the job's own: each entry's mark goes in its d_type.
    for (dirent64* entry; (entry = const_cast<dirent64*>(next_listed(buffer, length, &at))) != nullptr;
         ++rank, before = at) {
        place here { node, rank };
        if (after_stop(here))
            return before;
        const char* name = entry->d_name;
        listing::listed_entry listed = listing::read_listed_entry(fd, entry);
        unsigned char mark = DT_UNKNOWN;
        if (listed.kind == listing::entry_kind::unknown) {
            stop(here, node, name, false, delete_report::left, listed.error);
            return before;
        }
        if (listed.kind == listing::entry_kind::file) {
            if (listing::is_read_only(listed) && limits_.read_only == read_only_files::asked_about) {
                stop(here, node, name, false, delete_report::left, 0);
                return before;
            }
            mark = LOOKED_FILE;
        } else if (listed.kind == listing::entry_kind::directory) {
            unsigned name_length = static_cast<unsigned>(strlen(name));
            if (!walks_into(
                    limits_, prunall::pattern_below(node->pattern_length, name_length), node->depth + 1)
                || node->depth + 2 >= PLACE_DEPTH) {
                stop(here, node, name, true, delete_report::left, 0);
                return before;
            }
            delete_node* child = make_node(pool_, node, name, name_length);
            if (child == nullptr) {
                stop(here, node, name, true, delete_report::left, ENOMEM);
                return before;
            }
            child->listed_ino = entry->d_ino;
            child->rank = rank;
            child->refs = 1;
            child->stack_next = *children;
            *children = child;
        }
        entry->d_type = mark;
    }
    return length;
}

} // namespace engine
