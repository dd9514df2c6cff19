// The searches, find_first and find_next, over the stack of open listings.
// A listing gives "." and ".." first, then the host's entries in the host's
// order: directories as 10h, everything else (files, symbolic links, fifos,
// sockets, devices) as 20h with the size that lstat gives.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "feedback.h"
#include "host_paths.h"
#include "levels.h"
#include "listed_entry.h"
#include "opening.h"
#include "read_only_files.h"
#include "searches.h"
#include "services.h"
#include "unread_directories.h"
#include "walk_handover.h"
#include "working_directory.h"

namespace dos::host {

// "cannot read directory" and the directory of a search: the first length
// characters of its pattern, without the separator before "*.*".
void report_unreadable(const char* pattern, unsigned length, int error)
{
    static char directory[SEARCH_PATH_SIZE];
    if (length > 1 && is_separator(pattern, pattern[length - 1]))
        --length;
    if (length >= sizeof directory)
        length = sizeof directory - 1;
    memcpy(directory, pattern, length);
    directory[length] = 0;
    feedback::report("cannot read directory", length > 0 ? directory : ".", reason_for(error));
    if (feedback::scanning())
        count_unread_directory();
}

void give(find_record* record, const char* name, uint8_t attribute, uint64_t size)
{
    record->attribute = attribute;
    record->size = size;
    unsigned i = 0;
    for (; name[i] != 0 && i + 1 < NAME_SIZE; ++i)
        record->name[i] = name[i];
    record->name[i] = 0;
}

namespace {

const char DOT[] = ".";
const char DOT_DOT[] = "..";

void report_unreadable(const level& l, int error)
{
    host::report_unreadable(text_of(l), text_length(l), error);
}

// Gives "." or ".." while one of them is next; false once the host's entries
// are.
bool give_dot_entry(level& l, find_record* record)
{
    while (l.next != stage::host_entries) {
        const char* name = l.next == stage::dot ? DOT : DOT_DOT;
        l.next = l.next == stage::dot ? stage::dot_dot : stage::host_entries;
        if (!l.lists_directories)
            continue;
        l.last = { name, knowledge::nothing, 0 };
        give(record, name, DIRECTORY, 0);
        return true;
    }
    return false;
}

// Reads the next part of the host's listing once the buffer has been given
// out: 0 when the buffer holds an entry, else NO_MORE_FILES or
// GENERAL_FAILURE.
int refill(level& l)
{
    while (l.position >= l.end) {
        l.last = {};
        if (l.read == reading::ended)
            return NO_MORE_FILES;
        ssize_t n = getdents64(l.fd, l.buffer, l.capacity);
        if (n < 0 && errno == EINTR)
            continue;
        // A listing that cannot be read further has not ended: entries may
        // be left that the walks never saw, and the caller must not take
        // the directory for empty.
        if (n < 0) {
            report_unreadable(l, errno);
            return GENERAL_FAILURE;
        }
        if (n == 0) {
            l.read = reading::ended;
            return NO_MORE_FILES;
        }
        l.position = 0;
        l.end = static_cast<unsigned>(n);
        // What it reads next may fit the buffer again when it is parked.
        if (l.read == reading::buffer_full)
            l.read = reading::under_way;
    }
    return 0;
}

// Whether an entry is the level's first name, given before the host's
// entries, or one of the host's in their order.
enum class given : uint8_t { first, in_order };

// Gives an entry read by the listing's rules as the level's last: false
// when it is not given (gone meanwhile, or a directory the level does not
// list). One that could not be looked at is a file of no size whose mode is
// not known.
bool give_listed(
    level& l, find_record* record, const char* name, const listing::listed_entry& entry, given how)
{
    using listing::entry_kind;
    bool directory = entry.kind == entry_kind::directory;
    if (entry.kind == entry_kind::gone || (directory && how == given::in_order && !l.lists_directories))
        return false;
    l.last = { name, entry.looked ? knowledge::mode : knowledge::nothing, static_cast<mode_t>(entry.mode) };
    give(record, name, directory ? DIRECTORY : ARCHIVE, entry.size);
    if (how == given::first)
        return true;
    feedback::listed(directory, entry.size);
    if (listing::is_read_only(entry) && feedback::scanning())
        count_read_only(1);
    return true;
}

// The level's first name, given before the host's entries; false when it is
// gone meanwhile.
bool give_first_entry(level& l, find_record* record)
{
    l.first_to_come = false;
    listing::listed_entry entry = listing::look_at_entry(l.fd, l.first_name);
    return give_listed(l, record, l.first_name, entry, given::first);
}

// Keeps the name to give first in the level's own buffer, ahead of what the
// host's listing reads into it.
void give_first(level& l, const char* name)
{
    unsigned length = static_cast<unsigned>(strlen(name));
    memcpy(l.buffer, name, length + 1);
    l.first_name = l.buffer;
    l.first_to_come = true;
    l.buffer += NAME_SIZE;
    l.capacity -= NAME_SIZE;
}

int give_host_entry(level& l, find_record* record)
{
    if (l.first_to_come && l.fd >= 0 && give_first_entry(l, record))
        return 0;
    for (;;) {
        // A level that could not be opened again as the directory it was
        // lists nothing more: its entries are no longer known to be in it.
        // That is a failure, not the end of the listing.
        if (l.fd < 0) {
            l.last.name = nullptr;
            report_unreadable(l, ESTALE);
            return GENERAL_FAILURE;
        }
        if (int error = refill(l); error != 0)
            return error;
        auto* entry = reinterpret_cast<dirent64*>(l.buffer + l.position);
        l.position += entry->d_reclen;
        if (is_dot_name(entry->d_name)
            || (l.first_name != nullptr && strcmp(entry->d_name, l.first_name) == 0))
            continue;
        if (give_listed(l, record, entry->d_name, listing::read_listed_entry(l.fd, entry), given::in_order))
            return 0;
    }
}

int next_entry(level& l, find_record* record)
{
    return give_dot_entry(l, record) ? 0 : give_host_entry(l, record);
}

// The length of a pattern's directory, up to its last separator or its
// drive.
unsigned directory_part(const char* pattern)
{
    unsigned length = static_cast<unsigned>(strlen(pattern));
    while (
        length > 0 && !is_separator(pattern, pattern[length - 1]) && !(length == 2 && drive_of(pattern) != 0))
        --length;
    return length;
}

bool is_match_all(const char* names)
{
    return strcmp(names, "*.*") == 0 || strcmp(names, "*") == 0;
}

// The directory of a search whose pattern's directory part is `length`
// characters long, opened for listing: the subdirectory that the top level
// has just listed, a directory below an open level, the anchor, or else a
// directory by its name. Where its text goes in the levels' text is in
// *text_start.
int open_search_directory(const char* pattern, unsigned length, unsigned* text_start)
{
    level* top = top_level();
    if (top != nullptr && length > 0 && is_separator(pattern, pattern[length - 1])
        && names_last_entry(*top, pattern, length, 1)) {
        *text_start = top->text_start;
        return open_subdirectory(top->fd, top->last.name);
    }
    if (level* holder = holding_level(pattern, length)) {
        unsigned prefix = text_length(*holder);
        *text_start = top->text_end;
        errno = ESTALE;
        char* relative = holder->fd >= 0
            ? host_text(pattern + prefix, length - prefix, takes_backslashes(pattern))
            : nullptr;
        return relative != nullptr ? open_beneath(holder->fd, relative, O_RDONLY) : -1;
    }
    *text_start = top != nullptr ? top->text_end : 0;
    unsigned directory = length;
    if (directory > 0 && is_separator(pattern, pattern[directory - 1]))
        --directory;
    if (is_anchor(pattern, directory))
        return open_anchor();
    return open_named_directory(pattern, length, O_RDONLY);
}

} // namespace

} // namespace dos::host

namespace dos {

int find_first(const char* pattern, unsigned attributes, find_record* record)
{
    using namespace host;
    record->source = search_source::listing;
    record->level = MAX_LEVELS;
    record->serial = 0;
    // The first search since the core announced a walk is at its target.
    bool walk_starts = handover().search_begins();
    unsigned length = directory_part(pattern);
    // Only the pattern that matches every name is ever asked for.
    if (!is_match_all(pattern + length))
        return FILE_NOT_FOUND;
    int error;
    if (handover().answers_search(pattern, length, attributes, record, &error))
        return error;
    if (open_levels() == MAX_LEVELS)
        return PATH_NOT_FOUND;
    unsigned text_start;
    int fd = open_search_directory(pattern, length, &text_start);
    if (fd < 0) {
        // The scan tells why a directory goes uncounted; the deletion takes
        // such a directory for one without entries, and its removal tells
        // why it stays.
        if (feedback::scanning())
            report_unreadable(pattern, length, errno);
        return PATH_NOT_FOUND;
    }
    feedback::opened();
    if (walk_starts && handover().takes_target(fd, pattern, length, attributes, record, &error))
        return error;
    const level* parent = top_level();
    unsigned index = open_levels();
    level* l = push_level(fd, (attributes & DIRECTORY) != 0, pattern, text_start, length);
    if (l == nullptr) {
        if (errno == ENOMEM)
            report_unreadable(pattern, length, ENOMEM);
        return PATH_NOT_FOUND;
    }
    unsigned pattern_length = static_cast<unsigned>(strlen(pattern));
    if (const char* first = handover().enters_directory(fd, index, parent, pattern_length))
        give_first(*l, first);
    record->level = open_levels() - 1;
    record->serial = l->serial;
    error = next_entry(*l, record);
    if (error != 0)
        pop_level();
    return error;
}

int find_next(find_record* record)
{
    using namespace host;
    if (record->source == search_source::parallel_count)
        return handover().next_answered(record);
    if (record->level >= open_levels() || level_at(record->level).serial != record->serial)
        return NO_MORE_FILES;
    // Going on with an outer search gives up every search opened inside it.
    while (open_levels() - 1 > record->level)
        pop_level();
    handover().leaves_entry(level_at(record->level), record->level);
    int error = next_entry(level_at(record->level), record);
    if (error != 0)
        pop_level();
    return error;
}

void begin_walk(walk which)
{
    host::handover().walk_begins(which);
    if (which == walk::deletion)
        feedback::deletion_begins();
}

} // namespace dos
