// The Win32 and NT calls that the file services make, as one table of
// function pointers with portable types. The program uses the real table
// (calls_win32.cpp, the one file of the file services that includes
// windows.h); a test swaps in a table of its own, so that the decisions made
// on what these calls answer are compiled and tried on any host.
//
// Every call that can fail gives 0 or a Win32 error code. The handle is
// Windows' HANDLE, opaque here.
#pragma once

#include <stdint.h>

namespace dos::windows {

using handle = void*;

// Win32 error codes the decisions look at. The first ones are DOS's own.
constexpr uint32_t WIN32_FILE_NOT_FOUND = 2;
constexpr uint32_t WIN32_PATH_NOT_FOUND = 3;
constexpr uint32_t WIN32_ACCESS_DENIED = 5;
constexpr uint32_t WIN32_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t WIN32_INVALID_DRIVE = 15;
constexpr uint32_t WIN32_NO_MORE_FILES = 18;
constexpr uint32_t WIN32_NOT_READY = 21;
constexpr uint32_t WIN32_SHARING_VIOLATION = 32;
constexpr uint32_t WIN32_NOT_SUPPORTED = 50;
constexpr uint32_t WIN32_INVALID_PARAMETER = 87;
constexpr uint32_t WIN32_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t WIN32_INVALID_NAME = 123;
constexpr uint32_t WIN32_DIR_NOT_EMPTY = 145;
constexpr uint32_t WIN32_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t WIN32_DIRECTORY = 267;
constexpr uint32_t WIN32_DELETE_PENDING = 303;
// A handle to a volume whose medium was changed since it was opened.
constexpr uint32_t WIN32_FILE_INVALID = 1006;
constexpr uint32_t WIN32_INVALID_FUNCTION = 1;

// File attributes, as Windows gives them.
constexpr uint32_t ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t ATTRIBUTE_SYSTEM = 0x04;
constexpr uint32_t ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t INVALID_ATTRIBUTES = 0xFFFFFFFF;

// Reparse tags. Bit 29 marks a name surrogate: the reparse point stands for
// another entry (a symbolic link, a junction or volume mount point, a WSL
// link, a container's link), and is a link. Any other tag marks an entry
// that is itself what it looks like, a file or a folder with its own
// entries, which a driver keeps (OneDrive and other cloud files, ProjFS,
// deduplication).
constexpr uint32_t REPARSE_TAG_NAME_SURROGATE = 0x20000000;

// GetDriveTypeW's answers.
constexpr uint32_t DRIVE_IS_REMOVABLE = 2;
constexpr uint32_t DRIVE_IS_FIXED = 3;
constexpr uint32_t DRIVE_IS_REMOTE = 4;
constexpr uint32_t DRIVE_IS_CD = 5;
constexpr uint32_t DRIVE_IS_RAM_DISK = 6;
constexpr uint32_t REPARSE_TAG_MOUNT_POINT = 0xA0000003;
constexpr uint32_t REPARSE_TAG_SYMLINK = 0xA000000C;

// Access rights asked for when an entry is opened.
constexpr uint32_t ACCESS_LIST_DIRECTORY = 0x0001;
// A directory that is only passed through, to open an entry beneath it: no
// right to list it is needed (a user who may not list D:\shared reaches
// D:\shared\mine all the same).
constexpr uint32_t ACCESS_TRAVERSE = 0x0020;
constexpr uint32_t ACCESS_READ_ATTRIBUTES = 0x0080;
constexpr uint32_t ACCESS_WRITE_ATTRIBUTES = 0x0100;
constexpr uint32_t ACCESS_DELETE = 0x00010000;
constexpr uint32_t ACCESS_SYNCHRONIZE = 0x00100000;
// The program's own bit, no access right: the open shares nothing, so it
// fails (a sharing violation) while another program holds the entry open.
constexpr uint32_t ACCESS_ALONE = 0x00008000;
// The table's own too, for open_path alone: a link at the path's last name
// is followed as at the names before it, where a path given by the user
// leads to the directory that holds the target.
constexpr uint32_t ACCESS_THROUGH_LINKS = 0x00004000;
// Wine's Unix paths end at PATH_MAX, 4,096 bytes with the terminator.
constexpr uint32_t UNIX_PATH_SIZE = 4096;

// The flags of a disposition (FILE_DISPOSITION_INFO_EX).
constexpr uint32_t DISPOSITION_DELETE = 0x1;
constexpr uint32_t DISPOSITION_POSIX_SEMANTICS = 0x2;
// From Windows 10 1809 on: a read-only entry goes as it is, its attributes
// untouched.
constexpr uint32_t DISPOSITION_IGNORE_READONLY = 0x10;

// One record of a directory listing as NtQueryDirectoryFile gives it for
// FileFullDirectoryInformation, read by offset so that any host lays it out
// alike: each record starts on an 8-byte boundary.
namespace listing_record {
constexpr unsigned NEXT_OFFSET = 0; // uint32_t, 0 for the last record
constexpr unsigned END_OF_FILE = 40; // int64_t, the size
constexpr unsigned ATTRIBUTES = 56; // uint32_t
constexpr unsigned NAME_BYTES = 60; // uint32_t, the name's length in bytes
constexpr unsigned REPARSE_TAG = 64; // uint32_t, EaSize: a reparse point's tag
constexpr unsigned NAME = 68; // UTF-16, not terminated
} // namespace listing_record

struct calls {
    // CreateFileW of a whole path (the \\?\ form), sharing everything, with
    // backup semantics and without following a reparse point.
    uint32_t (*open_path)(const char16_t* path, uint32_t access, handle* opened);
    // NtCreateFile of name (units long, 0 for the directory itself) relative
    // to an open directory, without following a reparse point: the open
    // never leaves that directory, whatever was renamed meanwhile.
    uint32_t (*open_relative)(
        handle directory, const char16_t* name, uint32_t units, uint32_t access, handle* opened);
    void (*close)(handle h);
    // NtQueryDirectoryFile into buffer (8-byte aligned), from the start when
    // restart is set: the bytes filled, or WIN32_NO_MORE_FILES at the end.
    uint32_t (*read_directory)(handle directory, void* buffer, uint32_t size, bool restart, uint32_t* filled);
    // FileAttributeTagInfo of the open entry itself.
    uint32_t (*attribute_tag)(handle h, uint32_t* attributes, uint32_t* tag);
    // Where the handle really is: GetFinalPathNameByHandleW's \\?\ form, or
    // under Wine the object's name (\??\ form), one form for every handle.
    uint32_t (*final_path)(handle h, char16_t* buffer, uint32_t capacity, uint32_t* units);
    // Whether the open directory is the root of its volume or of its share,
    // as Windows sees it, whatever path it was opened by: its final path is
    // its volume's path (GetVolumePathNameW), or under Wine the object's
    // name is a drive's root.
    uint32_t (*volume_root)(handle h, bool* root);
    // Under Wine, the bytes of the Unix path by which Wine reaches the open
    // entry (wine_get_unix_file_name of its final path), and the path,
    // terminated, where it fits the buffer; 0 bytes on Windows, whose paths
    // have no such end.
    uint32_t (*unix_path)(handle h, char* buffer, uint32_t capacity, uint32_t* bytes);
    // Under Wine, a Unix file read whole into buffer through Wine's Unix
    // path form (\\?\unix\...), and a Unix directory opened by its Unix
    // path for its identity; WIN32_NOT_SUPPORTED on Windows.
    uint32_t (*read_unix_file)(const char* path, char* buffer, uint32_t capacity, uint32_t* bytes);
    uint32_t (*open_unix_path)(const char* path, handle* opened);
    // Whether two names of units each are one name as Windows compares names
    // (CompareStringOrdinal ignoring case, through the system's own upcase
    // table, which NTFS keeps as well).
    bool (*names_equal)(const char16_t* a, const char16_t* b, uint32_t units);
    // Which file the handle is: its volume's serial number and its file
    // index (GetFileInformationByHandle), and how many names it has.
    uint32_t (*identity)(handle h, uint32_t* volume, uint64_t* index, uint32_t* names);
    // The file index alone (FileInternalInformation), the same as
    // identity's: under Wine identity asks Wine's mount manager, another
    // process, for the volume's serial, a millisecond or more each time;
    // this is one look at the open file.
    uint32_t (*file_index)(handle h, uint64_t* index);
    // Whether the open entry's volume is on the network (a remote protocol,
    // FileRemoteProtocolInfo), and its file system's name
    // (GetVolumeInformationByHandleW), terminated, in capacity units.
    uint32_t (*volume_facts)(handle h, bool* remote, char16_t* file_system, uint32_t capacity);
    // GetDriveTypeW of a root ("A:\\"): DRIVE_REMOVABLE, DRIVE_FIXED, ...
    uint32_t (*drive_type)(const char16_t* root);
    // VirtualAlloc: bytes of committed memory, zeroed, never given back;
    // nullptr when the machine has none left to commit.
    void* (*allocate)(uint32_t bytes);
    // Sleep: a pause before a deletion is tried once more.
    void (*pause)(uint32_t milliseconds);
    // FileBasicInfo with these attributes, the times unchanged.
    uint32_t (*set_attributes)(handle h, uint32_t attributes);
    // FileDispositionInfoEx with flags; FileDispositionInfo.
    uint32_t (*dispose)(handle h, uint32_t flags);
    uint32_t (*dispose_legacy)(handle h);

    // GetLogicalDrives: bit 0 for A:.
    uint32_t (*logical_drives)();
    // GetCurrentDirectoryW and SetCurrentDirectoryW.
    uint32_t (*current_directory)(char16_t* buffer, uint32_t capacity, uint32_t* units);
    uint32_t (*set_current_directory)(const char16_t* path);
    // GetEnvironmentVariableW and SetEnvironmentVariableW, for the per-drive
    // current directories ("=C:"); value nullptr removes the variable.
    uint32_t (*get_variable)(const char16_t* name, char16_t* buffer, uint32_t capacity, uint32_t* units);
    uint32_t (*set_variable)(const char16_t* name, const char16_t* value);
    // GetFullPathNameW: "C:x" relative to C:'s current directory, "x" to the
    // process's.
    uint32_t (*full_path)(const char16_t* path, char16_t* buffer, uint32_t capacity, uint32_t* units);

    // FormatMessageW's text for an error, without its line end: the units
    // written, 0 when there is none.
    uint32_t (*error_text)(uint32_t error, char16_t* buffer, uint32_t capacity);
    // One line of UTF-8 to standard error, its line end included.
    void (*report)(const char* text, uint32_t length);

    // Whether this is Wine, where links do not keep Windows' rules: opening
    // one follows it, and so does deleting it.
    bool under_wine;
};

// The table the file services call: the real one unless a test swapped it.
extern const calls* win;

// Which file a handle is: the volume's serial and the file's index there,
// the same for every name of one file.
struct file_id {
    uint32_t volume = 0;
    uint64_t index = 0;
    bool operator==(const file_id&) const = default;
};

// The identity of the file that h is: 0, or the system's error.
inline uint32_t identify(handle h, file_id* out)
{
    uint32_t names = 0;
    return win->identity(h, &out->volume, &out->index, &names);
}
const calls* real_calls();

} // namespace dos::windows
