// The stack of open listings: its levels and their buffers, the text of
// their directories, and the parking of levels for deep trees.
#include "levels.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_paths.h"
#include "level_records.h"
#include "opening.h"
#include "stack_room.h"
#include "walk_handover.h"

namespace dos::host {

namespace {

// The listings near the top of a tree get large buffers, so that a wide
// directory is read in few calls; the levels below share the cost of deep
// trees, where directories are small, with buffers that still take several
// entries of the longest name.
constexpr unsigned WIDE_LEVELS = 8;
constexpr unsigned WIDE_BUFFER = 64 * 1024;
constexpr unsigned NARROW_BUFFER = 2 * 1024;
// A read needs room for at least one entry of the longest name.
constexpr unsigned ENTRY_ROOM = offsetof(dirent64, d_name) + NAME_SIZE + 8;

alignas(8) char wide_buffers[WIDE_LEVELS][WIDE_BUFFER];
// A level and the buffer it has when it is not one of the wide ones.
struct level_slot {
    level l;
    alignas(8) char narrow[NARROW_BUFFER];
};

level_records<level_slot, MAX_LEVELS> levels;
unsigned depth;
uint32_t next_serial = 1;
// The paths of the open levels: each level's text extends the one of the
// level it was opened from, so one buffer holds them all.
char level_text[2 * SEARCH_PATH_SIZE + NAME_SIZE];

// The level at `index`, with its buffer, mapped if the walk has not been
// that deep before: nullptr when there is no memory for it, even after the
// parallel walks gave back what they hold.
level* reach_level(unsigned index)
{
    for (;;) {
        level_slot* slot = stack_room_for(index + 1) ? levels.reach(index) : nullptr;
        if (slot != nullptr) {
            bool wide = index < WIDE_LEVELS;
            slot->l = level {};
            slot->l.buffer = wide ? wide_buffers[index] : slot->narrow;
            slot->l.capacity = wide ? WIDE_BUFFER : NARROW_BUFFER;
            return &slot->l;
        }
        if (!handover().gives_back_memory())
            return nullptr;
    }
}

level& at(unsigned index)
{
    return levels[index].l;
}

// Moves what a level has still to give, and the entry last given, whose name
// is still needed, to the start of its buffer.
void compact(level& l)
{
    unsigned keep = l.position;
    bool name_in_buffer = l.last.name >= l.buffer && l.last.name < l.buffer + l.capacity;
    if (name_in_buffer)
        keep = static_cast<unsigned>(l.last.name - l.buffer) - offsetof(dirent64, d_name);
    memmove(l.buffer, l.buffer + keep, l.end - keep);
    if (name_in_buffer)
        l.last.name -= keep;
    l.position -= keep;
    l.end -= keep;
}

// Whether a level's buffer may grow to hold the rest of its listing.
enum class room : uint8_t { own_buffer, grown };

// Moves a level's buffer into mapped memory at least twice as large, with
// everything the level points to in it. False when there is no memory.
bool grow(level& l)
{
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = (2 * static_cast<size_t>(l.region_size) + page - 1) / page * page;
    if (size > UINT32_MAX)
        return false;
    void* moved;
    do
        moved = l.region_mapped
            ? mremap(l.region, l.region_size, size, MREMAP_MAYMOVE)
            : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    while (moved == MAP_FAILED && handover().gives_back_memory());
    if (moved == MAP_FAILED)
        return false;
    char* old = l.region;
    char* region = static_cast<char*>(moved);
    unsigned front = static_cast<unsigned>(l.buffer - old);
    if (!l.region_mapped)
        memcpy(region, old, front + l.end);
    auto rebase = [&](const char*& p) {
        if (p != nullptr && p >= old && p < old + l.region_size)
            p = region + (p - old);
    };
    rebase(l.last.name);
    rebase(l.first_name);
    l.region = region;
    l.region_size = static_cast<unsigned>(size);
    l.region_mapped = true;
    l.buffer = region + front;
    l.capacity = l.region_size - front;
    return true;
}

// Reads a level's listing to its end into its buffer, grown if it may and
// must be. False when it does not fit, or cannot be read.
bool read_to_end(level& l, room may)
{
    if (l.read == reading::ended)
        return true;
    if (l.read == reading::cannot_finish || (l.read == reading::buffer_full && may == room::own_buffer))
        return false;
    compact(l);
    for (;;) {
        if (l.capacity - l.end < ENTRY_ROOM) {
            l.read = reading::buffer_full;
            if (may == room::own_buffer || !grow(l))
                return false;
        }
        ssize_t n = getdents64(l.fd, l.buffer + l.end, l.capacity - l.end);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            l.read = reading::cannot_finish;
            return false;
        }
        if (n == 0) {
            l.read = reading::ended;
            return true;
        }
        l.end += static_cast<unsigned>(n);
    }
}

// Opens a parked level again, from the level above it or the one below, and
// checks that it is still the same directory.
void reopen(unsigned index)
{
    level& l = at(index);
    int fd = -1;
    if (index + 1 < depth && at(index + 1).fd >= 0) {
        int child = at(index + 1).fd;
        fd = open_retrying(
            [&] { return openat(child, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    } else if (index > 0 && at(index - 1).fd >= 0 && at(index - 1).last.name != nullptr) {
        fd = open_subdirectory(at(index - 1).fd, at(index - 1).last.name);
    }
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == l.dev && st.st_ino == l.ino) {
        l.fd = fd;
        l.held = holding::open;
        return;
    }
    if (fd >= 0)
        close(fd);
    l.held = holding::lost;
}

} // namespace

unsigned open_levels()
{
    return depth;
}

level& level_at(unsigned index)
{
    return at(index);
}

level* top_level()
{
    return depth > 0 ? &at(depth - 1) : nullptr;
}

level* push_level(int fd, bool lists_directories, const char* text, unsigned text_start, unsigned length)
{
    errno = ENAMETOOLONG;
    level* reached = text_start + length <= sizeof level_text ? reach_level(depth) : nullptr;
    if (reached == nullptr) {
        if (errno != ENAMETOOLONG)
            errno = ENOMEM;
        close(fd);
        return nullptr;
    }
    ++depth;
    level& l = *reached;
    l.fd = fd;
    l.serial = next_serial++;
    l.lists_directories = lists_directories;
    l.text_start = text_start;
    l.text_end = text_start + length;
    memcpy(level_text + text_start, text, length);
    l.region = l.buffer;
    l.region_size = l.capacity;
    return &l;
}

void pop_level()
{
    level& l = at(depth - 1);
    if (depth >= 2 && at(depth - 2).held == holding::parked)
        reopen(depth - 2);
    if (l.fd >= 0)
        close(l.fd);
    if (l.region_mapped)
        munmap(l.region, l.region_size);
    l.region_mapped = false;
    l.fd = -1;
    l.serial = 0;
    --depth;
}

unsigned text_length(const level& l)
{
    return l.text_end - l.text_start;
}

const char* text_of(const level& l)
{
    return level_text + l.text_start;
}

bool names_last_entry(const level& top, const char* path, unsigned length, unsigned after)
{
    const char* name = top.last.name;
    if (top.fd < 0 || name == nullptr || is_dot_name(name))
        return false;
    unsigned prefix = text_length(top);
    unsigned name_length = static_cast<unsigned>(strlen(name));
    return length == prefix + name_length + after && memcmp(path, level_text + top.text_start, prefix) == 0
        && memcmp(path + prefix, name, name_length) == 0;
}

level* holding_level(const char* path, unsigned length)
{
    for (unsigned i = depth; i-- > 0;) {
        unsigned prefix = text_length(at(i));
        if (length >= prefix && memcmp(path, level_text + at(i).text_start, prefix) == 0)
            return &at(i);
    }
    return nullptr;
}

bool gave_first_name(const level& l)
{
    return l.first_name != nullptr && l.last.name == l.first_name;
}

bool park_one_level()
{
    for (room may : { room::own_buffer, room::grown }) {
        for (unsigned i = 0; i + 1 < depth; ++i) {
            level& l = at(i);
            if (l.fd < 0 || !read_to_end(l, may))
                continue;
            struct stat st;
            if (fstat(l.fd, &st) != 0)
                continue;
            l.dev = st.st_dev;
            l.ino = st.st_ino;
            close(l.fd);
            l.fd = -1;
            l.held = holding::parked;
            return true;
        }
    }
    return false;
}

} // namespace dos::host
