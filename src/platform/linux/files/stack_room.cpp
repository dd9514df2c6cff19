// Room on the program's own stack for the levels the walks go down to.
//
// The walks go down a tree by recursion, a frame for each level, on the
// stack the kernel gave the program, which it grows as the frames reach
// further. Under a limit on the address space (ulimit -v) that growth
// takes room as any mapping does, but when there is none the program does
// not learn of it: it dies of SIGSEGV at its next frame. The threads take
// room of their own while the walk goes down, so a chain deep enough would
// kill a run that one thread completes. The stack is therefore grown ahead,
// a group of levels at a time as the walk first goes that deep, once a
// mapping of the same size has shown that the room is there: a walk that
// finds none handles it as it handles its other records, by taking back
// what the threads hold, or by failing with its reason. Before the threads
// take over a count, the stack is grown for as deep a walk as a share of
// the free address space holds: the main thread follows their walk down,
// and their mappings would leave it none.
#include "stack_room.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace dos::host {

namespace {

// More than a level's frames take in the walks (under 400 bytes), and how
// many levels the stack grows by at the least.
constexpr uintptr_t FRAME_ROOM = 512;
constexpr unsigned GROUP = 64;
// What the calls below the deepest level take, as far as a level's own
// system calls go.
constexpr uintptr_t CALLS_ROOM = 64 * 1024;
constexpr uintptr_t PAGE = 4096;

// How many levels the stack has been grown for, and where it was when room
// was first asked for: the top of the walks.
unsigned levels_grown;
uintptr_t walk_top;
// The lowest address that the stack's limit lets it reach; 0 when unknown.
uintptr_t stack_floor;

uintptr_t lowest_allowed()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void* low = nullptr;
    size_t size = 0;
    int got = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return got == 0 ? reinterpret_cast<uintptr_t>(low) + CALLS_ROOM : 0;
}

// Whether `size` bytes could be mapped now: a look at the room, given back
// at once.
bool room_for(uintptr_t size)
{
    void* probe = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    munmap(probe, size);
    return true;
}

// The limit on the address space; false when it has none.
bool address_space_limit(uintptr_t* bytes)
{
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    *bytes = limit.rlim_cur;
    return true;
}

// The address space still free under its limit; false when it has no limit.
bool free_address_space(uintptr_t* bytes)
{
    uintptr_t limit;
    if (!address_space_limit(&limit))
        return false;
    // The first figure of statm is the size of the address space in pages.
    char text[32] = {};
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0)
        close(fd);
    unsigned long pages = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<unsigned long>(text[i] - '0');
    uintptr_t used = pages * static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    *bytes = limit > used ? limit - used : 0;
    return true;
}

} // namespace

unsigned levels_before_threads(unsigned deepest)
{
    uintptr_t bytes;
    if (!free_address_space(&bytes))
        return deepest;
    uintptr_t levels = bytes / 4 / FRAME_ROOM;
    return levels < deepest ? static_cast<unsigned>(levels) : deepest;
}

bool stack_room_for(unsigned levels)
{
    if (levels <= levels_grown)
        return true;
    // Without a limit on the address space the stack grows as far as its
    // own limit lets it, whatever the threads have mapped.
    uintptr_t limit;
    if (!address_space_limit(&limit)) {
        levels_grown = ~0u;
        return true;
    }
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (walk_top == 0) {
        walk_top = here;
        stack_floor = lowest_allowed();
    }
    unsigned wanted_levels = (levels + GROUP - 1) / GROUP * GROUP;
    uintptr_t frames = wanted_levels * FRAME_ROOM + CALLS_ROOM;
    uintptr_t wanted = walk_top > frames ? (walk_top - frames) & ~(PAGE - 1) : 0;
    // Below the stack's own limit no room helps: a walk that deep meets
    // that limit, with threads as with one.
    if (wanted < stack_floor)
        wanted = stack_floor;
    if (stack_floor == 0 || wanted >= here) {
        levels_grown = wanted_levels;
        return true;
    }
    if (!room_for(here - wanted))
        return false;
    // A read there makes the kernel grow the stack down to it: the pages
    // are taken from the address space now, and from memory only as the
    // frames come to use them.
    *reinterpret_cast<volatile char*>(wanted);
    levels_grown = wanted_levels;
    return true;
}

} // namespace dos::host
