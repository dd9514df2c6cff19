// The stack of open directory handles: its levels and their listing
// buffers, the core's text of their directories and their final paths.
#include "levels.h"

#include "text.h"

namespace dos::windows {

namespace {

// The listings near the top of a tree get large buffers, so that a wide
// directory is read in few calls; the levels below, where directories are
// small, get room for a few entries of the longest name.
constexpr unsigned WIDE_LEVELS = 16;
constexpr unsigned WIDE_BUFFER = 64 * 1024;
constexpr unsigned NARROW_BUFFER = 2 * 1024;

// The buffers are taken from the system by need, the first time a level at
// their depth opens, and kept for every later listing there: buffers for
// every depth a walk could reach, zeroed at load, would be charged against
// the machine's commit (36 MB) whatever the tree. They come in chunks of
// CHUNK bytes, the system's granularity: one for a wide level, one for each
// NARROW_PER_CHUNK narrow ones.
constexpr unsigned CHUNK = 64 * 1024;
constexpr unsigned NARROW_PER_CHUNK = CHUNK / NARROW_BUFFER;
constexpr unsigned CHUNKS
    = WIDE_LEVELS + (MAX_LEVELS - WIDE_LEVELS + NARROW_PER_CHUNK - 1) / NARROW_PER_CHUNK;
static_assert(WIDE_BUFFER == CHUNK, "a wide level's buffer is one chunk");
unsigned char* chunks[CHUNKS];

level levels[MAX_LEVELS];
unsigned depth;
uint32_t next_serial = 1;
char level_text[2 * SEARCH_PATH_SIZE + NAME_SIZE];
char16_t final_text[2 * FINAL_PATH_SIZE];
char unix_text[UNIX_PATH_SIZE];

// The buffer of the level at index; nullptr when the system has no memory
// left for it.
unsigned char* buffer_of(unsigned index, unsigned* capacity)
{
    unsigned chunk = index < WIDE_LEVELS ? index : WIDE_LEVELS + (index - WIDE_LEVELS) / NARROW_PER_CHUNK;
    if (chunks[chunk] == nullptr)
        chunks[chunk] = static_cast<unsigned char*>(win->allocate(CHUNK));
    if (chunks[chunk] == nullptr)
        return nullptr;
    if (index < WIDE_LEVELS) {
        *capacity = WIDE_BUFFER;
        return chunks[chunk];
    }
    *capacity = NARROW_BUFFER;
    return chunks[chunk] + (index - WIDE_LEVELS) % NARROW_PER_CHUNK * NARROW_BUFFER;
}

uint32_t read32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
        | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t read64(const unsigned char* p)
{
    return static_cast<uint64_t>(read32(p)) | static_cast<uint64_t>(read32(p + 4)) << 32;
}

} // namespace

unsigned open_levels()
{
    return depth;
}

level& level_at(unsigned index)
{
    return levels[index];
}

level* top_level()
{
    return depth > 0 ? &levels[depth - 1] : nullptr;
}

bool has_buffer_for_next_level()
{
    unsigned capacity = 0;
    return depth == MAX_LEVELS || buffer_of(depth, &capacity) != nullptr;
}

level* push_level(handle directory, bool lists_directories, const char* text, unsigned text_start,
    unsigned length, const char16_t* final, unsigned final_start, unsigned units)
{
    unsigned capacity = 0;
    if (depth == MAX_LEVELS || text_start + length > sizeof level_text
        || final_start + units > sizeof final_text / sizeof final_text[0]
        || buffer_of(depth, &capacity) == nullptr) {
        win->close(directory);
        return nullptr;
    }
    unsigned index = depth++;
    level& l = levels[index];
    l = level {};
    l.directory = directory;
    l.serial = next_serial++;
    l.lists_directories = lists_directories;
    l.text_start = text_start;
    l.text_end = text_start + length;
    for (unsigned i = 0; i < length; ++i)
        level_text[text_start + i] = text[i];
    l.final_start = final_start;
    l.final_end = final_start + units;
    // The final path may already stand where it belongs: a child's is its
    // parent's with its name.
    if (final != final_text + final_start)
        for (unsigned i = 0; i < units; ++i)
            final_text[final_start + i] = final[i];
    l.buffer = buffer_of(index, &l.capacity);
    return &l;
}

void pop_level()
{
    level& l = levels[depth - 1];
    if (l.directory != nullptr)
        win->close(l.directory);
    l.directory = nullptr;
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

unsigned final_length(const level& l)
{
    return l.final_end - l.final_start;
}

const char16_t* final_of(const level& l)
{
    return final_text + l.final_start;
}

namespace {

// Wine shows a Unix name's characters that Windows cannot spell ("*",
// ":", "\" ...) as units of its own from U+F000 on.
bool spelled_by_wine(const char16_t* name, unsigned units)
{
    for (unsigned i = 0; i < units; ++i)
        if (name[i] >= 0xF000 && name[i] <= 0xF0FF)
            return true;
    return false;
}

// "/" and the name at `at` of a buffer of `capacity` bytes, terminated:
// the new end, or 0 when it does not fit or cannot be spelled.
unsigned append_name(char* buffer, unsigned capacity, unsigned at, const char16_t* name, unsigned units)
{
    if (spelled_by_wine(name, units) || at + 1 >= capacity)
        return 0;
    buffer[at] = '/';
    unsigned bytes = 0;
    if (!to_utf8(name, units, buffer + at + 1, capacity - at - 1, &bytes))
        return 0;
    return at + 1 + bytes;
}

} // namespace

void take_unix_path(level& l, const char* text, unsigned bytes)
{
    // A backslash in a Unix name would split it in Wine's Unix form of the
    // path. A root's path ends in "/" ("/", ".../dosdevices/a:/"), which the
    // names below it bring again.
    l.unix_known = bytes > 0 && bytes < sizeof unix_text;
    for (unsigned i = 0; i < bytes && l.unix_known; ++i)
        l.unix_known = text[i] != '\\';
    if (!l.unix_known)
        return;
    while (bytes > 0 && text[bytes - 1] == '/')
        --bytes;
    l.unix_start = 0;
    l.unix_end = bytes;
    for (unsigned i = 0; i < bytes; ++i)
        unix_text[i] = text[i];
}

void extend_unix_path(level& l, const level& parent, const char16_t* name, unsigned units)
{
    l.unix_known = false;
    if (!parent.unix_known)
        return;
    unsigned end = append_name(unix_text, sizeof unix_text, parent.unix_end, name, units);
    l.unix_known = end != 0;
    l.unix_start = parent.unix_start;
    l.unix_end = end;
}

bool unix_path_of(const level& l, const char16_t* name, unsigned units, char* out, unsigned capacity)
{
    if (!l.unix_known || l.unix_end - l.unix_start >= capacity)
        return false;
    unsigned length = l.unix_end - l.unix_start;
    for (unsigned i = 0; i < length; ++i)
        out[i] = unix_text[l.unix_start + i];
    return append_name(out, capacity, length, name, units) != 0;
}

bool names_last_entry(const level& l, const char* path, unsigned length, unsigned after)
{
    if (l.directory == nullptr || l.last.name == nullptr)
        return false;
    unsigned prefix = text_length(l);
    if (length < prefix + after || !same_units(path, text_of(l), prefix))
        return false;
    static char16_t name[NAME_SIZE];
    unsigned units;
    if (!to_utf16(path + prefix, length - prefix - after, name, NAME_SIZE, &units) || units != l.last.units)
        return false;
    for (unsigned i = 0; i < units; ++i)
        if (name[i] != l.last.name[i])
            return false;
    return true;
}

level* holding_level(const char* path, unsigned length)
{
    for (unsigned i = depth; i-- > 0;) {
        unsigned prefix = text_length(levels[i]);
        if (length >= prefix && same_units(path, text_of(levels[i]), prefix))
            return &levels[i];
    }
    return nullptr;
}

uint32_t next_listed(level& l)
{
    l.last = {};
    if (l.position >= l.end) {
        if (l.ended)
            return WIN32_NO_MORE_FILES;
        uint32_t filled = 0;
        uint32_t error = win->read_directory(l.directory, l.buffer, l.capacity, !l.started, &filled);
        l.started = true;
        if (error == 0 && filled == 0)
            error = WIN32_NO_MORE_FILES;
        if (error != 0) {
            l.ended = true;
            return error;
        }
        l.position = 0;
        l.end = filled;
    }
    const unsigned char* record = l.buffer + l.position;
    uint32_t next = read32(record + listing_record::NEXT_OFFSET);
    l.position = next == 0 ? l.end : l.position + next;
    l.last.name = reinterpret_cast<const char16_t*>(record + listing_record::NAME);
    l.last.units = read32(record + listing_record::NAME_BYTES) / 2;
    l.last.attributes = read32(record + listing_record::ATTRIBUTES);
    // The field holds a reparse point's tag, and an other entry's size of
    // extended attributes.
    l.last.tag = (l.last.attributes & ATTRIBUTE_REPARSE_POINT) != 0
        ? read32(record + listing_record::REPARSE_TAG)
        : 0;
    l.last.size = read64(record + listing_record::END_OF_FILE);
    return 0;
}

} // namespace dos::windows
