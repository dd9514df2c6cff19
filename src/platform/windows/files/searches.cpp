// The searches, find_first and find_next, over the stack of open directory
// handles. Each search's directory is opened relative to the handle of the
// one that listed it and checked before the walk goes in; a listing gives
// its entries in Windows' order, "." and ".." as Windows gives them (not at a
// root), hidden and system entries too.
//
// What a record shows, whatever the entry's own attributes:
// - a directory: exactly 10h, so that a read-only, hidden or system folder
//   (Explorer marks customised folders read-only) is walked like any other,
//   and so is a folder that is a reparse point without being a link (a
//   OneDrive or ProjFS folder, whose entries are counted and deleted one by
//   one: removed whole, its provider would take what it holds elsewhere
//   with it, unseen);
// - everything else, a link of any kind included (a junction, a symbolic
//   link, a volume mount point: never entered, removed itself): exactly
//   20h, with its size. The core's first-entry rule, which a floppy's root
//   meets, takes 20h for a file; Windows' further bits (80h normal, 100h
//   temporary, hidden and system, which DOS never listed) would have it
//   pass the first file over, counted by neither walk and left on the disk.
//   The read-only bit is what get_file_attributes gives, from the same
//   listing, as the delete walk asks for it: nothing is lost by it here.
#include "drives.h"
#include "levels.h"
#include "opening.h"
#include "reasons.h"
#include "reasons_held.h"
#include "servers.h"
#include "services.h"
#include "text.h"

namespace dos::windows {

namespace {

walk current_walk = walk::scan;
// Whether a directory too deep to enter was beyond Wine's reach, rather
// than beyond the path buffer's: the first one is named after the count.
bool beyond_wine;

// Wine builds a Unix path for every name it opens, and ends them at
// PATH_MAX (4,096 bytes with the terminator); an entry's name takes at most
// 255 bytes and a separator. A directory the walks spell by text is entered
// only where every entry it could hold stays within that: so the count
// reaches every entry the deletion must open, or stops before the question.
constexpr uint32_t LONGEST_UNIX_PATH = 4095;
constexpr uint32_t LONGEST_UNIX_NAME = 255;

bool beyond_wine_reach(const char* text, unsigned length)
{
    uint32_t bytes = unix_bytes_below_anchor(text, length);
    return bytes != 0 && bytes + 1 + LONGEST_UNIX_NAME > LONGEST_UNIX_PATH;
}

bool is_dot(const listed_entry& e)
{
    return (e.units == 1 && e.name[0] == u'.') || (e.units == 2 && e.name[0] == u'.' && e.name[1] == u'.');
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The directory of a search without the separator before its "*.*"; a
// root keeps its own: "A:\" is the root, "A:" the drive's current
// directory.
unsigned without_separator(const char* pattern, unsigned length)
{
    return length > 3 && is_separator(pattern[length - 1]) ? length - 1 : length;
}

// "cannot read directory" with the directory of a search.
void report_unreadable(const char* pattern, unsigned length, uint32_t error)
{
    length = without_separator(pattern, length);
    report("cannot read directory", length > 0 ? pattern : ".", length > 0 ? length : 1, error);
}

// The next entry of a level into the record: 0, NO_MORE_FILES at the end,
// GENERAL_FAILURE when the listing broke off.
int give_next(level& l, find_record* record)
{
    for (;;) {
        uint32_t error = next_listed(l);
        if (error == WIN32_NO_MORE_FILES)
            return NO_MORE_FILES;
        if (error != 0) {
            report_unreadable(text_of(l), text_length(l), error);
            return GENERAL_FAILURE;
        }
        const listed_entry& e = l.last;
        bool directory = kind_of(e.attributes, e.tag) == kind::directory;
        if (directory && !l.lists_directories)
            continue;
        unsigned bytes;
        if (!to_utf8(e.name, e.units, record->name, NAME_SIZE, &bytes)) {
            // No Windows name is that long; one that was could not be named.
            report_unreadable(text_of(l), text_length(l), WIN32_FILENAME_EXCED_RANGE);
            return GENERAL_FAILURE;
        }
        record->attribute = directory ? DIRECTORY : ARCHIVE;
        record->size = directory || is_dot(e) ? 0 : e.size;
        return 0;
    }
}

// The length of a pattern's directory, up to its last separator or its
// drive's colon.
unsigned directory_part(const char* pattern)
{
    unsigned length = length_of(pattern);
    while (length > 0 && !is_separator(pattern[length - 1]) && !(length == 2 && pattern[1] == ':'))
        --length;
    return length;
}

bool is_match_all(const char* names)
{
    return (names[0] == '*' && names[1] == '.' && names[2] == '*' && names[3] == 0)
        || (names[0] == '*' && names[1] == 0);
}

// Where a search's directory was opened from: the subdirectory the top
// level has just listed, a directory below an open level, the anchor, or a
// directory by its whole path.
enum class opened_from : uint8_t { top_listing, below_level, anchor, whole_path };

// Where a search's directory is opened from, and where its texts go.
struct search_directory {
    opened_from from = opened_from::whole_path;
    opened dir;
    final_path* final;
    unsigned text_start;
    unsigned final_start;
    // The target or a root, listed by its own handle or its path: a listing
    // that cannot be had there is no empty directory.
    bool whole;
};

// The first listing of a drive's root, in the count, is kept open for the
// deletion.
void hold_if_root(const char* pattern, unsigned length, const search_directory& found)
{
    bool root = false;
    if (current_walk != walk::scan || anchor_handle() != nullptr || found.dir.kind != kind::directory
        || win->volume_root(found.dir.h, &root) != 0 || !root)
        return;
    handle held = nullptr;
    if (win->open_relative(found.dir.h, u"", 0, ACCESS_LIST_DIRECTORY, &held) != 0)
        return;
    tell_if_no_floppy(pattern[0], pattern, length);
    tell_if_server_follows_links(pattern, length, held);
    hold_root(pattern, length, held, *found.final);
}

final_path found_final;

// The subdirectory that the top level has just listed, a directory below an
// open level, the anchor, or else a directory by its whole path.
uint32_t open_search_directory(const char* pattern, unsigned length, search_directory* out)
{
    level* top = top_level();
    out->final = &found_final;
    out->whole = false;
    if (top != nullptr && length > 0 && is_separator(pattern[length - 1])
        && names_last_entry(*top, pattern, length, 1)) {
        out->text_start = top->text_start;
        out->final_start = top->final_start;
        out->from = opened_from::top_listing;
        return open_step(top->directory, final_of(*top), final_length(*top), top->last.name, top->last.units,
            ACCESS_LIST_DIRECTORY, &out->dir, &found_final);
    }
    out->text_start = top != nullptr ? top->text_end : 0;
    out->final_start = top != nullptr ? top->final_end : 0;
    if (level* holder = holding_level(pattern, length)) {
        unsigned prefix = text_length(*holder);
        out->from = opened_from::below_level;
        return open_below(
            *holder, pattern + prefix, length - prefix, ACCESS_LIST_DIRECTORY, &out->dir, &found_final);
    }
    out->whole = true;
    if (is_anchor(pattern, length)) {
        out->from = opened_from::anchor;
        // The very directory validation checked, or the root the count
        // listed, opened anew for a listing of its own.
        if (current_walk == walk::scan)
            tell_if_no_floppy(held_root_letter(), pattern, without_separator(pattern, length));
        uint32_t error = anchor_is_held_root() && current_walk == walk::deletion ? check_held_root() : 0;
        handle h = nullptr;
        if (error == 0)
            error = win->open_relative(anchor_handle(), u"", 0, ACCESS_LIST_DIRECTORY, &h);
        uint32_t attributes = 0;
        uint32_t tag = 0;
        if (error == 0)
            error = win->attribute_tag(h, &attributes, &tag);
        if (error == 0)
            error = win->final_path(h, found_final.text, FINAL_PATH_SIZE + 1, &found_final.units);
        if (error == 0 && found_final.units > FINAL_PATH_SIZE)
            error = WIN32_FILENAME_EXCED_RANGE;
        if (error != 0) {
            if (h != nullptr)
                win->close(h);
            return error;
        }
        out->dir = { h, attributes, kind_of(attributes, tag) };
        return 0;
    }
    unsigned directory = without_separator(pattern, length);
    uint32_t error = open_path(pattern, directory, ACCESS_LIST_DIRECTORY, &out->dir, &found_final);
    if (error == 0)
        hold_if_root(pattern, directory, *out);
    return error;
}

// Under Wine, the new top level's Unix path, where it follows from its
// parent's or is the anchor's, for the look-ups after its entries'
// deletions.
void note_unix_path(level& l, const search_directory& found)
{
    if (!win->under_wine)
        return;
    if (found.from == opened_from::top_listing) {
        const level& parent = level_at(open_levels() - 2);
        extend_unix_path(l, parent, parent.last.name, parent.last.units);
    } else if (found.from == opened_from::anchor) {
        uint32_t bytes = 0;
        const char* text = anchor_unix_path(&bytes);
        take_unix_path(l, text, bytes);
    }
}

} // namespace

} // namespace dos::windows

namespace dos {

using namespace windows;

void begin_walk(walk which)
{
    current_walk = which;
    // The count says nothing until it is done; the deletion, as it goes.
    if (which == walk::scan)
        hold_reasons();
    else
        tell_held_reasons();
}

void beyond_reach(walk which, const char* path)
{
    report(
        which == walk::scan ? "cannot delete" : "cannot remove", path, beyond_wine ? BEYOND_WINE : TOO_LONG);
}

int find_first(const char* pattern, unsigned attributes, find_record* record)
{
    record->level = MAX_LEVELS;
    record->serial = 0;
    unsigned length = directory_part(pattern);
    // Only the pattern that matches every name is ever asked for.
    if (!is_match_all(pattern + length))
        return FILE_NOT_FOUND;
    if (beyond_wine_reach(pattern, length)) {
        beyond_wine = true;
        return OUT_OF_REACH;
    }
    // A listing without memory for it is no empty directory.
    if (!has_buffer_for_next_level()) {
        report_unreadable(pattern, length, WIN32_NOT_ENOUGH_MEMORY);
        return GENERAL_FAILURE;
    }
    search_directory found;
    uint32_t error = open_search_directory(pattern, length, &found);
    if (error == 0 && found.dir.kind != kind::directory) {
        win->close(found.dir.h);
        error = found.dir.kind == kind::link ? REPLACED_BY_LINK : WIN32_DIRECTORY;
    }
    if (error != 0) {
        // The scan tells why a directory goes uncounted. The deletion takes
        // a directory of the tree that cannot be listed for one without
        // entries, and its removal tells why it stays; but the target, or a
        // root, that cannot be listed is never taken for empty (a floppy
        // pulled at the question): the deletion stops there, and says why.
        if (current_walk == walk::scan || found.whole)
            report_unreadable(pattern, length, error);
        return found.whole && current_walk == walk::deletion ? GENERAL_FAILURE : PATH_NOT_FOUND;
    }
    level* l = push_level(found.dir.h, (attributes & DIRECTORY) != 0, pattern, found.text_start, length,
        found.final->text, found.final_start, found.final->units);
    if (l == nullptr)
        return PATH_NOT_FOUND;
    note_unix_path(*l, found);
    record->level = open_levels() - 1;
    record->serial = l->serial;
    int result = give_next(*l, record);
    if (result != 0)
        pop_level();
    return result;
}

int find_next(find_record* record)
{
    if (record->level >= open_levels() || level_at(record->level).serial != record->serial)
        return NO_MORE_FILES;
    // Going on with an outer search gives up every search opened inside it.
    while (open_levels() - 1 > record->level)
        pop_level();
    int result = give_next(level_at(record->level), record);
    if (result != 0)
        pop_level();
    return result;
}

} // namespace dos
