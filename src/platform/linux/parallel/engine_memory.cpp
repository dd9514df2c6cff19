// The parallel walks' memory: the node pool's blocks and mapped chunks,
// and the end of a run that can have no more.

#include "engine_memory.h"
#include "held_lock.h"

#include "platform_types.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// Under AddressSanitizer a block given back is poisoned until it is handed
// out again, so that a node used after its release is caught as with free.
// (GCC says so by __SANITIZE_ADDRESS__, clang by __has_feature.)
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_UNDER_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(POOL_UNDER_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define POISON(block, size) ((void)(block), (void)(size))
#define UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace engine {

void out_of_memory()
{
    static const char message[] = "prunall: out of memory\n";
    ssize_t written = write(2, message, sizeof message - 1);
    (void)written;
    _exit(dos::STATUS_NOT_DELETED);
}

void* reallocate_or_die(void* memory, size_t size)
{
    void* moved = realloc(memory, size);
    if (moved == nullptr)
        out_of_memory();
    return moved;
}

void* node_pool::allocate()
{
    held_lock held(mutex_);
    void* block = allocate_unlocked();
    return block;
}

void node_pool::release(void* block)
{
    held_lock held(mutex_);
    release_unlocked(block);
}

void* node_pool::allocate_unlocked()
{
    if (free_block* f = free_) {
        UNPOISON(f, BLOCK);
        free_ = f->next;
        return f;
    }
    if (fresh_left_ == 0) {
        void* mapped = take_chunk_unlocked();
        if (mapped == nullptr)
            return nullptr;
        auto* c = static_cast<chunk*>(mapped);
        c->next = chunks_;
        chunks_ = c;
        fresh_ = static_cast<char*>(mapped) + BLOCK;
        fresh_left_ = BLOCKS_A_CHUNK;
    }
    void* block = fresh_;
    fresh_ += BLOCK;
    --fresh_left_;
    return block;
}

void node_pool::count_mapped(size_t bytes)
{
    mapped_ += bytes;
    if (mapped_ > peak_mapped_)
        peak_mapped_ = mapped_;
}

// A chunk: the next of the reserved ones, or one mapped now; nullptr when
// none can be mapped.
void* node_pool::take_chunk_unlocked()
{
    if (spare_chunks_ > 0) {
        char* taken = spare_;
        spare_ += CHUNK;
        if (--spare_chunks_ == 0)
            spare_ = nullptr;
        return taken;
    }
    void* mapped = mmap(nullptr, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    count_mapped(CHUNK);
    return mapped;
}

// Unmaps the reserved chunks not handed out. (Those handed out are chunks
// like any other, unmapped one by one at the reset.)
void node_pool::drop_spare_unlocked()
{
    if (spare_chunks_ > 0) {
        munmap(spare_, spare_chunks_ * CHUNK);
        mapped_ -= spare_chunks_ * CHUNK;
    }
    spare_ = nullptr;
    spare_chunks_ = 0;
}

void node_pool::release_unlocked(void* block)
{
    if (block == nullptr)
        return;
    auto* f = static_cast<free_block*>(block);
    f->next = free_;
    free_ = f;
    // The link stays readable for the pool; the rest is poisoned.
    POISON(reinterpret_cast<char*>(block) + sizeof(free_block), BLOCK - sizeof(free_block));
}

bool node_pool::reserve(size_t blocks)
{
    size_t chunks = (blocks + BLOCKS_A_CHUNK - 1) / BLOCKS_A_CHUNK;
    if (chunks == 0)
        return true;
    void* mapped = mmap(nullptr, chunks * CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    held_lock held(mutex_);
    drop_spare_unlocked();
    spare_ = static_cast<char*>(mapped);
    spare_chunks_ = chunks;
    count_mapped(chunks * CHUNK);
    reserved_ = chunks * CHUNK;
    return true;
}

void node_pool::reset()
{
    while (chunk* c = chunks_) {
        UNPOISON(c, CHUNK);
        chunks_ = c->next;
        munmap(c, CHUNK);
    }
    drop_spare_unlocked();
    free_ = nullptr;
    fresh_ = nullptr;
    fresh_left_ = 0;
    mapped_ = 0;
}

} // namespace engine
