// The parallel walks' threads: how many a run may use, their start with
// every signal blocked, the work handed to them and their end.

#include "worker_pool.h"

#include "held_lock.h"

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>

namespace engine {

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

namespace {

// A stack and the guard below it, mapped for one worker; nullptr when the
// address space has no room for it.
void* map_stack()
{
    constexpr size_t size = worker_pool::GUARD_SIZE + worker_pool::STACK_SIZE;
    void* stack = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return nullptr;
    if (mprotect(static_cast<char*>(stack) + worker_pool::GUARD_SIZE, worker_pool::STACK_SIZE,
            PROT_READ | PROT_WRITE)
        != 0) {
        munmap(stack, size);
        return nullptr;
    }
    return stack;
}

void unmap_stack(void* stack)
{
    munmap(stack, worker_pool::GUARD_SIZE + worker_pool::STACK_SIZE);
}

} // namespace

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
    // A thread starts with its creator's signal mask: every signal blocked
    // while the workers are made, then the caller's own mask back.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    while (count_ < workers) {
        // Nothing in the walks recurses: a small stack each, not the 8 MiB
        // of address space a thread is given by default. The pool maps the
        // stacks itself, since the C library keeps the stacks of threads
        // that have ended for the next ones, and a pool that is stopped
        // must leave that address space to the sequential walk.
        void* stack = map_stack();
        if (stack == nullptr)
            break;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, static_cast<char*>(stack) + GUARD_SIZE, STACK_SIZE);
        int error = pthread_create(&threads_[count_], &attributes, thread_main, this);
        pthread_attr_destroy(&attributes);
        if (error != 0) {
            unmap_stack(stack);
            break;
        }
        stacks_[count_++] = stack;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return count_;
}

void worker_pool::stop()
{
    if (count_ == 0)
        return;
    {
        held_lock held(mutex_);
        quitting_ = true;
        pthread_cond_broadcast(&work_ready_);
    }
    for (unsigned i = 0; i < count_; ++i) {
        pthread_join(threads_[i], nullptr);
        unmap_stack(stacks_[i]);
    }
    count_ = 0;
    quitting_ = false;
}

void worker_pool::begin(work_function work, void* context)
{
    held_lock held(mutex_);
    work_ = work;
    context_ = context;
    running_ = count_;
    ++generation_;
    pthread_cond_broadcast(&work_ready_);
}

void worker_pool::wait()
{
    held_lock held(mutex_);
    while (running_ > 0)
        pthread_cond_wait(&work_done_, &mutex_);
    work_ = nullptr;
    context_ = nullptr;
}

void* worker_pool::thread_main(void* pool)
{
    static_cast<worker_pool*>(pool)->serve();
    return nullptr;
}

void worker_pool::serve()
{
    unsigned long seen = 0;
    held_lock held(mutex_);
    for (;;) {
        while (!quitting_ && generation_ == seen)
            pthread_cond_wait(&work_ready_, &mutex_);
        if (quitting_)
            break;
        seen = generation_;
        work_function work = work_;
        void* context = context_;
        held.let_go();
        work(context);
        held.take_again();
        if (--running_ == 0)
            pthread_cond_broadcast(&work_done_);
    }
}

} // namespace engine
