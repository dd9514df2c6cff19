// The search path both walks rewrite in place: built from the argument,
// one level longer on the way down, cut back on the way up.

#include "search_path.h"

#include "pattern_room.h"

namespace prunall {

char work_path[dos::WORK_PATH_SIZE];

static constexpr unsigned WILDCARD_LENGTH = sizeof WILDCARD - 1;

static bool target_found_root;

void take_target_as_root()
{
    target_found_root = ROOTS_BY_PLACE;
}

bool is_root_pattern(const char* search_path)
{
    return target_found_root || text_length(search_path) <= root_pattern_length(search_path);
}

unsigned text_length(const char* text)
{
    unsigned length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// The platform's own separator, and "/", which DOS takes too. Where "/" is the
// platform's separator, a backslash is a character of a name like any other.
bool is_separator(char c)
{
    return c == dos::SEPARATOR_CHARACTER || c == '/';
}

void clear_buffer(char* buffer, unsigned size)
{
    for (unsigned i = 0; i < size; ++i)
        buffer[i] = 0;
}

// Appends text at position `at` of a buffer of `size` bytes, as much as fits
// with the terminator; gives the new length.
static unsigned append(char* buffer, unsigned size, unsigned at, const char* text)
{
    while (*text != 0 && at + 1 < size)
        buffer[at++] = *text++;
    buffer[at] = 0;
    return at;
}

static bool fits(unsigned length, unsigned size)
{
    return length < size;
}

// Whether the wildcard follows a directory form of length characters at
// once: only a root spelled with its separator ("A:\") has one; any other
// form, "A:" and "A:." too, takes a separator first.
static bool has_root_separator(const char* path, unsigned length)
{
    return ROOTS_ARE_TARGETS && length > 0 && length == root_length(path) && is_separator(path[length - 1]);
}

void build_search_path(char* search_path, const char* argument)
{
    constexpr unsigned size = dos::SEARCH_PATH_SIZE;
    unsigned length = append(search_path, size, 0, argument);
    if (!has_root_separator(argument, text_length(argument)))
        length = append(search_path, size, length, SEPARATOR);
    append(search_path, size, length, WILDCARD);
}

fit descend_path(char* search_path, const char* name, unsigned* saved_length)
{
    constexpr unsigned size = dos::SEARCH_PATH_SIZE;
    unsigned saved = text_length(search_path) - WILDCARD_LENGTH;
    *saved_length = saved;
    bool room = pattern_fits(pattern_below(text_length(search_path), text_length(name)), size);
    unsigned length = append(search_path, size, saved, name);
    if (!room)
        return fit::too_long;
    length = append(search_path, size, length, SEPARATOR);
    append(search_path, size, length, WILDCARD);
    return fit::fits;
}

void ascend_path(char* search_path, unsigned saved_length)
{
    append(search_path, dos::SEARCH_PATH_SIZE, saved_length, WILDCARD);
}

void child_dir_path(char* search_path, unsigned saved_length, const char* name)
{
    search_path[saved_length + text_length(name)] = 0;
}

void strip_pattern(char* search_path)
{
    unsigned length = text_length(search_path);
    unsigned cut = length > root_pattern_length(search_path) ? WILDCARD_LENGTH + 1 : WILDCARD_LENGTH;
    search_path[length - cut] = 0;
}

void rebuild_pattern(char* search_path)
{
    constexpr unsigned size = dos::SEARCH_PATH_SIZE;
    unsigned length = text_length(search_path);
    if (!has_root_separator(search_path, length))
        length = append(search_path, size, length, SEPARATOR);
    append(search_path, size, length, WILDCARD);
}

void cut_trailing_separators(char* path)
{
    unsigned length = text_length(path);
    while (length > root_length(path) && is_separator(path[length - 1]))
        path[--length] = 0;
}

void subdirectory_path(const char* search_path, unsigned saved_length, const char* name)
{
    constexpr unsigned size = dos::WORK_PATH_SIZE;
    for (unsigned i = 0; i < saved_length; ++i)
        work_path[i] = search_path[i];
    append(work_path, size, saved_length, name);
}

fit entry_path(const char* search_path, const char* name)
{
    constexpr unsigned size = dos::WORK_PATH_SIZE;
    unsigned length = append(work_path, size, 0, search_path) - WILDCARD_LENGTH;
    bool room = fits(length + text_length(name), size);
    append(work_path, size, length, name);
    return room ? fit::fits : fit::too_long;
}

} // namespace prunall
