// Threads for the parallel walks of the Linux platform, and how many of them
// a run may use.
//
// The core stays one sequential walk; only the platform below it may hand
// work to these threads. Every worker runs with every signal blocked, so a
// Ctrl-C, SIGTERM or SIGHUP always reaches the main thread, whose handling
// (the console's handlers or the host's default) ends the whole process,
// workers included, wherever they are.
//
// Built like the rest of the platform, without exceptions and RTTI, on
// nothing but the C library (POSIX threads are part of it).
#pragma once

#include <pthread.h>
#include <stddef.h>

namespace engine {

// Nothing in the walks recurses, so a worker's stack is small. Under
// ThreadSanitizer it is not: the runtime keeps each thread's own records at
// the top of the stack it is given and refuses one below about 900 KiB.
// (GCC says so by __SANITIZE_THREAD__, clang by __has_feature.)
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define POOL_UNDER_TSAN
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(POOL_UNDER_TSAN)
inline constexpr size_t WORKER_STACK_SIZE = 4 * 1024 * 1024;
#else
inline constexpr size_t WORKER_STACK_SIZE = 512 * 1024;
#endif

// The name of the environment variable that overrides the thread count.
inline constexpr char THREADS_VARIABLE[] = "PRUNALL_THREADS";

// How many threads the walks may use, the calling thread included: the CPUs
// this process may run on (its affinity mask), or PRUNALL_THREADS when that
// holds a whole number from 1 up. The variable is a testing aid: it lets a
// machine with many CPUs take the paths of one with few. 1 means no threads
// at all: the platform then makes exactly the calls of its sequential walks.
unsigned engine_thread_count();

// A fixed set of worker threads that run one piece of work at a time: begin
// hands the same function to every worker, wait blocks until every worker
// has returned from it. The work itself decides how the workers share it.
class worker_pool {
public:
    using work_function = void (*)(void* context);

    worker_pool() = default;
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
    ~worker_pool() { stop(); }

    // Starts up to `workers` threads (at most MAX_WORKERS); fewer when the
    // host refuses more. Gives how many run.
    unsigned start(unsigned workers);
    // Ends and joins every worker and gives back their stacks, which the
    // pool maps itself: a pool that is stopped holds no address space. No
    // work may be in progress.
    void stop();
    unsigned workers() const { return count_; }

    // Every worker calls work(context) once. Returns at once; nothing else
    // may be begun before wait.
    void begin(work_function work, void* context);
    // Waits until every worker has returned from the work last begun.
    void wait();

    static constexpr unsigned MAX_WORKERS = 256;
    static constexpr size_t STACK_SIZE = WORKER_STACK_SIZE;
    // Below each stack, a page that no thread may touch.
    static constexpr size_t GUARD_SIZE = 4096;

private:
    static void* thread_main(void* pool);
    void serve();

    pthread_t threads_[MAX_WORKERS];
    void* stacks_[MAX_WORKERS];
    unsigned count_ = 0;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work_ready_ = PTHREAD_COND_INITIALIZER;
    pthread_cond_t work_done_ = PTHREAD_COND_INITIALIZER;
    work_function work_ = nullptr;
    void* context_ = nullptr;
    unsigned long generation_ = 0; // one more for every begin
    unsigned running_ = 0; // workers still inside the current work
    bool quitting_ = false;
};

} // namespace engine
