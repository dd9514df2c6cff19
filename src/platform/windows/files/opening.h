// Opening an entry without ever being led elsewhere: each step relative to
// the handle of the directory that holds it, never following a reparse
// point, and checked afterwards for what it is and where it really is.
#pragma once

#include <stdint.h>

#include "calls.h"
#include "levels.h"

namespace dos::windows {

// The platform's own reasons for refusing an entry, kept apart from Win32's
// codes (their customer bit is set, which no system code has).
// The handle came out elsewhere than its parent's final path and its name:
// it went through a link, which Windows would not have followed.
constexpr uint32_t LINK_FOLLOWED = 0x20000001;
// A directory that the walk listed is now a reparse point.
constexpr uint32_t REPLACED_BY_LINK = 0x20000002;
// The deletion was accepted, yet the entry is still there (delete pending).
constexpr uint32_t STILL_THERE = 0x20000003;
// The target, or a directory on the way, is a reparse point.
constexpr uint32_t IS_A_LINK = 0x20000004;
// The entry is a directory where a file was expected.
constexpr uint32_t IS_A_DIRECTORY = 0x20000005;
// The path does not fit.
constexpr uint32_t TOO_LONG = 0x20000006;
// Under Wine, a directory that lists nothing more is not empty: it holds a
// symbolic link that points nowhere, which Wine does not list.
constexpr uint32_t HOLDS_UNLISTED = 0x20000007;

// The target is the directory the process works in, or holds it: Windows
// keeps that directory open, so it could never be removed.
constexpr uint32_t IS_WORKING_DIRECTORY = 0x20000008;
constexpr uint32_t HOLDS_WORKING_DIRECTORY = 0x20000009;
// The disk in a floppy's drive is not the one that was counted: pulled, or
// another put in.
constexpr uint32_t DISK_CHANGED = 0x2000000B;
// Not a failure: the tree is on a file system whose server may follow links.
constexpr uint32_t SERVER_MAY_FOLLOW_LINKS = 0x20000010;
// Not failures: what a floppy's drive letter names when it is no floppy.
constexpr uint32_t DRIVE_FIXED_DISK = 0x20000011;
constexpr uint32_t DRIVE_NETWORK = 0x20000012;
constexpr uint32_t DRIVE_CD = 0x20000013;
constexpr uint32_t DRIVE_RAM_DISK = 0x20000014;

// Under Wine, a directory whose entries' Unix paths could pass the longest
// path Wine builds (4,095 bytes): below that depth Wine opens nothing.
constexpr uint32_t BEYOND_WINE = 0x2000000A;
// Under Wine, an entry whose name ends in dots or blanks, beside another
// that differs from it there alone and is the same file: Wine gives both
// one final path, so which of them is a link to the other cannot be told.
constexpr uint32_t SHARES_ITS_STEM = 0x2000000D;
// Under Wine, a directory beside another whose name differs from its own by
// one dot at its end: Wine drops that dot from a name inside a path, so the
// entries of both get the same final paths, and a link from one into the
// other could not be told.
constexpr uint32_t ONE_DOT_FROM_ANOTHER = 0x2000000E;
// Under Wine, a directory on which a Unix file system is mounted, or that
// one shows elsewhere (a bind mount): never entered.
constexpr uint32_t IS_MOUNT_POINT = 0x2000000C;

enum class kind : uint8_t {
    directory, // a directory, walked into
    file,
    link, // a name surrogate: a junction, a symbolic link, a mount point; under Wine, a Unix link
};

// What an entry is by its attributes and its reparse tag: only a name
// surrogate is a link. Wine gives its Unix links the reparse bit without a
// tag, so a reparse point without one is taken for a link as well.
enum kind kind_of(uint32_t attributes, uint32_t tag);

struct opened {
    handle h = nullptr;
    uint32_t attributes = 0;
    enum kind kind = kind::file;
};

// Room for any final path and its terminator.
struct final_path {
    char16_t text[FINAL_PATH_SIZE + 1];
    unsigned units = 0;
};

// How a name to open was spelled: exactly as a listing gave it, or as the
// user typed it, in letters of any case.
enum class spelled : uint8_t { as_listed, as_typed };

// Opens the entry `name` of a directory whose handle is `from` and whose
// final path is base. 0 with the handle, what it is, and, when final is
// given, its final path; else the error, and nothing stays open.
uint32_t open_step(handle from, const char16_t* base, unsigned base_units, const char16_t* name,
    unsigned units, uint32_t access, opened* out, final_path* final, spelled spelling = spelled::as_listed);

// The same below an open level, through every component of the relative
// path rest (UTF-8, "\" or "/" between names); every component but the last
// must be a directory.
uint32_t open_below(
    const level& holder, const char* rest, unsigned length, uint32_t access, opened* out, final_path* final);

// A path the core spelled (the target, or any path outside the open levels):
// its parent opened by its whole path, as the user gave it, and the entry
// from there as above. A root is opened itself.
uint32_t open_path(const char* path, unsigned length, uint32_t access, opened* out, final_path* final);

// The whole path, \\?\ form, of a path the core spelled: GetFullPathNameW's
// answer, relative to the drive's current directory for "C:x".
uint32_t whole_path(const char* path, unsigned length, final_path* whole);

} // namespace dos::windows
