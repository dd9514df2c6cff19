// The parallel walks' threads: how many a run may use, their start with
// every signal blocked, the work handed to them and their end.

#include "worker_pool.h"

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>

namespace host {

unsigned engine_thread_count()
{
    const char* text = getenv(THREADS_VARIABLE);
    if (text != nullptr && *text >= '0' && *text <= '9') {
        char* end = nullptr;
        unsigned long value = strtoul(text, &end, 10);
        if (end != text && *end == 0 && value >= 1)
            return value > worker_pool::MAX_WORKERS + 1 ? worker_pool::MAX_WORKERS + 1
                                                        : static_cast<unsigned>(value);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    if (count < 1)
        return 1;
    return count > static_cast<int>(worker_pool::MAX_WORKERS + 1) ? worker_pool::MAX_WORKERS + 1
                                                                  : static_cast<unsigned>(count);
}

unsigned worker_pool::start(unsigned workers)
{
    if (workers > MAX_WORKERS)
        workers = MAX_WORKERS;
    // The workers allocate little (a buffer each, now and then a larger
    // array), so they share the C library's one arena: an arena of their own
    // would reserve 64 MiB of address space each, which a limit on it (ulimit
    // -v) would then deny the walks themselves, and making one beyond the
    // first few reads how many CPUs there are from a file, a descriptor the
    // walks' budget does not know of.
    mallopt(M_ARENA_MAX, 1);
    // Nothing in the walks recurses: a small stack each, not the 8 MiB of
    // address space a thread is given by default.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, STACK_SIZE);
    // A thread starts with its creator's signal mask: every signal blocked
    // while the workers are made, then the caller's own mask back.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    while (count_ < workers && pthread_create(&threads_[count_], &attributes, thread_main, this) == 0)
        ++count_;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    return count_;
}

void worker_pool::stop()
{
    if (count_ == 0)
        return;
    pthread_mutex_lock(&mutex_);
    quitting_ = true;
    pthread_cond_broadcast(&work_ready_);
    pthread_mutex_unlock(&mutex_);
    for (unsigned i = 0; i < count_; ++i)
        pthread_join(threads_[i], nullptr);
    count_ = 0;
    quitting_ = false;
}

void worker_pool::begin(work_function work, void* context)
{
    pthread_mutex_lock(&mutex_);
    work_ = work;
    context_ = context;
    running_ = count_;
    ++generation_;
    pthread_cond_broadcast(&work_ready_);
    pthread_mutex_unlock(&mutex_);
}

void worker_pool::wait()
{
    pthread_mutex_lock(&mutex_);
    while (running_ > 0)
        pthread_cond_wait(&work_done_, &mutex_);
    work_ = nullptr;
    context_ = nullptr;
    pthread_mutex_unlock(&mutex_);
}

void* worker_pool::thread_main(void* pool)
{
    static_cast<worker_pool*>(pool)->serve();
    return nullptr;
}

void worker_pool::serve()
{
    unsigned long seen = 0;
    pthread_mutex_lock(&mutex_);
    for (;;) {
        while (!quitting_ && generation_ == seen)
            pthread_cond_wait(&work_ready_, &mutex_);
        if (quitting_)
            break;
        seen = generation_;
        work_function work = work_;
        void* context = context_;
        pthread_mutex_unlock(&mutex_);
        work(context);
        pthread_mutex_lock(&mutex_);
        if (--running_ == 0)
            pthread_cond_broadcast(&work_done_);
    }
    pthread_mutex_unlock(&mutex_);
}

} // namespace host
