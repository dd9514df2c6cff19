// The walks' mutexes held for a scope, so that no way out of a function
// leaves one locked, and the order in which they are taken.
//
// The order: a walk's own lock (parallel_scan's or parallel_delete's mutex_,
// which also keeps the descriptor cache's admission: admit, job_ended,
// has_room_for) comes before the descriptor cache's, which comes before the
// node pool's. A thread that holds one may take a later one, never an
// earlier one. The worker pool's lock is taken with no other held. A
// function whose name ends in _locked is called with its object's lock (or,
// for the cache's admission, the walk's) held.
#pragma once

#include <pthread.h>

namespace engine {

class held_lock {
public:
    explicit held_lock(pthread_mutex_t& mutex)
        : mutex_(mutex)
    {
        pthread_mutex_lock(&mutex_);
    }
    ~held_lock()
    {
        if (held_)
            pthread_mutex_unlock(&mutex_);
    }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

    // Around a stretch that must run without the lock: a call to the host,
    // a job, the progress line.
    void let_go()
    {
        held_ = false;
        pthread_mutex_unlock(&mutex_);
    }
    void take_again()
    {
        pthread_mutex_lock(&mutex_);
        held_ = true;
    }

private:
    pthread_mutex_t& mutex_;
    bool held_ = true;
};

// Within a function called with the lock held, a stretch without it: let go
// of here, taken again at the end of the scope.
class lock_let_go {
public:
    explicit lock_let_go(pthread_mutex_t& mutex)
        : mutex_(mutex)
    {
        pthread_mutex_unlock(&mutex_);
    }
    ~lock_let_go() { pthread_mutex_lock(&mutex_); }
    lock_let_go(const lock_let_go&) = delete;
    lock_let_go& operator=(const lock_let_go&) = delete;

private:
    pthread_mutex_t& mutex_;
};

} // namespace engine
