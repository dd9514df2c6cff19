// Opening an entry relative to its parent's handle and checking the handle:
// what its attributes say it is, and that its final path is its parent's
// final path and its name. On Windows a reparse point is opened itself and
// the check always holds; under Wine a Unix symbolic link is followed
// whatever is asked, and the check is what catches it.
#include "opening.h"

#include "mount_points.h"
#include "tails.h"
#include "text.h"

namespace dos::windows {

const calls* win;

namespace {

bool is_separator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// Where a handle's final path puts it against its parent's final path base
// and the name it was opened by: under that name, under another name in
// the same directory (the same name in other letters, or its short 8.3
// name, which Windows gives in its long form), or elsewhere.
enum class placed : uint8_t { as_named, by_another_name, elsewhere };

// Whether the name Windows gave is the name the entry was opened by. Under
// Wine a name the listing gave is the Unix name itself, and the final path
// gives the Unix name reached, so the two are compared exactly: "A", a
// symbolic link to "a" beside it, gives "a", which the names' letters alone
// would take for "A". A name the user typed is Windows' to match, without
// regard to case.
bool same_name(const char16_t* given, const char16_t* name, unsigned units, spelled spelling)
{
    if (!win->under_wine || spelling == spelled::as_typed)
        return win->names_equal(given, name, units);
    for (unsigned i = 0; i < units; ++i)
        if (given[i] != name[i])
            return false;
    return true;
}

placed where_found(const final_path& found, const char16_t* base, unsigned base_units, const char16_t* name,
    unsigned units, unsigned* name_start, spelled spelling)
{
    // Without a name, the directory itself is opened again, and its final
    // path is the base.
    bool base_has_separator = base_units > 0 && base[base_units - 1] == u'\\';
    unsigned start = units == 0 ? base_units : base_units + (base_has_separator ? 0 : 1);
    if (found.units < start || (units != 0 && found.units == start))
        return placed::elsewhere;
    for (unsigned i = 0; i < base_units; ++i)
        if (found.text[i] != base[i])
            return placed::elsewhere;
    if (units == 0)
        return found.units == base_units ? placed::as_named : placed::elsewhere;
    if (!base_has_separator && found.text[base_units] != u'\\')
        return placed::elsewhere;
    for (unsigned i = start; i < found.units; ++i)
        if (found.text[i] == u'\\')
            return placed::elsewhere;
    *name_start = start;
    if (found.units - start == units && same_name(found.text + start, name, units, spelling))
        return placed::as_named;
    return placed::by_another_name;
}

// Whether the name Windows gave (units long) names, in the directory from,
// the very file that h is. On Windows an open never follows a link, so two
// names of one directory that reach one file are two spellings of one
// entry; under Wine a symbolic link's name reaches its target too, so
// there a name spelled otherwise is taken for a link.
bool same_entry(handle from, handle h, const char16_t* given, unsigned units)
{
    if (win->under_wine)
        return false;
    handle other = nullptr;
    if (win->open_relative(from, given, units, ACCESS_READ_ATTRIBUTES, &other) != 0)
        return false;
    file_id ids[2];
    bool same = identify(h, &ids[0]) == 0 && identify(other, &ids[1]) == 0 && ids[0] == ids[1];
    win->close(other);
    return same;
}

// Under Wine a final path gives its last name without the dots and blanks
// at its end, so an entry listed with such a tail is found under its stem.
// It is the entry listed unless a neighbour whose name differs from its own
// in the tail alone is the same file: a link from one of them to the other
// gives that final path as well. 0 when it is itself, SHARES_ITS_STEM when
// that cannot be told, LINK_FOLLOWED for any other place.
uint32_t check_tail(handle from, handle h, const final_path& found, const char16_t* base, unsigned base_units,
    const char16_t* name, unsigned units, spelled spelling)
{
    unsigned stem = stem_units(name, units);
    unsigned given = 0;
    if (!win->under_wine || spelling != spelled::as_listed || stem == units || stem == 0
        || where_found(found, base, base_units, name, stem, &given, spelling) != placed::as_named)
        return LINK_FOLLOWED;
    return tail_neighbour_is(from, h, name, units) ? SHARES_ITS_STEM : 0;
}

// Wine takes only one dot from the end of a name inside a path: "d. .\x"
// gives "d. \x". So the final path of each entry of a directory whose name
// has a tail begins with the directory's name less one dot, not with the
// directory's own final path: that is the final path its entries are
// checked against.
uint32_t as_its_entries_see_it(
    const char16_t* base, unsigned base_units, const char16_t* name, unsigned units, final_path* final)
{
    bool base_has_separator = base_units > 0 && base[base_units - 1] == u'\\';
    unsigned kept = name[units - 1] == u'.' ? units - 1 : units;
    unsigned n = base_units + (base_has_separator ? 0 : 1) + kept;
    if (n > FINAL_PATH_SIZE)
        return TOO_LONG;
    for (unsigned i = 0; i < base_units; ++i)
        final->text[i] = base[i];
    if (!base_has_separator)
        final->text[base_units] = u'\\';
    for (unsigned i = 0; i < kept; ++i)
        final->text[n - kept + i] = name[i];
    final->text[n] = 0;
    final->units = n;
    return 0;
}

uint32_t read_final_path(handle h, final_path* final)
{
    uint32_t error = win->final_path(h, final->text, FINAL_PATH_SIZE + 1, &final->units);
    if (error == 0 && final->units > FINAL_PATH_SIZE)
        error = WIN32_FILENAME_EXCED_RANGE;
    if (error == 0)
        final->text[final->units] = 0;
    return error;
}

bool starts_with(const char16_t* path, unsigned units, const char16_t* prefix, unsigned length)
{
    if (units < length)
        return false;
    for (unsigned i = 0; i < length; ++i)
        if (fold(path[i]) != fold(prefix[i]))
            return false;
    return true;
}

// The units of a volume's own name with the separator after it, its root:
// "\\?\Volume{GUID}\" or "\\?\GLOBALROOT\Device\HarddiskVolume3\"; 0 for
// any other path, and for the name alone, which is the volume device.
unsigned volume_name_root_units(const char16_t* path, unsigned units)
{
    static const char16_t VOLUME[] = u"\\\\?\\Volume{";
    static const char16_t DEVICE[] = u"\\\\?\\GLOBALROOT\\Device\\";
    unsigned start = 0;
    if (starts_with(path, units, VOLUME, sizeof VOLUME / sizeof VOLUME[0] - 1))
        start = sizeof VOLUME / sizeof VOLUME[0] - 1;
    else if (starts_with(path, units, DEVICE, sizeof DEVICE / sizeof DEVICE[0] - 1))
        start = sizeof DEVICE / sizeof DEVICE[0] - 1;
    if (start == 0)
        return 0;
    for (unsigned i = start; i < units; ++i)
        if (path[i] == u'\\')
            return i + 1;
    return 0;
}

// The units of the root of a whole path in \\?\ form: "\\?\C:\",
// "\\?\UNC\server\share\" or a volume's own name and a separator; 0 when
// it has none of these forms.
unsigned root_units(const char16_t* path, unsigned units)
{
    if (units >= 7 && path[5] == u':' && path[6] == u'\\')
        return 7;
    if (unsigned volume = volume_name_root_units(path, units))
        return volume;
    const char16_t unc[] = u"\\\\?\\UNC\\";
    for (unsigned i = 0; i < 8; ++i)
        if (i >= units || fold(path[i]) != fold(unc[i]))
            return 0;
    unsigned separators = 0;
    unsigned i = 8;
    for (; i < units; ++i)
        if (path[i] == u'\\' && ++separators == 2)
            return i + 1;
    return separators == 1 ? units : 0;
}

} // namespace

enum kind kind_of(uint32_t attributes, uint32_t tag)
{
    bool reparse = (attributes & ATTRIBUTE_REPARSE_POINT) != 0;
    if (reparse && (tag == 0 || (tag & REPARSE_TAG_NAME_SURROGATE) != 0))
        return kind::link;
    return (attributes & ATTRIBUTE_DIRECTORY) != 0 ? kind::directory : kind::file;
}

uint32_t open_step(handle from, const char16_t* base, unsigned base_units, const char16_t* name,
    unsigned units, uint32_t access, opened* out, final_path* final, spelled spelling)
{
    handle h = nullptr;
    uint32_t error = win->open_relative(from, name, units, access, &h);
    if (error != 0)
        return error;
    uint32_t attributes = 0;
    uint32_t tag = 0;
    error = win->attribute_tag(h, &attributes, &tag);
    static final_path scratch;
    final_path* found = final != nullptr ? final : &scratch;
    if (error == 0)
        error = read_final_path(h, found);
    if (error == 0) {
        unsigned given = 0;
        placed where = where_found(*found, base, base_units, name, units, &given, spelling);
        if (where == placed::by_another_name
            && same_entry(from, h, found->text + given, found->units - given))
            where = placed::as_named;
        if (where != placed::as_named) {
            error = check_tail(from, h, *found, base, base_units, name, units, spelling);
            if (error == 0 && final != nullptr)
                error = as_its_entries_see_it(base, base_units, name, units, final);
        }
    }
    if (error == 0 && kind_of(attributes, tag) == kind::directory && is_mount_point(h))
        error = IS_MOUNT_POINT;
    if (error == 0 && kind_of(attributes, tag) == kind::directory && win->under_wine
        && has_one_dot_neighbour(from, name, units))
        error = ONE_DOT_FROM_ANOTHER;
    if (error != 0) {
        win->close(h);
        return error;
    }
    *out = { h, attributes, kind_of(attributes, tag) };
    return 0;
}

uint32_t open_below(
    const level& holder, const char* rest, unsigned length, uint32_t access, opened* out, final_path* final)
{
    static char16_t relative[FINAL_PATH_SIZE + 1];
    unsigned units;
    if (!to_utf16(rest, length, relative, FINAL_PATH_SIZE + 1, &units))
        return TOO_LONG;
    static final_path bases[2];
    handle from = holder.directory;
    const char16_t* base = final_of(holder);
    unsigned base_units = final_length(holder);
    handle owned = nullptr;
    unsigned turn = 0;
    unsigned i = 0;
    for (;;) {
        while (i < units && is_separator(relative[i]))
            ++i;
        unsigned start = i;
        while (i < units && !is_separator(relative[i]))
            ++i;
        unsigned next = i;
        while (next < units && is_separator(relative[next]))
            ++next;
        bool last = next == units;
        opened step;
        final_path* into = last && final != nullptr ? final : &bases[turn];
        uint32_t error = open_step(from, base, base_units, relative + start, i - start,
            last ? access : ACCESS_TRAVERSE, &step, into);
        if (owned != nullptr)
            win->close(owned);
        if (error != 0)
            return error;
        if (last) {
            *out = step;
            return 0;
        }
        if (step.kind != kind::directory) {
            win->close(step.h);
            return step.kind == kind::link ? IS_A_LINK : WIN32_PATH_NOT_FOUND;
        }
        owned = from = step.h;
        base = bases[turn].text;
        base_units = bases[turn].units;
        turn ^= 1;
    }
}

uint32_t whole_path(const char* path, unsigned length, final_path* whole)
{
    static char16_t typed[FINAL_PATH_SIZE + 1];
    static char16_t full[FINAL_PATH_SIZE + 1];
    unsigned units;
    if (length == 0)
        return WIN32_PATH_NOT_FOUND;
    if (!to_utf16(path, length, typed, FINAL_PATH_SIZE + 1, &units))
        return TOO_LONG;
    unsigned full_units = 0;
    uint32_t error = win->full_path(typed, full, FINAL_PATH_SIZE + 1, &full_units);
    if (error != 0)
        return error;
    if (full_units > FINAL_PATH_SIZE)
        return TOO_LONG;
    // "\\?\..." and "\\.\..." stay as they are; "\\server\share" becomes
    // "\\?\UNC\server\share", "C:\x" becomes "\\?\C:\x".
    const char16_t* prefix = u"\\\\?\\";
    unsigned skip = 0;
    bool device = full_units >= 4 && full[0] == u'\\' && full[1] == u'\\'
        && (full[2] == u'?' || full[2] == u'.') && full[3] == u'\\';
    if (device) {
        prefix = u"";
    } else if (full_units >= 2 && full[0] == u'\\' && full[1] == u'\\') {
        prefix = u"\\\\?\\UNC\\";
        skip = 2;
    }
    unsigned n = 0;
    for (; prefix[n] != 0; ++n)
        whole->text[n] = prefix[n];
    if (n + full_units - skip > FINAL_PATH_SIZE)
        return TOO_LONG;
    for (unsigned i = skip; i < full_units; ++i)
        whole->text[n++] = full[i];
    // A separator at the end names the same directory.
    unsigned root = root_units(whole->text, n);
    while (n > root && n > 0 && whole->text[n - 1] == u'\\')
        --n;
    whole->text[n] = 0;
    whole->units = n;
    return 0;
}

namespace {

// A root, or a device path: opened itself, with nothing above it to lead
// elsewhere.
uint32_t open_itself(const final_path& whole, uint32_t access, opened* out, final_path* final)
{
    handle h = nullptr;
    uint32_t error = win->open_path(whole.text, access, &h);
    if (error != 0)
        return error;
    uint32_t attributes = 0;
    uint32_t tag = 0;
    static final_path scratch;
    final_path* found = final != nullptr ? final : &scratch;
    error = win->attribute_tag(h, &attributes, &tag);
    if (error == 0)
        error = read_final_path(h, found);
    if (error != 0) {
        win->close(h);
        return error;
    }
    *out = { h, attributes, kind_of(attributes, tag) };
    return 0;
}

} // namespace

uint32_t open_path(const char* path, unsigned length, uint32_t access, opened* out, final_path* final)
{
    static final_path whole;
    uint32_t error = whole_path(path, length, &whole);
    if (error != 0)
        return error;
    unsigned root = root_units(whole.text, whole.units);
    if (root == 0 || whole.units <= root)
        return open_itself(whole, access, out, final);
    unsigned cut = whole.units;
    while (cut > root && whole.text[cut - 1] != u'\\')
        --cut;
    static char16_t name[FINAL_PATH_SIZE + 1];
    unsigned name_units = whole.units - cut;
    for (unsigned i = 0; i < name_units; ++i)
        name[i] = whole.text[cut + i];
    // The parent as the user's path leads to it, through a link at its own
    // name too; a root keeps its separator ("\\?\C:\" is the root, "\\?\C:"
    // the drive).
    whole.units = cut > root ? cut - 1 : root;
    whole.text[whole.units] = 0;
    handle parent = nullptr;
    error = win->open_path(whole.text, ACCESS_TRAVERSE | ACCESS_THROUGH_LINKS, &parent);
    if (error != 0)
        return error == WIN32_FILE_NOT_FOUND ? WIN32_PATH_NOT_FOUND : error;
    static final_path base;
    error = read_final_path(parent, &base);
    if (error == 0)
        error = open_step(
            parent, base.text, base.units, name, name_units, access, out, final, spelled::as_typed);
    win->close(parent);
    return error;
}

} // namespace dos::windows
