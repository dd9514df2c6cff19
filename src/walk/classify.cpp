// What one listed entry is to the walks: a subdirectory to walk into, a
// file, a dot entry, or an entry that a root's first-entry rule passes over.

#include "walk.h"

namespace prunall {

static bool is_dot_entry(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The whole attribute byte is compared, never single bits: a directory with
// its read-only or archive bit set is not walked into.
entry_kind classify(const dos::find_record& record, position where)
{
    unsigned attribute = record.attribute;
    if (attribute == dos::DIRECTORY)
        return is_dot_entry(record.name) ? entry_kind::dot_entry : entry_kind::subdirectory;
    if (where == position::later)
        return entry_kind::file;
    switch (attribute) {
    case 0x00:
    case dos::READ_ONLY:
    case dos::HIDDEN:
    case dos::SYSTEM:
    case dos::ARCHIVE:
        return entry_kind::file;
    default:
        return entry_kind::passed_over;
    }
}

} // namespace prunall
