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
//   after the handle is closed, and one that is still there is a failure;
// - a read-only entry the user let go, or a folder, is deleted with its bit
//   as it is: an entry that stays, or a file that lives on under another
//   name, keeps every attribute it had.
#include "drives.h"
#include "levels.h"
#include "opening.h"
#include "reasons.h"
#include "services.h"
#include "text.h"

namespace dos::windows {

namespace {

// Whether the volume has refused POSIX semantics, or the flag that deletes
// a read-only entry as it is, once: it is not asked again.
bool posix_refused;
bool ignore_read_only_refused;

// Whether a read-only entry may go: the user has said yes to it, or it is a
// folder, whose own bit never stops the walk (Explorer marks customised
// folders read-only).
enum class read_only : uint8_t { kept, let_go };

// Attributes that FileBasicInfo may set; the others (a directory's, a
// reparse point's, compression's) are Windows' to keep.
constexpr uint32_t SETTABLE = ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE
    | 0x100 /* temporary */ | 0x1000 /* offline */ | 0x2000 /* not content indexed */;
constexpr uint32_t DOS_BITS = ATTRIBUTE_READONLY | ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE;

// Defender, the search indexer, OneDrive and thumbnail makers open new and
// just-closed files for moments. Meanwhile a deletion meets a sharing
// violation, an entry delete pending, a folder not yet empty (on FAT, exFAT
// and shares, where deletion waits for the last handle), or a file still
// there after it. These few are waited out, with a pause that doubles each
// time, for at most BRIEF_WAIT_MS in all for one entry; then the entry
// fails with its reason. Every other error is final at once.
constexpr uint32_t FIRST_PAUSE_MS = 2;
constexpr uint32_t BRIEF_WAIT_MS = 600;

struct backoff {
    uint32_t next = FIRST_PAUSE_MS;
    uint32_t waited = 0;
};

// Pauses before one more try: false, with no pause, when the entry has
// waited long enough.
bool wait_briefly(backoff& b)
{
    if (b.waited + b.next > BRIEF_WAIT_MS)
        return false;
    win->pause(b.next);
    b.waited += b.next;
    b.next *= 2;
    return true;
}

bool is_brief(uint32_t error)
{
    return error == WIN32_SHARING_VIOLATION || error == WIN32_DELETE_PENDING || error == WIN32_DIR_NOT_EMPTY;
}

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

// Which file an entry is, to tell it from another that its name finds once
// it is gone: under Wine a name is looked up in other letters too, so "a"
// finds "A" beside it after "a" has gone.
struct file_identity {
    bool known = false;
    file_id id;
};

// Under Wine the index alone tells them apart: what a look-up after the
// deletion finds under the entry's name is in the same folder, on the same
// volume, and asking for the volume costs a round trip to Wine's mount
// manager for every entry deleted.
file_identity identity_of(handle h)
{
    file_identity entry;
    entry.known = win->under_wine ? win->file_index(h, &entry.id.index) == 0 : identify(h, &entry.id) == 0;
    return entry;
}

// What a look-up after a deletion found under the entry's name: the deleted
// file only if it is the same file.
uint32_t still_there_unless_other(handle found_handle, const file_identity& deleted)
{
    file_identity found = identity_of(found_handle);
    win->close(found_handle);
    bool other = deleted.known && found.known && found.id != deleted.id;
    return other ? 0 : STILL_THERE;
}

// Whether an entry deleted without POSIX semantics is gone: looked up again
// as it was reached, and what the lookup finds is it only if it is the same
// file. The anchor is closed first, since it holds its directory. Under
// Wine an entry the listing gave is looked up by its Unix path, its
// folder's and its listed name: that look-up is exact, where one of a
// Windows name that is not there reads the whole folder for it in other
// letters, and needs no final path (there, the cost of every name above
// it). Whatever it finds, a link too, is told by its identity.
uint32_t confirm_gone(const char* path, reached how, const file_identity& deleted)
{
    if (how == reached::anchor) {
        drop_anchor();
        how = reached::by_path;
    }
    level* top = top_level();
    static char unix_path[UNIX_PATH_SIZE + NAME_SIZE];
    uint32_t error = 0;
    if (win->under_wine && how == reached::listed && top != nullptr && top->last.name != nullptr
        && unix_path_of(*top, top->last.name, top->last.units, unix_path, sizeof unix_path)) {
        handle found = nullptr;
        error = win->open_unix_path(unix_path, &found);
        if (error == 0)
            return still_there_unless_other(found, deleted);
    } else {
        opened again;
        reached ignored;
        error = how == reached::by_path
            ? open_path(path, length_of(path), ACCESS_READ_ATTRIBUTES, &again, nullptr)
            : open_entry(path, ACCESS_READ_ATTRIBUTES, &again, &ignored);
        if (error == 0)
            return still_there_unless_other(again.h, deleted);
    }
    // A name that now leads elsewhere (under Wine, to a neighbour in other
    // letters) no longer names what was deleted.
    if (error == WIN32_FILE_NOT_FOUND || error == WIN32_PATH_NOT_FOUND || error == LINK_FOLLOWED)
        return 0;
    return error == WIN32_DELETE_PENDING || error == WIN32_ACCESS_DENIED ? STILL_THERE : error;
}

bool refuses_flags(uint32_t error)
{
    return error == WIN32_INVALID_PARAMETER || error == WIN32_NOT_SUPPORTED
        || error == WIN32_INVALID_FUNCTION;
}

// A disposition on the handle, with POSIX semantics where Windows offers
// them: 0, or why not; posix tells which was set.
uint32_t set_disposition(handle h, bool* posix)
{
    *posix = !posix_refused;
    if (*posix) {
        uint32_t error = win->dispose(h, DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS);
        if (!refuses_flags(error))
            return error;
        posix_refused = true;
        *posix = false;
    }
    return win->dispose_legacy(h);
}

// The same for a read-only entry that may go: Windows refuses to delete it
// as it is, unless told to pass its bit over. The bit belongs to the file,
// not to the name: with hard links (a clone's git objects share them with
// the repository it was cloned from) the file lives on under its other
// names, and there it stays read-only. So where Windows has no such flag,
// the bit is cleared through a second handle of the entry's own and put
// back through it, with every attribute as it was, before either handle is
// closed, whether the deletion took or not.
uint32_t set_read_only_disposition(const opened& entry, bool* posix)
{
    if (!ignore_read_only_refused && !posix_refused) {
        *posix = true;
        uint32_t error = win->dispose(
            entry.h, DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS | DISPOSITION_IGNORE_READONLY);
        if (!refuses_flags(error))
            return error;
        ignore_read_only_refused = true;
    }
    handle writer = nullptr;
    uint32_t error = win->open_relative(entry.h, u"", 0, ACCESS_WRITE_ATTRIBUTES, &writer);
    if (error != 0)
        return error;
    uint32_t kept = entry.attributes & SETTABLE;
    uint32_t cleared = kept & ~ATTRIBUTE_READONLY;
    error = win->set_attributes(writer, cleared != 0 ? cleared : ATTRIBUTE_NORMAL);
    if (error == 0) {
        error = set_disposition(entry.h, posix);
        win->set_attributes(writer, kept);
    }
    win->close(writer);
    return error;
}

// Deletes the opened entry through its handle, closes it, and makes sure it
// is gone, waiting briefly for one still there. A read-only entry goes only
// when let go.
uint32_t dispose_of(const char* path, opened& entry, reached how, read_only bit, backoff& waits)
{
    bool posix = false;
    file_identity deleted = win->under_wine ? identity_of(entry.h) : file_identity {};
    uint32_t error = bit == read_only::let_go && (entry.attributes & ATTRIBUTE_READONLY) != 0
        ? set_read_only_disposition(entry, &posix)
        : set_disposition(entry.h, &posix);
    win->close(entry.h);
    entry.h = nullptr;
    if (error != 0)
        return error;
    if (how == reached::anchor)
        drop_anchor();
    // Wine's POSIX semantics are its own: the entry is looked up again there
    // too.
    if (!posix || win->under_wine) {
        do
            error = confirm_gone(path, how, deleted);
        while (error == STILL_THERE && wait_briefly(waits));
    }
    return error;
}

// The read-only entry the user has let go: set_file_attributes keeps its
// path, and its deletion, next, passes its bit over.
char let_go_path[WORK_PATH_SIZE];

bool is_let_go(const char* path)
{
    unsigned i = 0;
    for (; path[i] != 0 && path[i] == let_go_path[i]; ++i) { }
    return path[i] == let_go_path[i] && path[i] == 0 && i > 0;
}

void let_go(const char* path)
{
    unsigned length = length_of(path);
    if (length >= sizeof let_go_path)
        length = 0;
    for (unsigned i = 0; i < length; ++i)
        let_go_path[i] = path[i];
    let_go_path[length] = 0;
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
    // Clearing the read-only bit is what makes a file deletable: nothing is
    // changed now, and the deletion next passes the bit over, so that a file
    // whose deletion fails, or that lives on under another name, keeps every
    // attribute it had. The entry is opened all the same, as it would be for
    // the change.
    if (error == 0 && (attributes & ATTRIBUTE_READONLY) == 0) {
        win->close(entry.h);
        let_go(path);
        return 0;
    }
    if (error == 0) {
        uint32_t wanted = (attributes & DOS_BITS) | (entry.attributes & SETTABLE & ~DOS_BITS);
        error = win->set_attributes(entry.h, wanted);
        win->close(entry.h);
    }
    if (error != 0) {
        report("cannot clear the read-only attribute of", path, error);
        return dos_error(error);
    }
    return 0;
}

namespace {

// Where a deletion is no POSIX one (under Wine, whose own are not, or
// where Windows refused them), a file another program holds open with
// delete sharing would only be marked, and would go once that program let
// go, long after the run had said it stays. There it is opened sharing
// nothing: a file another program holds is then not marked at all, and the
// reason is that it is in use.
uint32_t file_access()
{
    uint32_t access = ACCESS_DELETE | ACCESS_READ_ATTRIBUTES;
    return win->under_wine || posix_refused ? access | ACCESS_ALONE : access;
}

uint32_t try_delete_file(const char* path, backoff& waits)
{
    opened entry;
    reached how;
    uint32_t error = open_entry(path, file_access(), &entry, &how);
    if (error == 0 && entry.kind == kind::directory) {
        win->close(entry.h);
        error = IS_A_DIRECTORY;
    }
    if (error == 0)
        error = dispose_of(path, entry, how, is_let_go(path) ? read_only::let_go : read_only::kept, waits);
    return error;
}

uint32_t try_remove_directory(const char* path, backoff& waits)
{
    opened entry;
    reached how;
    uint32_t error = open_entry(path, ACCESS_DELETE | ACCESS_READ_ATTRIBUTES, &entry, &how);
    if (error == 0 && entry.kind != kind::directory) {
        win->close(entry.h);
        error = entry.kind == kind::link ? REPLACED_BY_LINK : WIN32_DIRECTORY;
    }
    if (error == 0)
        error = dispose_of(path, entry, how, read_only::let_go, waits);
    return error;
}

// One deletion, tried again while it meets what is brief; an entry that was
// delete pending and then is not found, another program deleted meanwhile.
uint32_t with_brief_waits(uint32_t (*attempt)(const char*, backoff&), const char* path)
{
    backoff waits;
    bool was_pending = false;
    uint32_t error = attempt(path, waits);
    while (is_brief(error) && wait_briefly(waits)) {
        was_pending = error == WIN32_DELETE_PENDING;
        error = attempt(path, waits);
    }
    if (was_pending && (error == WIN32_FILE_NOT_FOUND || error == WIN32_PATH_NOT_FOUND))
        return 0;
    return error;
}

} // namespace

int delete_file(const char* path)
{
    uint32_t error = with_brief_waits(try_delete_file, path);
    let_go("");
    if (error != 0) {
        report("cannot remove", path, error);
        return dos_error(error);
    }
    return 0;
}

int remove_directory(const char* path)
{
    uint32_t error = with_brief_waits(try_remove_directory, path);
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
