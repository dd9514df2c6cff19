// Under Wine, the Unix mount points. A file system mounted on a folder of
// the tree is never entered, as the manual promises: on Windows a mount
// point is a reparse point and is never followed, but under Wine a Unix
// mount, a bind mount of the same file system above all, looks like a plain
// folder through every call (its volume is the same, it has no reparse
// bit). Only the host's mount table tells: /proc/self/mountinfo, read
// through Wine's Unix path form. Each mount point listed there is opened
// through that form for its identity (volume serial and file index), and a
// folder of the walks with one of these identities is left as it is. The
// folder that a bind mount shows elsewhere has that identity too, and is
// left as well: what it holds is shown twice, once outside the tree.
#include "mount_points.h"

#include "services.h"

namespace dos::windows {

namespace {

constexpr unsigned MOST_MOUNTS = 1024;

struct identity_of {
    uint32_t volume;
    uint64_t index;
};

identity_of mounts[MOST_MOUNTS];
unsigned mount_count;
bool taken;

// The table's text; a table longer than this is read as far as it goes, its
// last line cut off unread.
char table[256 * 1024];
char path[4096 + 1];

// One field of a line (from `at`, up to a space or the line's end) as the
// path it stands for: the table writes a space, a tab, a line end and a
// backslash as \040, \011, \012 and \134. False for a field that does not
// fit.
bool unescape(const char* at, const char* end, unsigned* length)
{
    unsigned n = 0;
    while (at < end && *at != ' ' && *at != '\n') {
        char c = *at++;
        if (c == '\\' && end - at >= 3) {
            c = static_cast<char>(((at[0] - '0') << 6) | ((at[1] - '0') << 3) | (at[2] - '0'));
            at += 3;
        }
        if (n + 1 >= sizeof path)
            return false;
        path[n++] = c;
    }
    path[n] = 0;
    *length = n;
    return n > 0;
}

// The mount point of a line: its fifth field.
const char* mount_point_field(const char* line, const char* end)
{
    unsigned spaces = 0;
    for (const char* at = line; at < end && *at != '\n'; ++at)
        if (*at == ' ' && ++spaces == 4)
            return at + 1;
    return nullptr;
}

void add_mount(const char* field, const char* end)
{
    unsigned length = 0;
    if (mount_count == MOST_MOUNTS || !unescape(field, end, &length))
        return;
    handle h = nullptr;
    if (win->open_unix_path(path, &h) != 0)
        return;
    uint32_t names = 0;
    identity_of& m = mounts[mount_count];
    if (win->identity(h, &m.volume, &m.index, &names) == 0)
        ++mount_count;
    win->close(h);
}

} // namespace

void take_mount_points()
{
    if (taken)
        return;
    taken = true;
    uint32_t bytes = 0;
    if (!win->under_wine || win->read_unix_file("/proc/self/mountinfo", table, sizeof table, &bytes) != 0)
        return;
    const char* end = table + bytes;
    const char* line = table;
    while (line < end) {
        const char* next = line;
        while (next < end && *next != '\n')
            ++next;
        // A line cut off by the end of the buffer is not read.
        if (next == end && bytes == sizeof table)
            break;
        if (const char* field = mount_point_field(line, next))
            add_mount(field, next);
        line = next + 1;
    }
}

bool is_mount_point(handle directory)
{
    if (mount_count == 0)
        return false;
    // The index first, which is cheap: only a folder whose index is a mount
    // point's needs its volume asked for.
    identity_of found {};
    if (win->file_index(directory, &found.index) != 0)
        return false;
    bool candidate = false;
    for (unsigned i = 0; i < mount_count; ++i)
        candidate = candidate || mounts[i].index == found.index;
    uint32_t names = 0;
    if (!candidate || win->identity(directory, &found.volume, &found.index, &names) != 0)
        return false;
    for (unsigned i = 0; i < mount_count; ++i)
        if (mounts[i].volume == found.volume && mounts[i].index == found.index)
            return true;
    return false;
}

} // namespace dos::windows
