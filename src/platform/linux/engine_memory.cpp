/*
 * Wraps malloc and realloc so that callers never see null: a failure ends the process.
 */
#include "engine_memory.h"

#include <stdlib.h>
#include <unistd.h>

namespace host {

[[noreturn]] static void out_of_memory()
{
    static const char message[] = "prunall: out of memory\n";
    ssize_t written = write(2, message, sizeof message - 1);
    (void)written;
    // Ends all threads at once, running no atexit handlers.
    _exit(0);
}

void* allocate_or_die(size_t size)
{
    void* memory = malloc(size);
    if (memory == nullptr)
        out_of_memory();
    return memory;
}

void* reallocate_or_die(void* memory, size_t size)
{
    void* moved = realloc(memory, size);
    // In glibc, size 0 also ends the run: realloc frees a non-null block and returns null.
    if (moved == nullptr)
        out_of_memory();
    return moved;
}

} // namespace host
