// The parallel deletion's bookkeeping: its nodes, the stop at the first
// entry left to the core, the stack of pending directories, and the removal
// of each directory once everything in it is gone.
#include "delete_node.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

size_t node_size(unsigned name_length)
{
    size_t size = offsetof(delete_node, name) + name_length + 1;
    return size < sizeof(delete_node) ? sizeof(delete_node) : size;
}

delete_node* make_node(node_pool& pool, delete_node* parent, const char* name, unsigned length)
{
    auto* node = static_cast<delete_node*>(pool.allocate(node_size(length)));
    if (node == nullptr)
        return nullptr;
    // Value-initialised: every member zero, the handle's own defaults.
    new (node) delete_node();
    memcpy(node->name, name, length + 1);
    node->handle.parent = parent != nullptr ? &parent->handle : nullptr;
    node->handle.name = node->name;
    node->parent = parent;
    node->name_length = length;
    if (parent != nullptr) {
        node->depth = parent->depth + 1;
        node->pattern_length = parent->pattern_length + length + 1;
    }
    return node;
}

int parallel_delete::remove(int dirfd, const char* name, int flags)
{
    int done = hooks_ != nullptr && hooks_->unlink != nullptr
        ? hooks_->unlink(hooks_->context, dirfd, name, flags)
        : unlinkat(dirfd, name, flags);
    if (done == 0 && flags == 0)
        files_removed_.fetch_add(1, std::memory_order_relaxed);
    return done;
}

bool parallel_delete::is_working_directory(int parent_fd, const char* name, uint64_t ino)
{
    if (!working_on_mount_ || ino != working_ino_)
        return false;
    struct stat st;
    return fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == working_ino_
        && static_cast<uint64_t>(st.st_dev) == working_dev_;
}

void parallel_delete::stop(
    delete_node* node, const char* name, bool directory, delete_report::kind_t kind, int error)
{
    bool expected = false;
    if (!reported_.compare_exchange_strong(expected, true))
        return;
    // The path from the root down: the names of node's ancestors below the
    // root, node's own, then name.
    unsigned length = name != nullptr ? static_cast<unsigned>(strlen(name)) : 0;
    bool separate = false;
    for (const delete_node* n = node; n != nullptr && n != root_; n = n->parent) {
        length += n->name_length + (separate || name != nullptr ? 1 : 0);
        separate = true;
    }
    delete_report& r = *report_;
    r.kind = kind;
    r.error = error;
    r.directory = directory;
    if (length >= sizeof r.path) {
        // Beyond any path the walk can spell: only the entry's own name.
        length = name != nullptr ? static_cast<unsigned>(strlen(name)) : node->name_length;
        memcpy(r.path, name != nullptr ? name : node->name, length);
    } else {
        unsigned end = length;
        if (name != nullptr) {
            unsigned n = static_cast<unsigned>(strlen(name));
            end -= n;
            memcpy(r.path + end, name, n);
        }
        for (const delete_node* n = node; n != nullptr && n != root_; n = n->parent) {
            if (end < length)
                r.path[--end] = '/';
            end -= n->name_length;
            memcpy(r.path + end, n->name, n->name_length);
        }
    }
    r.path[length] = 0;
    r.length = length;
    stopping_.store(true);
    if (hooks_ != nullptr && hooks_->stopped != nullptr)
        hooks_->stopped(hooks_->context);
    pthread_mutex_lock(&mutex_);
    pthread_cond_broadcast(&work_);
    pthread_mutex_unlock(&mutex_);
}

void parallel_delete::push_locked(delete_node* node)
{
    node->stack_next = stack_;
    stack_ = node;
    if (idle_ > 0)
        pthread_cond_signal(&work_);
}

// A job that could not have a descriptor for now goes back on the stack,
// its listing's reference with it.
void parallel_delete::requeue(delete_node* node)
{
    pthread_mutex_lock(&mutex_);
    if (!stopping_.load())
        push_locked(node);
    pthread_mutex_unlock(&mutex_);
    sched_yield();
}

// After a job went back for want of a descriptor: the rest of a listing
// already open needs none, and reading it to its end frees one.
delete_node* parallel_delete::take_open_job_locked()
{
    for (delete_node** link = &stack_; *link != nullptr; link = &(*link)->stack_next) {
        delete_node* node = *link;
        if (node->opened) {
            *link = node->stack_next;
            return node;
        }
    }
    return nullptr;
}

void parallel_delete::free_locked(delete_node* node)
{
    unlink_alive(all_, node);
    --nodes_;
    pool_.release(node, node_size(node->name_length));
    if (paused_ != nullptr && nodes_ < MANY_DIRECTORIES / 2) {
        while (delete_node* listing = paused_) {
            paused_ = listing->stack_next;
            push_locked(listing);
        }
    }
}

// One job ended: gives the node back when that was its last reference.
delete_node* parallel_delete::end_job_locked(delete_node* node)
{
    return --node->refs == 0 ? node : nullptr;
}

// An emptied directory: removed from its parent, which may be empty then.
void parallel_delete::complete(delete_node* node)
{
    while (node != nullptr) {
        if (node == root_) {
            pthread_mutex_lock(&mutex_);
            finished_ = true;
            pthread_cond_broadcast(&work_);
            pthread_mutex_unlock(&mutex_);
            return;
        }
        delete_node* parent = node->parent;
        if (!node->removed) {
            if (stopping_.load())
                return;
            // The way back up, through the emptied directory itself when the
            // parent's descriptor was closed for the budget.
            int parent_fd;
            int error;
            while ((error = cache_.hold_parent(&node->handle, &parent_fd)) == EAGAIN)
                sched_yield(); // it holds nothing: the others will give back
            cache_.retire(&node->handle);
            if (error != 0) {
                stop(node, nullptr, true, delete_report::left, error);
                return;
            }
            uint64_t ino = node->opened ? node->handle.ino : node->listed_ino;
            if (is_working_directory(parent_fd, node->name, ino)) {
                cache_.release(&parent->handle);
                stop(node, nullptr, true, delete_report::left, EBUSY);
                return;
            }
            if (stopping_.load()) {
                cache_.release(&parent->handle);
                return;
            }
            int result = remove(parent_fd, node->name, AT_REMOVEDIR);
            error = errno;
            cache_.release(&parent->handle);
            if (result != 0) {
                stop(node, nullptr, true, delete_report::failed, error);
                return;
            }
        }
        cache_.retire(&node->handle);
        pthread_mutex_lock(&mutex_);
        free_locked(node);
        node = end_job_locked(parent);
        pthread_mutex_unlock(&mutex_);
    }
}

} // namespace host
