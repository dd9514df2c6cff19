// The one path buffer that both walks rewrite in place, the scratch buffer
// for a path composed for a moment, and the operations on them.
//
// search_path is in pattern form ("C:\TEMP\*.*", root pattern "A:\*.*") or in
// directory form ("C:\TEMP", "A:\"). Every choice between a drive root and a
// directory is a length test, never a look at the characters. The separator
// that the core writes is the platform's: "C:\TEMP\*.*" on DOS, "old/*.*" on
// a host whose paths take "/".
#pragma once

#include "services.h"

namespace prunall {

inline constexpr char WILDCARD[] = "*.*";
inline constexpr char SEPARATOR[] = { dos::SEPARATOR_CHARACTER, 0 };

// Whether a drive root can be a target at all. Where none can, every length
// test below says "directory": a root never gets this far.
inline constexpr bool ROOTS_ARE_TARGETS = dos::ROOT_TARGETS != dos::root_targets::none;
// Whether a floppy's root spelled longer than its drive ("A:\.") is the root
// too, as validation finds it after the change into it.
inline constexpr bool ROOTS_BY_PLACE = dos::ROOT_TARGETS == dos::root_targets::floppies_by_place;

// A pattern of at most this many characters names a drive root (A:\*.*);
// a directory form of at most ROOT_LENGTH characters is a root (A:\).
inline constexpr unsigned ROOT_PATTERN_LENGTH = ROOTS_ARE_TARGETS ? 6 : 0;
inline constexpr unsigned ROOT_LENGTH = ROOTS_ARE_TARGETS ? 3 : 0;
// Where host paths are taken too, only a path spelled with its drive ("A:\",
// "C:\TEMP") can name a drive root; any other ("t", "ab", "\\server\share")
// is a directory whatever its length, and the length tests below say so for
// it. Where only drive forms are taken, every path is spelled with its drive.
inline bool spelled_with_drive(const char* path)
{
    if (dos::ARGUMENT_FORMS == dos::argument_forms::drive_letter)
        return true;
    char c = static_cast<char>(path[0] | 0x20);
    return c >= 'a' && c <= 'z' && path[1] == ':';
}
// ROOT_PATTERN_LENGTH and ROOT_LENGTH for this path: 0 for one without its
// drive.
inline unsigned root_pattern_length(const char* path)
{
    return spelled_with_drive(path) ? ROOT_PATTERN_LENGTH : 0;
}
inline unsigned root_length(const char* path)
{
    return spelled_with_drive(path) ? ROOT_LENGTH : 0;
}
// Whether search_path names a drive root: by its length, or because
// validation found the target to be a floppy's root behind a longer
// spelling (take_target_as_root) where roots are told by place.
bool is_root_pattern(const char* search_path);
void take_target_as_root();

// A drive's root as get_current_directory gives it, "C:\", whether or not
// roots may be targets: it is how a root is told after the change into it.
inline constexpr unsigned DRIVE_ROOT_LENGTH = 3;

extern char work_path[dos::WORK_PATH_SIZE];

// Whether a path that is about to grow still fits its buffer.
enum class fit { fits, too_long };

unsigned text_length(const char* text);
bool is_separator(char c);
void clear_buffer(char* buffer, unsigned size);

// argument + "\*.*", or argument + "*.*" for a root spelled with its
// separator (A:\) where roots may be targets; "A:." takes "\*.*".
// Cut to the buffer; validation refuses an argument that would not fit.
void build_search_path(char* search_path, const char* argument);

// C:\TEMP\*.* with SUB becomes C:\TEMP\SUB\*.*; *saved_length is 8, the
// length of "C:\TEMP\". When the new pattern would not fit, the buffer holds
// as much of the subdirectory's path as fits and the result is too_long;
// ascend_path with the saved length still restores the parent's pattern.
fit descend_path(char* search_path, const char* name, unsigned* saved_length);
// Back to the parent's pattern: C:\TEMP\SUB\*.* with 8 is C:\TEMP\*.*.
void ascend_path(char* search_path, unsigned saved_length);
// The subdirectory just walked, no trailing separator: C:\TEMP\SUB.
void child_dir_path(char* search_path, unsigned saved_length, const char* name);

// Pattern form to directory form and back; a root keeps its separator.
void strip_pattern(char* search_path);
void rebuild_pattern(char* search_path);

// "B:\T1\" and "B:\T1\\" become "B:\T1"; a root keeps its separator, so
// "A:\\" becomes "A:\".
void cut_trailing_separators(char* path);

// work_path = the path of the subdirectory name that descend_path was given
// with search_path and *saved_length: the whole of it, which fits work_path
// even where its pattern did not fit search_path.
void subdirectory_path(const char* search_path, unsigned saved_length, const char* name);

// work_path = the entry's full path: C:\TEMP\SUB\*.* with A.TXT gives
// C:\TEMP\SUB\A.TXT. When it would not fit, work_path holds the path cut to
// fit and the result is too_long.
fit entry_path(const char* search_path, const char* name);

} // namespace prunall
