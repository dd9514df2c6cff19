// The parallel deletion's workers: the reads of a listing that delete what
// it holds and find its subdirectories, and the run that hands a directory
// to them.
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
    ssize_t length = read_listing(fd, buffer, DELETE_CHUNK, &end);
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
    ssize_t at = 0;
    while (const dirent64* entry = stopping_.load() ? nullptr : next_listed(buffer, length, &at)) {
        const char* name = entry->d_name;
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
        link_alive(all_, child);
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
    char* buffer = static_cast<char*>(malloc(DELETE_CHUNK));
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
    files_removed_.store(0);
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
    retire_alive(cache_, all_, root_);
    pool_.reset();
    root_ = nullptr;
    stack_ = paused_ = nullptr;
    report_ = nullptr;
    return complete;
}

} // namespace host
