#include "parallel_delete.h"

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

// One directory being emptied.
struct delete_node {
    directory_handle handle;
    delete_node* parent;
    delete_node* all_prev;
    delete_node* all_next;
    delete_node* stack_next;
    uint64_t listed_ino; // as its parent's listing gave it
    unsigned depth;
    unsigned pattern_length;
    // Held by its listing until that ends, by each job, by each child alive.
    unsigned refs;
    bool opened;
    bool removed; // it went without being listed
    unsigned name_length;
    char name[1];
};

namespace {

constexpr unsigned CHUNK = 32 * 1024;
constexpr unsigned MANY_DIRECTORIES = 8192;

bool is_dot_name(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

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

} // namespace

int parallel_delete::remove(int dirfd, const char* name, int flags)
{
    if (hooks_ != nullptr && hooks_->unlink != nullptr)
        return hooks_->unlink(hooks_->context, dirfd, name, flags);
    return unlinkat(dirfd, name, flags);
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
    if (node->all_prev != nullptr)
        node->all_prev->all_next = node->all_next;
    else
        all_ = node->all_next;
    if (node->all_next != nullptr)
        node->all_next->all_prev = node->all_prev;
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

// False, unless the job could have no descriptor for now and went back.
bool parallel_delete::run_job(delete_node* node, char* buffer)
{
    int fd = -1;
    if (!node->opened) {
        delete_node* parent = node->parent;
        int parent_fd;
        int error = cache_.hold(&parent->handle, &parent_fd);
        if (error == EAGAIN) {
            requeue(node);
            return true;
        }
        if (error != 0) {
            stop(node, nullptr, true, delete_report::left, error);
        } else if ((error = cache_.open_first(&parent->handle, &node->handle)) == 0) {
            node->opened = true;
            cache_.release(&parent->handle);
            fd = node->handle.fd;
        } else if (error == EAGAIN) {
            cache_.release(&parent->handle);
            requeue(node);
            return true;
        } else if (error == EMFILE || error == ENFILE) {
            cache_.release(&parent->handle);
            stop(node, nullptr, true, delete_report::left, error);
        } else {
            // A directory that cannot be listed is removed all the same, as
            // the sequential walk tries to: an empty one goes.
            bool removed = false;
            if (is_working_directory(parent_fd, node->name, node->listed_ino)) {
                stop(node, nullptr, true, delete_report::left, EBUSY);
            } else if (!stopping_.load()) {
                if (remove(parent_fd, node->name, AT_REMOVEDIR) == 0)
                    removed = true;
                else
                    stop(node, nullptr, true, delete_report::failed, errno);
            }
            cache_.release(&parent->handle);
            if (removed) {
                pthread_mutex_lock(&mutex_);
                node->removed = true;
                delete_node* emptied = end_job_locked(node); // its listing, never to be read
                pthread_mutex_unlock(&mutex_);
                complete(emptied);
                return false;
            }
        }
        if (fd < 0) {
            pthread_mutex_lock(&mutex_);
            end_job_locked(node);
            pthread_mutex_unlock(&mutex_);
            return false;
        }
    } else if (int error = cache_.hold(&node->handle, &fd)) {
        if (error == EAGAIN) {
            requeue(node);
            return true;
        }
        stop(node, nullptr, true, delete_report::left, error);
        pthread_mutex_lock(&mutex_);
        end_job_locked(node);
        pthread_mutex_unlock(&mutex_);
        return false;
    }

    unsigned descriptors = cache_.open_count();
    listing_end end;
    ssize_t length = read_listing(fd, buffer, CHUNK, &end);
    bool ended = end != listing_end::more;
    if (length <= 0) {
        // The end of the listing, or a listing that cannot be read further,
        // which ends there as the platform's own does: the removal of the
        // directory then fails if anything is left in it.
        cache_.unpin(&node->handle);
        cache_.release(&node->handle);
        pthread_mutex_lock(&mutex_);
        if (descriptors > peak_descriptors_)
            peak_descriptors_ = descriptors;
        delete_node* emptied = end_job_locked(node); // its listing has ended
        pthread_mutex_unlock(&mutex_);
        complete(emptied);
        return false;
    }
    pthread_mutex_lock(&mutex_);
    if (descriptors > peak_descriptors_)
        peak_descriptors_ = descriptors;
    // This read's entries hold the directory too; the listing's own
    // reference goes on with the rest of it, which any thread may read now,
    // unless very many directories are waiting already: then it waits until
    // they are fewer, so that a huge directory is not held in memory whole.
    ++node->refs;
    if (ended) {
        cache_.unpin(&node->handle);
        --node->refs; // the listing's own: it has ended
    } else if (!stopping_.load()) {
        if (nodes_ < MANY_DIRECTORIES) {
            push_locked(node);
        } else {
            node->stack_next = paused_;
            paused_ = node;
        }
    }
    pthread_mutex_unlock(&mutex_);

    delete_node* children = nullptr;
    for (ssize_t at = 0; at < length && !stopping_.load();) {
        auto* entry = reinterpret_cast<dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (is_dot_name(name))
            continue;
        bool directory = entry->d_type == DT_DIR;
        if (!directory) {
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue; // gone since it was listed
                stop(node, name, false, delete_report::left, errno);
                break;
            }
            directory = S_ISDIR(st.st_mode);
            if (!directory) {
                if ((st.st_mode & S_IWUSR) == 0) {
                    stop(node, name, false, delete_report::left, 0);
                    break;
                }
                if (stopping_.load())
                    break;
                if (remove(fd, name, 0) != 0) {
                    stop(node, name, false, delete_report::failed, errno);
                    break;
                }
                continue;
            }
        }
        unsigned name_length = static_cast<unsigned>(strlen(name));
        if (node->pattern_length + name_length + 1 >= limits_.pattern_size
            || node->depth + 1 >= limits_.max_depth) {
            stop(node, name, true, delete_report::left, 0);
            break;
        }
        delete_node* child = make_node(pool_, node, name, name_length);
        if (child == nullptr) {
            stop(node, name, true, delete_report::left, ENOMEM);
            break;
        }
        child->listed_ino = entry->d_ino;
        child->refs = 1;
        child->stack_next = children;
        children = child;
    }
    cache_.release(&node->handle);

    pthread_mutex_lock(&mutex_);
    // The rest of this listing, when nobody has taken it yet, stays on top
    // of the subdirectories found in it: a listing read to its end gives
    // its descriptor back to the budget before the walk goes deep.
    delete_node* below = stack_ == node ? node : nullptr;
    while (delete_node* child = children) {
        children = child->stack_next;
        if (stopping_.load()) {
            pool_.release(child, node_size(child->name_length));
            continue;
        }
        child->all_next = all_;
        if (all_ != nullptr)
            all_->all_prev = child;
        all_ = child;
        ++node->refs;
        if (++nodes_ > peak_nodes_)
            peak_nodes_ = nodes_;
        if (below != nullptr) {
            child->stack_next = below->stack_next;
            below->stack_next = child;
            if (idle_ > 0)
                pthread_cond_signal(&work_);
        } else {
            push_locked(child);
        }
    }
    delete_node* emptied = end_job_locked(node);
    pthread_mutex_unlock(&mutex_);
    complete(emptied);
    return false;
}

void parallel_delete::work(void* deletion)
{
    static_cast<parallel_delete*>(deletion)->serve();
}

void parallel_delete::serve()
{
    char* buffer = static_cast<char*>(malloc(CHUNK));
    if (buffer == nullptr)
        return; // the others go on without this thread
    bool starved = false;
    pthread_mutex_lock(&mutex_);
    while (!finished_ && !stopping_.load()) {
        delete_node* node = starved ? take_open_job_locked() : nullptr;
        if (node == nullptr && (node = stack_) != nullptr)
            stack_ = node->stack_next;
        if (node == nullptr) {
            ++idle_;
            pthread_cond_wait(&work_, &mutex_);
            --idle_;
            continue;
        }
        node->stack_next = nullptr;
        pthread_mutex_unlock(&mutex_);
        starved = run_job(node, buffer);
        pthread_mutex_lock(&mutex_);
    }
    pthread_mutex_unlock(&mutex_);
    free(buffer);
}

bool parallel_delete::run(worker_pool& pool, int root_fd, const walk_limits& limits, delete_report* report,
    const delete_options& options)
{
    *report = delete_report {};
    report_ = report;
    hooks_ = options.hooks;
    limits_ = limits;
    finished_ = false;
    stopping_.store(false);
    reported_.store(false);
    all_ = stack_ = paused_ = nullptr;
    idle_ = 0;
    nodes_ = peak_nodes_ = peak_descriptors_ = 0;

    root_ = make_node(pool_, nullptr, "", 0);
    if (root_ == nullptr) {
        report->kind = delete_report::left;
        report->error = ENOMEM;
        return false;
    }
    root_->pattern_length = limits.pattern_length;
    root_->opened = true;
    root_->refs = 1;
    unsigned budget = descriptor_cache::budget_for(pool.workers() + 1, options.descriptors);
    int error = cache_.start(root_fd, &root_->handle, budget);
    if (error != 0 || limits.max_depth == 0) {
        if (error == 0)
            cache_.stop();
        pool_.reset();
        root_ = nullptr;
        report->kind = delete_report::left;
        report->error = error;
        return false;
    }
    all_ = root_;
    nodes_ = peak_nodes_ = 1;

    working_on_mount_ = false;
    int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here >= 0) {
        uint64_t mount;
        uint64_t ino;
        struct stat st;
        if (identify(here, &mount, &ino) == 0 && mount == cache_.mount() && fstat(here, &st) == 0) {
            working_on_mount_ = true;
            working_ino_ = st.st_ino;
            working_dev_ = static_cast<uint64_t>(st.st_dev);
        }
        close(here);
    }

    stack_ = root_;
    if (pool.workers() > 0)
        pool.begin(work, this);
    serve();
    if (pool.workers() > 0)
        pool.wait();

    bool complete = finished_ && !reported_.load();
    cache_.stop();
    while (delete_node* node = all_) {
        all_ = node->all_next;
        if (node != root_)
            cache_.retire(&node->handle);
    }
    pool_.reset();
    root_ = nullptr;
    stack_ = paused_ = nullptr;
    report_ = nullptr;
    return complete;
}

} // namespace host
