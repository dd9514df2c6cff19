// The drives of the machine and the current directories as Windows keeps
// them: the process's current directory, whose drive is the current drive,
// and for every other drive the "=C:" variable of the environment that
// GetFullPathNameW reads for "C:x" and cmd.exe keeps as it changes drives.
// Selecting a drive keeps the one left in its variable and goes to the one
// the new drive's variable names, as cmd.exe does, so validation's change
// and its change back leave both as they were.
//
// The current directory of a share (\\server\share\dir) has no drive
// letter: it counts as a drive of its own, number UNC_DRIVE, which only
// putting back the directory the program started in ever selects.
#include "drives.h"
#include "mount_points.h"

#include "reasons.h"
#include "servers.h"
#include "services.h"
#include "text.h"
#include "working_directory.h"

namespace dos::windows {

namespace {

constexpr int UNC_DRIVE = 27;

// The root of a share as get_current_directory gives it: in the length of a
// drive's root, which is how the core tells a root after its test change,
// and in a form that names no directory. change_directory takes it back to
// the share's root it stands for.
constexpr char SHARE_ROOT[] = "\\\\\\";
constexpr unsigned SHARE_ROOT_LENGTH = sizeof SHARE_ROOT - 1;

struct {
    handle h = nullptr;
    final_path final;
    // Its path as the core spelled it, and the length of that path without
    // the separators at its end, which name the same directory; but a
    // root's reopened by its path keeps them ("\\?\A:\" is the root,
    // "\\?\A:" the volume).
    char text[SEARCH_PATH_SIZE];
    unsigned length = 0;
    unsigned given_length = 0;
    bool held_root = false;
    // Under Wine, its Unix path and the bytes of it; 0 on Windows.
    char unix_text[UNIX_PATH_SIZE];
    uint32_t unix_bytes = 0;
} anchor;

// The directory the program started in, when it is on a share; and the share
// root get_current_directory last stood for by SHARE_ROOT.
struct {
    bool taken = false;
    char16_t unc[FINAL_PATH_SIZE + 1];
    bool on_share = false;
} start;
char16_t share_root[FINAL_PATH_SIZE + 1];

// The text get_current_directory gave before a test change: a change to it
// is validation's change back, not a test of a target. What it gives while a
// test change is in effect (validation's look for a root) is not kept.
char given[SEARCH_PATH_SIZE];
bool given_known;
bool testing;

char16_t cwd[FINAL_PATH_SIZE + 1];

unsigned unc_skip(const char16_t* path)
{
    // "\\?\UNC\server" is "\\server", "\\?\C:\x" is "C:\x".
    const char16_t unc[] = u"\\\\?\\UNC\\";
    unsigned i = 0;
    while (i < 8 && fold(path[i]) == fold(unc[i]))
        ++i;
    if (i == 8)
        return 6;
    return path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\' ? 4 : 0;
}

// The process's current directory, without a \\?\ prefix; nullptr when
// Windows cannot give it.
const char16_t* current_directory(unsigned* units)
{
    unsigned n = 0;
    if (win->current_directory(cwd, FINAL_PATH_SIZE + 1, &n) != 0 || n == 0 || n > FINAL_PATH_SIZE)
        return nullptr;
    cwd[n] = 0;
    unsigned skip = unc_skip(cwd);
    if (skip == 6) {
        cwd[6] = u'\\';
        cwd[7] = u'\\';
        skip = 6;
    }
    *units = n - skip;
    return cwd + skip;
}

bool is_letter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

int drive_of(const char16_t* path, unsigned units)
{
    if (units >= 2 && is_letter(path[0]) && path[1] == u':')
        return (fold(path[0]) - u'A') + 1;
    if (units >= 2 && path[0] == u'\\' && path[1] == u'\\')
        return UNC_DRIVE;
    return 0;
}

void take_start()
{
    if (start.taken)
        return;
    start.taken = true;
    take_working_directory();
    take_mount_points();
    unsigned units;
    const char16_t* here = current_directory(&units);
    if (here != nullptr && drive_of(here, units) == UNC_DRIVE) {
        for (unsigned i = 0; i <= units; ++i)
            start.unc[i] = here[i];
        start.on_share = true;
    }
}

// "=C:", the variable of a drive's current directory.
void variable_name(int drive, char16_t* name)
{
    name[0] = u'=';
    name[1] = static_cast<char16_t>(u'A' + drive - 1);
    name[2] = u':';
    name[3] = 0;
}

// Whether a current directory is the root of its share: "\\server\share"
// with at most a separator after it.
bool is_share_root(const char16_t* path, unsigned units)
{
    unsigned separators = 0;
    for (unsigned i = 2; i < units; ++i)
        if (path[i] == u'\\' && i + 1 < units)
            ++separators;
    return separators <= 1;
}

bool same_text(const char* a, const char* b)
{
    unsigned i = 0;
    for (; a[i] != 0 && a[i] == b[i]; ++i) { }
    return a[i] == b[i];
}

// A root keeps its separator: "A:\" and "\" name roots, "A:" does not.
unsigned without_trailing_separators(const char* text, unsigned length)
{
    while (length > 1 && (text[length - 1] == '\\' || text[length - 1] == '/')
        && !(length == 3 && text[1] == ':'))
        --length;
    return length;
}

void anchor_at(const char* path, unsigned length, handle h, const final_path& final)
{
    drop_anchor();
    if (length >= sizeof anchor.text) {
        win->close(h);
        return;
    }
    for (unsigned i = 0; i < length; ++i)
        anchor.text[i] = path[i];
    anchor.text[length] = 0;
    anchor.given_length = length;
    anchor.length = without_trailing_separators(path, length);
    anchor.h = h;
    anchor.final = final;
    if (win->unix_path(h, anchor.unix_text, sizeof anchor.unix_text, &anchor.unix_bytes) != 0)
        anchor.unix_bytes = 0;
}

void set_anchor(const char* path, const opened& entered, const final_path& final)
{
    anchor_at(path, length_of(path), entered.h, final);
}

} // namespace

// While a test change is in effect, where it led, as the anchor's handle
// says, not as the path was spelled nor as Windows keeps the current
// directory (which stays where it was for a directory longer than
// MAX_PATH): a root of a volume or a share in the length of a drive's root,
// which is how the core tells one ("A:\", or SHARE_ROOT where there is no
// drive letter), and any other directory as its final path.
namespace {

// "\\?\C:\x" and "\??\C:\x" are "C:\x": the units before the drive.
unsigned prefix_units(const final_path& final)
{
    const char16_t* text = final.text;
    return final.units >= 4 && (text[1] == u'\\' || text[1] == u'?') && text[2] == u'?' ? 4 : 0;
}

// The drive letter, in capitals, that a final path begins with; 0 for none.
char drive_letter(const final_path& final)
{
    unsigned skip = prefix_units(final);
    if (final.units < skip + 2 || final.text[skip + 1] != u':')
        return 0;
    return static_cast<char>(fold(final.text[skip]));
}

} // namespace

int where_the_test_led(char* buffer, unsigned size)
{
    bool root = false;
    if (win->volume_root(anchor.h, &root) != 0)
        return PATH_NOT_FOUND;
    const char16_t* final = anchor.final.text;
    unsigned units = anchor.final.units;
    unsigned skip = prefix_units(anchor.final);
    static char text[SEARCH_PATH_SIZE];
    unsigned bytes = 0;
    if (root && drive_letter(anchor.final) != 0) {
        text[0] = drive_letter(anchor.final);
        text[1] = ':';
        text[2] = '\\';
        text[3] = 0;
        bytes = 3;
    } else if (root) {
        for (unsigned i = 0; i <= SHARE_ROOT_LENGTH; ++i)
            text[i] = SHARE_ROOT[i];
        bytes = SHARE_ROOT_LENGTH;
    } else if (!to_utf8(final + skip, units - skip, text, sizeof text, &bytes)) {
        return BUFFER_TOO_SMALL;
    }
    if (bytes + 1 > size)
        return BUFFER_TOO_SMALL;
    for (unsigned i = 0; i <= bytes; ++i)
        buffer[i] = text[i];
    return 0;
}

bool is_anchor(const char* text, unsigned length)
{
    length = without_trailing_separators(text, length);
    if (anchor.h == nullptr || length != anchor.length)
        return false;
    for (unsigned i = 0; i < length; ++i)
        if (text[i] != anchor.text[i])
            return false;
    return true;
}

const char* anchor_unix_path(uint32_t* bytes)
{
    *bytes = anchor.h != nullptr && anchor.unix_bytes < sizeof anchor.unix_text ? anchor.unix_bytes : 0;
    return anchor.unix_text;
}

uint32_t unix_bytes_below_anchor(const char* text, unsigned length)
{
    if (anchor.h == nullptr || anchor.unix_bytes == 0 || length < anchor.length)
        return 0;
    for (unsigned i = 0; i < anchor.length; ++i)
        if (text[i] != anchor.text[i])
            return 0;
    // "/name" for each "\name" below the anchor; the separator at the end
    // stands for none.
    unsigned below = without_trailing_separators(text, length) - anchor.length;
    return anchor.unix_bytes + below;
}

handle anchor_handle()
{
    return anchor.h;
}

const final_path& anchor_final_path()
{
    return anchor.final;
}

void drop_anchor()
{
    if (anchor.h != nullptr)
        win->close(anchor.h);
    anchor.h = nullptr;
    anchor.length = 0;
    anchor.held_root = false;
}

// A floppy's root: what the count listed is what the deletion lists, from
// the same handle, and only while the drive holds that disk. Pulled, the
// drive's root no longer opens; another disk put in, its root is another
// directory (another volume's serial, or under Wine, where handles outlive
// the change, another folder).
void hold_root(const char* text, unsigned length, handle h, const final_path& final)
{
    anchor_at(text, length, h, final);
    anchor.held_root = anchor.h != nullptr;
}

bool anchor_is_held_root()
{
    return anchor.h != nullptr && anchor.held_root;
}

char held_root_letter()
{
    return anchor_is_held_root() ? drive_letter(anchor.final) : 0;
}

// Under Wine the same holds for every target: Wine acts on a handle by the
// name it was opened by, so a target moved away at the question, with
// another folder or a link put in its place, would fail entry by entry for
// false reasons, and its removal would take what was put there. On
// Windows the handle is the directory itself, wherever it went.
bool anchor_is_checked()
{
    return anchor.h != nullptr && (anchor.held_root || win->under_wine);
}

uint32_t check_anchor()
{
    opened now;
    uint32_t error = open_path(anchor.text, anchor.given_length, ACCESS_TRAVERSE, &now, nullptr);
    // Under Wine a link at the name is followed, and the open says so.
    if (error == LINK_FOLLOWED)
        return REPLACED_BY_LINK;
    if (!anchor.held_root && (error == WIN32_FILE_NOT_FOUND || error == WIN32_PATH_NOT_FOUND))
        return GONE_SINCE_COUNTED;
    if (error != 0)
        return error;
    file_id counted;
    file_id found;
    uint32_t counted_error = identify(anchor.h, &counted);
    uint32_t found_error = identify(now.h, &found);
    enum kind put_in = now.kind;
    win->close(now.h);
    if (counted_error == WIN32_FILE_INVALID)
        return DISK_CHANGED;
    if (counted_error != 0 || found_error != 0)
        return CANNOT_TELL;
    if (counted == found)
        return 0;
    if (anchor.held_root)
        return DISK_CHANGED;
    if (put_in == kind::link)
        return REPLACED_BY_LINK;
    return put_in == kind::directory ? REPLACED_BY_FOLDER : REPLACED_BY_FILE;
}

} // namespace dos::windows

namespace dos {

using namespace windows;

int get_current_drive()
{
    take_start();
    unsigned units;
    const char16_t* here = windows::current_directory(&units);
    return here != nullptr ? drive_of(here, units) : 0;
}

void select_drive(int drive)
{
    int current = get_current_drive();
    if (drive == current)
        return;
    if (drive == UNC_DRIVE) {
        if (start.on_share)
            win->set_current_directory(start.unc);
        return;
    }
    if (drive < 1 || drive > 26 || (win->logical_drives() & (1u << (drive - 1))) == 0)
        return;
    // The directory left stays that drive's current directory.
    char16_t name[4];
    unsigned units;
    if (current >= 1 && current <= 26) {
        const char16_t* here = windows::current_directory(&units);
        variable_name(current, name);
        if (here != nullptr)
            win->set_variable(name, here);
    }
    static char16_t target[FINAL_PATH_SIZE + 1];
    variable_name(drive, name);
    units = 0;
    bool known = win->get_variable(name, target, FINAL_PATH_SIZE + 1, &units) == 0 && units > 0
        && units <= FINAL_PATH_SIZE;
    if (known && win->set_current_directory(target) == 0)
        return;
    // A drive without a directory of its own, or whose directory is gone,
    // starts at its root; a drive without a disk is not selected.
    char16_t root[] = { static_cast<char16_t>(u'A' + drive - 1), u':', u'\\', 0 };
    win->set_current_directory(root);
}

int get_current_directory(char* buffer, unsigned size)
{
    take_start();
    if (testing && anchor.h != nullptr)
        return windows::where_the_test_led(buffer, size);
    unsigned units;
    const char16_t* here = windows::current_directory(&units);
    if (here == nullptr)
        return PATH_NOT_FOUND;
    static char text[SEARCH_PATH_SIZE];
    unsigned bytes = 0;
    if (drive_of(here, units) == UNC_DRIVE && is_share_root(here, units)) {
        for (unsigned i = 0; i <= units; ++i)
            share_root[i] = here[i];
        for (unsigned i = 0; i <= SHARE_ROOT_LENGTH; ++i)
            text[i] = SHARE_ROOT[i];
        bytes = SHARE_ROOT_LENGTH;
    } else if (!to_utf8(here, units, text, sizeof text, &bytes)) {
        return BUFFER_TOO_SMALL;
    }
    // DOS gives the drive letter in capitals.
    if (bytes >= 2 && text[1] == ':' && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 0x20);
    if (bytes + 1 > size)
        return BUFFER_TOO_SMALL;
    for (unsigned i = 0; i <= bytes; ++i)
        buffer[i] = text[i];
    if (!testing) {
        for (unsigned i = 0; i <= bytes && i < sizeof given; ++i)
            given[i] = text[i];
        given_known = true;
    }
    return 0;
}

int change_directory(const char* path)
{
    take_start();
    static char16_t wide[FINAL_PATH_SIZE + 1];
    unsigned units;
    unsigned length = length_of(path);
    // Back to where get_current_directory said the drive stood.
    if (given_known && same_text(path, given)) {
        testing = false;
        if (same_text(path, SHARE_ROOT))
            return win->set_current_directory(share_root) == 0 ? 0 : PATH_NOT_FOUND;
        if (!to_utf16(path, length, wide, FINAL_PATH_SIZE + 1, &units))
            return PATH_NOT_FOUND;
        uint32_t error = win->set_current_directory(wide);
        return error == 0 ? 0 : dos_error(error == WIN32_FILE_NOT_FOUND ? WIN32_PATH_NOT_FOUND : error);
    }
    // The test of a target: it must be a directory, entered without
    // following a link on the way from its parent.
    opened entered;
    static final_path final;
    uint32_t error = open_path(path, length, ACCESS_LIST_DIRECTORY, &entered, &final);
    if (error == 0 && entered.kind != kind::directory) {
        error = entered.kind == kind::link ? IS_A_LINK : WIN32_DIRECTORY;
        win->close(entered.h);
    }
    if (error == WIN32_FILE_NOT_FOUND)
        error = WIN32_PATH_NOT_FOUND;
    // A root is refused as a root, or a floppy's emptied and kept.
    bool root = false;
    if (error == 0 && win->volume_root(entered.h, &root) == 0 && !root) {
        uint32_t held = relation_to_working_directory(final);
        if (held != 0) {
            win->close(entered.h);
            report("refusing to remove", path, held);
            return ACCESS_DENIED;
        }
    }
    if (error != 0) {
        report("cannot access", path, error);
        return dos_error(error);
    }
    if (!to_utf16(path, length, wide, FINAL_PATH_SIZE + 1, &units)) {
        win->close(entered.h);
        return PATH_NOT_FOUND;
    }
    // Windows keeps no current directory longer than MAX_PATH: such a
    // directory, opened and checked above, is the target all the same, and
    // the drive's current directory stays where it was.
    error = win->set_current_directory(wide);
    if (error != 0 && error != WIN32_FILENAME_EXCED_RANGE) {
        report("cannot access", path, error);
        win->close(entered.h);
        return dos_error(error == WIN32_FILE_NOT_FOUND ? WIN32_PATH_NOT_FOUND : error);
    }
    tell_if_server_follows_links(path, length, entered.h);
    set_anchor(path, entered, final);
    // A root however spelled ("A:\.", "A:\D1\.."): the count lists it
    // through this handle, and the deletion only while the drive still
    // holds that disk.
    anchor.held_root = root;
    testing = true;
    return 0;
}

} // namespace dos
