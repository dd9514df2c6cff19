// The file services on one entry named by a path: its attributes, its
// deletion and, for a directory, its removal. Each opens the entry relative
// to the handle of the listing that gave it (or below an open listing, or
// from the anchor, or else from its parent opened by path), checks the
// handle, and works through that handle alone:
// - a handle that came out elsewhere than its parent's final path and its
//   name went through a link: nothing is done through it;
// - a directory that has become a reparse point since it was listed is not
//   removed: the walk stops there;
// - the deletion is a disposition on the handle, with POSIX semantics where
//   Windows offers them (the name goes at once, even while another program
//   holds the file open with delete sharing). Without them the entry stays,
//   delete pending, until its last handle is closed: it is looked up again
//   after the handle is closed, and one that is still there is a failure.
#include "drives.h"
#include "levels.h"
#include "opening.h"
#include "reasons.h"
#include "services.h"
#include "text.h"

namespace dos::windows {

namespace {

// Whether the volume has refused POSIX semantics once: it is not asked again.
bool posix_refused;

// Attributes that FileBasicInfo may set; the others (a directory's, a
// reparse point's, compression's) are Windows' to keep.
constexpr uint32_t SETTABLE = ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE
    | 0x100 /* temporary */ | 0x1000 /* offline */ | 0x2000 /* not content indexed */;
constexpr uint32_t DOS_BITS = ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE;

// How an entry was reached, so that it can be looked up again the same way.
enum class reached : uint8_t { listed, below, anchor, by_path };

uint32_t open_anchor(uint32_t access, opened* out)
{
    handle h = nullptr;
    uint32_t error = win->open_relative(anchor_handle(), u"", 0, access, &h);
    uint32_t attributes = 0;
    uint32_t tag = 0;
    if (error == 0)
        error = win->attribute_tag(h, &attributes, &tag);
    if (error != 0) {
        if (h != nullptr)
            win->close(h);
        return error;
    }
    *out = { h, attributes, kind_of(attributes, tag) };
    return 0;
}

uint32_t open_entry(const char* path, uint32_t access, opened* out, reached* how)
{
    unsigned length = length_of(path);
    level* top = top_level();
    if (top != nullptr && names_last_entry(*top, path, length, 0)) {
        *how = reached::listed;
        return open_step(top->directory, final_of(*top), final_length(*top), top->last.name, top->last.units,
            access, out, nullptr);
    }
    if (level* holder = holding_level(path, length)) {
        *how = reached::below;
        unsigned prefix = text_length(*holder);
        return open_below(*holder, path + prefix, length - prefix, access, out, nullptr);
    }
    if (is_anchor(path, length)) {
        *how = reached::anchor;
        return open_anchor(access, out);
    }
    *how = reached::by_path;
    return open_path(path, length, access, out, nullptr);
}

// Whether an entry deleted without POSIX semantics is gone: looked up again
// as it was reached. The anchor is closed first, since it holds its
// directory.
uint32_t confirm_gone(const char* path, reached how)
{
    if (how == reached::anchor) {
        drop_anchor();
        how = reached::by_path;
    }
    opened again;
    reached ignored;
    uint32_t error = how == reached::by_path
        ? open_path(path, length_of(path), ACCESS_READ_ATTRIBUTES, &again, nullptr)
        : open_entry(path, ACCESS_READ_ATTRIBUTES, &again, &ignored);
    if (error == 0) {
        win->close(again.h);
        return STILL_THERE;
    }
    if (error == WIN32_FILE_NOT_FOUND || error == WIN32_PATH_NOT_FOUND)
        return 0;
    return error == WIN32_DELETE_PENDING || error == WIN32_ACCESS_DENIED ? STILL_THERE : error;
}

bool refuses_flags(uint32_t error)
{
    return error == WIN32_INVALID_PARAMETER || error == WIN32_NOT_SUPPORTED
        || error == WIN32_INVALID_FUNCTION;
}

// Deletes the opened entry through its handle, closes it, and makes sure it
// is gone.
uint32_t dispose_of(const char* path, opened& entry, reached how)
{
    bool posix = !posix_refused;
    uint32_t error = WIN32_NOT_SUPPORTED;
    if (posix) {
        error = win->dispose(entry.h, DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS);
        if (refuses_flags(error)) {
            posix_refused = true;
            posix = false;
        }
    }
    if (!posix)
        error = win->dispose_legacy(entry.h);
    win->close(entry.h);
    entry.h = nullptr;
    if (error != 0)
        return error;
    if (how == reached::anchor)
        drop_anchor();
    // Wine's POSIX semantics are its own: the entry is looked up again there
    // too.
    if (!posix || win->under_wine)
        return confirm_gone(path, how);
    return 0;
}

// Windows refuses to delete a read-only folder as it refuses a read-only
// file, and Explorer marks customised folders read-only: a folder's own
// attribute does not stop the deletion, so it is cleared first, through the
// folder's own handle opened again. It asks nothing; the folder is gone next
// or, when its removal fails, stays without that bit.
uint32_t clear_folder_read_only(const opened& folder)
{
    if ((folder.attributes & ATTRIBUTE_READONLY) == 0)
        return 0;
    handle h = nullptr;
    uint32_t error = win->open_relative(folder.h, u"", 0, ACCESS_WRITE_ATTRIBUTES, &h);
    if (error != 0)
        return error;
    uint32_t wanted = folder.attributes & SETTABLE & ~ATTRIBUTE_READONLY;
    error = win->set_attributes(h, wanted != 0 ? wanted : ATTRIBUTE_NORMAL);
    win->close(h);
    return error;
}

} // namespace

} // namespace dos::windows

namespace dos {

using namespace windows;

int get_file_attributes(const char* path, unsigned* attributes)
{
    // The entry the listing has just given: its attributes as listed, which
    // spares the walk an open for each file. The deletion checks the
    // entry's own handle all the same.
    level* top = top_level();
    if (top != nullptr && names_last_entry(*top, path, length_of(path), 0)) {
        uint32_t listed = top->last.attributes;
        bool directory = kind_of(listed, top->last.tag) == kind::directory;
        *attributes = directory ? DIRECTORY : listed & DOS_BITS;
        return 0;
    }
    opened entry;
    reached how;
    uint32_t error = open_entry(path, ACCESS_READ_ATTRIBUTES, &entry, &how);
    if (error != 0)
        return dos_error(error);
    win->close(entry.h);
    *attributes = entry.kind == kind::directory ? DIRECTORY : entry.attributes & DOS_BITS;
    return 0;
}

int set_file_attributes(const char* path, unsigned attributes)
{
    opened entry;
    reached how;
    uint32_t error = open_entry(path, ACCESS_READ_ATTRIBUTES | ACCESS_WRITE_ATTRIBUTES, &entry, &how);
    if (error == 0 && entry.kind == kind::directory) {
        win->close(entry.h);
        error = IS_A_DIRECTORY;
    }
    if (error == 0) {
        uint32_t wanted = (attributes & DOS_BITS) | (entry.attributes & SETTABLE & ~DOS_BITS);
        error = win->set_attributes(entry.h, wanted != 0 ? wanted : ATTRIBUTE_NORMAL);
        win->close(entry.h);
    }
    if (error != 0) {
        report("cannot clear the read-only attribute of", path, error);
        return dos_error(error);
    }
    return 0;
}

int delete_file(const char* path)
{
    opened entry;
    reached how;
    uint32_t error = open_entry(path, ACCESS_DELETE | ACCESS_READ_ATTRIBUTES, &entry, &how);
    if (error == 0 && entry.kind == kind::directory) {
        win->close(entry.h);
        error = IS_A_DIRECTORY;
    }
    if (error == 0)
        error = dispose_of(path, entry, how);
    if (error != 0) {
        report("cannot remove", path, error);
        return dos_error(error);
    }
    return 0;
}

int remove_directory(const char* path)
{
    opened entry;
    reached how;
    uint32_t error = open_entry(path, ACCESS_DELETE | ACCESS_READ_ATTRIBUTES, &entry, &how);
    if (error == 0 && entry.kind != kind::directory) {
        win->close(entry.h);
        error = entry.kind == kind::link ? REPLACED_BY_LINK : WIN32_DIRECTORY;
    }
    if (error == 0) {
        error = clear_folder_read_only(entry);
        if (error != 0)
            win->close(entry.h);
    }
    if (error == 0)
        error = dispose_of(path, entry, how);
    // The walk has just emptied it, as far as the listing went.
    if (error == WIN32_DIR_NOT_EMPTY && win->under_wine)
        error = HOLDS_UNLISTED;
    if (error != 0) {
        report("cannot remove", path, error);
        return dos_error(error == WIN32_FILE_NOT_FOUND ? WIN32_PATH_NOT_FOUND : error);
    }
    return 0;
}

} // namespace dos
