// Names with a tail of dots or blanks under Wine: Wine lists them as the Unix
// names they are, and an open relative to their directory reaches them, but
// a final path gives its last name without its tail. Only the neighbours that
// differ from a name in its tail alone share that final path, so only they
// are looked at, by a listing of their directory.
#include "tails.h"

#include "levels.h"

namespace dos::windows {

namespace {

bool is_tail(char16_t c)
{
    return c == u'.' || c == u' ';
}

// Whether a listed name differs from name (units long, stem units without
// its tail) in its tail alone.
bool is_tail_neighbour(const listed_entry& e, const char16_t* name, unsigned units, unsigned stem)
{
    if (stem_units(e.name, e.units) != stem)
        return false;
    for (unsigned i = 0; i < stem; ++i)
        if (e.name[i] != name[i])
            return false;
    if (e.units != units)
        return true;
    for (unsigned i = stem; i < units; ++i)
        if (e.name[i] != name[i])
            return true;
    return false;
}

// Whether the neighbour, opened by its name, is the file id is; a neighbour
// that no longer opens is none.
bool is_the_file(handle from, const listed_entry& neighbour, const file_id& id)
{
    handle other = nullptr;
    if (win->open_relative(from, neighbour.name, neighbour.units, ACCESS_READ_ATTRIBUTES, &other) != 0)
        return false;
    file_id found;
    uint32_t error = identify(other, &found);
    win->close(other);
    return error != 0 || found == id;
}

} // namespace

unsigned stem_units(const char16_t* name, unsigned units)
{
    while (units > 0 && is_tail(name[units - 1]))
        --units;
    return units;
}

bool tail_neighbour_is(handle from, handle h, const char16_t* name, unsigned units)
{
    file_id id;
    if (identify(h, &id) != 0)
        return true;
    handle list = nullptr;
    if (win->open_relative(from, nullptr, 0, ACCESS_LIST_DIRECTORY, &list) != 0)
        return true;
    // Room for a few records of the longest names.
    alignas(8) static unsigned char buffer[8 * 1024];
    level listing;
    listing.directory = list;
    listing.buffer = buffer;
    listing.capacity = sizeof buffer;
    unsigned stem = stem_units(name, units);
    bool same = false;
    uint32_t error = 0;
    while (!same && (error = next_listed(listing)) == 0)
        same = is_tail_neighbour(listing.last, name, units, stem) && is_the_file(from, listing.last, id);
    win->close(list);
    return same || error != WIN32_NO_MORE_FILES;
}

bool has_one_dot_neighbour(handle from, const char16_t* name, unsigned units)
{
    static char16_t neighbour[256 + 1];
    if (units == 0 || units >= 256)
        return false;
    bool ends_in_dot = name[units - 1] == u'.';
    if (ends_in_dot && units == 1)
        return false;
    unsigned n = ends_in_dot ? units - 1 : units + 1;
    for (unsigned i = 0; i < n; ++i)
        neighbour[i] = i < units ? name[i] : u'.';
    handle other = nullptr;
    if (win->open_relative(from, neighbour, n, ACCESS_READ_ATTRIBUTES, &other) != 0)
        return false;
    win->close(other);
    return true;
}

} // namespace dos::windows
