// The real table of the file services' Win32 and NT calls. The NT calls are
// ntdll's, looked up by name once: NtCreateFile with a RootDirectory, so that
// an entry is opened beneath its parent's handle and never by a path, and
// NtQueryDirectoryFile for the listings.
#include <windows.h>
#include <winternl.h>

#include "calls.h"

namespace dos::windows {

namespace {

// What winternl.h leaves out.
constexpr ULONG OPEN_EXISTING_FILE = 0x00000001; // FILE_OPEN
constexpr ULONG SYNCHRONOUS_IO_NONALERT = 0x00000020;
constexpr ULONG OPEN_FOR_BACKUP_INTENT = 0x00004000;
constexpr ULONG OPEN_REPARSE_POINT = 0x00200000;
constexpr int FULL_DIRECTORY_INFORMATION = 2; // FileFullDirectoryInformation
constexpr NTSTATUS NO_MORE_FILES_STATUS = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS NO_SUCH_FILE_STATUS = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS DELETE_PENDING_STATUS = static_cast<NTSTATUS>(0xC0000056);
// FileDispositionInfoEx, from Windows 10 1709 on, and its FILE_DISPOSITION_INFO_EX.
constexpr auto DISPOSITION_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct disposition_info_ex {
    DWORD flags;
};

using create_file_t = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using query_directory_t = NTSTATUS(NTAPI*)(
    HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, int, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using status_to_error_t = ULONG(NTAPI*)(NTSTATUS);
using query_object_t = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
using query_information_t = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
constexpr int INTERNAL_INFORMATION_CLASS = 6; // FileInternalInformation
constexpr int OBJECT_NAME_INFORMATION_CLASS = 1; // ObjectNameInformation

struct {
    create_file_t create_file;
    query_directory_t query_directory;
    status_to_error_t status_to_error;
    query_object_t query_object;
    query_information_t query_information;
    bool under_wine;
    bool loaded;
} nt;

template <typename T> T look_up(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void load_nt()
{
    if (nt.loaded)
        return;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    nt.create_file = look_up<create_file_t>(ntdll, "NtCreateFile");
    nt.query_directory = look_up<query_directory_t>(ntdll, "NtQueryDirectoryFile");
    nt.status_to_error = look_up<status_to_error_t>(ntdll, "RtlNtStatusToDosError");
    nt.query_object = look_up<query_object_t>(ntdll, "NtQueryObject");
    nt.query_information = look_up<query_information_t>(ntdll, "NtQueryInformationFile");
    nt.under_wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
    nt.loaded = true;
}

uint32_t error_of(NTSTATUS status)
{
    if (status == DELETE_PENDING_STATUS)
        return WIN32_DELETE_PENDING;
    return nt.status_to_error != nullptr ? nt.status_to_error(status) : WIN32_INVALID_FUNCTION;
}

uint32_t last_error()
{
    DWORD error = GetLastError();
    return error != 0 ? error : WIN32_INVALID_FUNCTION;
}

const wchar_t* wide(const char16_t* text)
{
    return reinterpret_cast<const wchar_t*>(text);
}

wchar_t* wide(char16_t* text)
{
    return reinterpret_cast<wchar_t*>(text);
}

// Windows takes at most 32,767 units for a path; Wine's kernel32 turns a
// larger buffer's size into a 16-bit byte count that wraps, and then finds
// the buffer too small.
DWORD units_of(uint32_t capacity)
{
    return capacity > 32767 ? 32767 : capacity;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD sharing_of(uint32_t access)
{
    return (access & ACCESS_ALONE) != 0 ? 0 : SHARE_ALL;
}

uint32_t open_path(const char16_t* path, uint32_t access, handle* opened)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS
        | ((access & ACCESS_THROUGH_LINKS) != 0 ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(wide(path),
        (access & ~(ACCESS_ALONE | ACCESS_THROUGH_LINKS)) | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
        sharing_of(access), nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    *opened = h;
    return 0;
}

uint32_t open_relative(
    handle directory, const char16_t* name, uint32_t units, uint32_t access, handle* opened)
{
    load_nt();
    if (nt.create_file == nullptr)
        return WIN32_INVALID_FUNCTION;
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<PWSTR>(wide(name));
    object_name.Length = static_cast<USHORT>(units * 2);
    object_name.MaximumLength = static_cast<USHORT>(units * 2);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, directory, nullptr);
    IO_STATUS_BLOCK io {};
    HANDLE h = nullptr;
    NTSTATUS status = nt.create_file(&h, (access & ~ACCESS_ALONE) | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
        &attributes, &io, nullptr, 0, sharing_of(access), OPEN_EXISTING_FILE,
        OPEN_REPARSE_POINT | OPEN_FOR_BACKUP_INTENT | SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0)
        return error_of(status);
    *opened = h;
    return 0;
}

void close(handle h)
{
    CloseHandle(h);
}

uint32_t read_directory(handle directory, void* buffer, uint32_t size, bool restart, uint32_t* filled)
{
    load_nt();
    if (nt.query_directory == nullptr)
        return WIN32_INVALID_FUNCTION;
    IO_STATUS_BLOCK io {};
    NTSTATUS status = nt.query_directory(directory, nullptr, nullptr, nullptr, &io, buffer, size,
        FULL_DIRECTORY_INFORMATION, FALSE, nullptr, restart ? TRUE : FALSE);
    if (status == NO_MORE_FILES_STATUS || status == NO_SUCH_FILE_STATUS)
        return WIN32_NO_MORE_FILES;
    if (status < 0)
        return error_of(status);
    *filled = static_cast<uint32_t>(io.Information);
    return 0;
}

uint32_t attribute_tag(handle h, uint32_t* attributes, uint32_t* tag)
{
    FILE_ATTRIBUTE_TAG_INFO info {};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info))
        return last_error();
    *attributes = info.FileAttributes;
    *tag = info.ReparseTag;
    return 0;
}

// Wine's GetFinalPathNameByHandleW reads the name into a buffer of MAX_PATH
// units and fails beyond it; the object's name, which it is made from, is
// the same path (in NT's form, \??\Z:\...) without that limit.
uint32_t object_name(handle h, char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    alignas(8) static unsigned char info[sizeof(UNICODE_STRING) + 2 * 32768 + 16];
    ULONG needed = 0;
    NTSTATUS status = nt.query_object(h, OBJECT_NAME_INFORMATION_CLASS, info, sizeof info, &needed);
    if (status < 0)
        return error_of(status);
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(info);
    uint32_t n = name->Length / 2;
    if (n >= capacity)
        return WIN32_INSUFFICIENT_BUFFER;
    for (uint32_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char16_t>(name->Buffer[i]);
    *units = n;
    return 0;
}

uint32_t final_path(handle h, char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    load_nt();
    if (nt.under_wine && nt.query_object != nullptr)
        return object_name(h, buffer, capacity, units);
    DWORD n = GetFinalPathNameByHandleW(
        h, wide(buffer), units_of(capacity), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A volume without a DOS name (no drive letter, no folder it is mounted
    // on: some RAM disks and virtual drives) has none to give; its GUID
    // path names it as well, and every handle on that volume gets the same
    // form, so a child's path still extends its parent's.
    if (n == 0 && GetLastError() == ERROR_PATH_NOT_FOUND)
        n = GetFinalPathNameByHandleW(
            h, wide(buffer), units_of(capacity), FILE_NAME_NORMALIZED | VOLUME_NAME_GUID);
    if (n == 0)
        return last_error();
    if (n >= units_of(capacity))
        return WIN32_INSUFFICIENT_BUFFER;
    *units = n;
    return 0;
}

// The units of a path without its \\?\ prefix and its separator at the
// end, "\\?\UNC\" counted as the "\\" it stands for.
unsigned bare_units(const wchar_t* path, unsigned units)
{
    unsigned skip = 0;
    if (units >= 4 && path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\')
        skip = units >= 8 && (path[4] | 0x20) == L'u' && (path[5] | 0x20) == L'n' && (path[6] | 0x20) == L'c'
                && path[7] == L'\\'
            ? 6
            : 4;
    while (units > skip && path[units - 1] == L'\\')
        --units;
    return units - skip;
}

uint32_t volume_root(handle h, bool* root)
{
    static char16_t path[32768 + 1];
    uint32_t units = 0;
    uint32_t error = final_path(h, path, sizeof path / sizeof path[0], &units);
    if (error != 0)
        return error;
    if (nt.under_wine) {
        // \??\A:\ names a drive's root.
        *root = units == 7 && path[5] == u':' && path[6] == u'\\';
        return 0;
    }
    path[units] = 0;
    static wchar_t volume[32768 + 1];
    if (!GetVolumePathNameW(wide(path), volume, 32768))
        return last_error();
    // The volume's path is where the final path begins: the two are the
    // same length exactly when the directory is the volume's root.
    *root = bare_units(wide(path), units) == bare_units(volume, static_cast<unsigned>(lstrlenW(volume)));
    return 0;
}

uint32_t unix_path(handle h, char* buffer, uint32_t capacity, uint32_t* bytes)
{
    *bytes = 0;
    load_nt();
    if (!nt.under_wine)
        return 0;
    using unix_name_call = char*(CDECL*)(LPCWSTR);
    static const auto unix_name = reinterpret_cast<unix_name_call>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr)
        return WIN32_INVALID_FUNCTION;
    static char16_t path[32768 + 1];
    uint32_t units = 0;
    uint32_t error = final_path(h, path, sizeof path / sizeof path[0], &units);
    if (error != 0)
        return error;
    path[units] = 0;
    // The object's name, "\??\D:\x", as the DOS path "\\?\D:\x".
    if (units >= 4 && path[1] == u'?' && path[2] == u'?')
        path[1] = u'\\';
    char* name = unix_name(wide(path));
    if (name == nullptr)
        return last_error();
    uint32_t length = static_cast<uint32_t>(lstrlenA(name));
    for (uint32_t i = 0; i <= length && length < capacity; ++i)
        buffer[i] = name[i];
    *bytes = length;
    HeapFree(GetProcessHeap(), 0, name);
    return 0;
}

// "\\?\unix" and the Unix path, which Wine takes with its "/" as it is.
bool unix_form(const char* path, wchar_t* form, unsigned capacity)
{
    const wchar_t prefix[] = L"\\\\?\\unix";
    unsigned n = 0;
    for (; prefix[n] != 0; ++n)
        form[n] = prefix[n];
    int units = MultiByteToWideChar(
        CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, form + n, static_cast<int>(capacity - n));
    if (units <= 0)
        return false;
    // Wine takes what follows "\\?\unix" as names between backslashes, each
    // at most 255 bytes long: with "/" between them, a path longer than that
    // is an invalid name. A Unix name that holds a backslash itself keeps
    // the path as it is.
    bool backslash = false;
    for (unsigned i = n; form[i] != 0; ++i)
        backslash = backslash || form[i] == L'\\';
    for (unsigned i = n; form[i] != 0 && !backslash; ++i)
        if (form[i] == L'/')
            form[i] = L'\\';
    return true;
}

// Opens a Unix path through Wine's own form of it, with `access` and
// `flags`; the error when it cannot, WIN32_NOT_SUPPORTED on a Windows.
static uint32_t open_unix_form(const char* path, DWORD access, DWORD flags, HANDLE* opened)
{
    static wchar_t form[4096 + 16];
    load_nt();
    if (!nt.under_wine)
        return WIN32_NOT_SUPPORTED;
    if (!unix_form(path, form, sizeof form / sizeof form[0]))
        return WIN32_INVALID_NAME;
    HANDLE h = CreateFileW(form, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    *opened = h;
    return 0;
}

uint32_t read_unix_file(const char* path, char* buffer, uint32_t capacity, uint32_t* bytes)
{
    *bytes = 0;
    HANDLE h;
    if (uint32_t error = open_unix_form(path, GENERIC_READ, 0, &h))
        return error;
    DWORD read = 0;
    while (*bytes < capacity && ReadFile(h, buffer + *bytes, capacity - *bytes, &read, nullptr) && read > 0)
        *bytes += read;
    CloseHandle(h);
    return 0;
}

uint32_t open_unix_path(const char* path, handle* opened)
{
    HANDLE h;
    if (uint32_t error = open_unix_form(
            path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, &h))
        return error;
    *opened = h;
    return 0;
}

bool names_equal(const char16_t* a, const char16_t* b, uint32_t units)
{
    return CompareStringOrdinal(wide(a), static_cast<int>(units), wide(b), static_cast<int>(units), TRUE)
        == CSTR_EQUAL;
}

uint32_t identity(handle h, uint32_t* volume, uint64_t* index, uint32_t* names)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(h, &info))
        return last_error();
    *volume = info.dwVolumeSerialNumber;
    *index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    *names = info.nNumberOfLinks;
    return 0;
}

uint32_t file_index(handle h, uint64_t* index)
{
    load_nt();
    if (nt.query_information == nullptr)
        return WIN32_INVALID_FUNCTION;
    IO_STATUS_BLOCK io {};
    LARGE_INTEGER number {};
    NTSTATUS status = nt.query_information(h, &io, &number, sizeof number, INTERNAL_INFORMATION_CLASS);
    if (status < 0)
        return error_of(status);
    *index = static_cast<uint64_t>(number.QuadPart);
    return 0;
}

uint32_t volume_facts(handle h, bool* remote, char16_t* file_system, uint32_t capacity)
{
    FILE_REMOTE_PROTOCOL_INFO protocol {};
    *remote = GetFileInformationByHandleEx(h, FileRemoteProtocolInfo, &protocol, sizeof protocol) != 0;
    if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, wide(file_system), capacity))
        return last_error();
    return 0;
}

uint32_t drive_type(const char16_t* root)
{
    return GetDriveTypeW(wide(root));
}

void* allocate(uint32_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void pause(uint32_t milliseconds)
{
    Sleep(milliseconds);
}

uint32_t set_attributes(handle h, uint32_t attributes)
{
    FILE_BASIC_INFO info {};
    info.FileAttributes = attributes;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info))
        return last_error();
    return 0;
}

uint32_t dispose(handle h, uint32_t flags)
{
    disposition_info_ex info { flags };
    if (!SetFileInformationByHandle(h, DISPOSITION_INFO_EX, &info, sizeof info))
        return last_error();
    return 0;
}

uint32_t dispose_legacy(handle h)
{
    FILE_DISPOSITION_INFO info {};
    info.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info))
        return last_error();
    return 0;
}

uint32_t logical_drives()
{
    return GetLogicalDrives();
}

uint32_t current_directory(char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    DWORD n = GetCurrentDirectoryW(units_of(capacity), wide(buffer));
    if (n == 0)
        return last_error();
    if (n >= units_of(capacity))
        return WIN32_INSUFFICIENT_BUFFER;
    *units = n;
    return 0;
}

uint32_t set_current_directory(const char16_t* path)
{
    return SetCurrentDirectoryW(wide(path)) ? 0 : last_error();
}

uint32_t get_variable(const char16_t* name, char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    DWORD n = GetEnvironmentVariableW(wide(name), wide(buffer), units_of(capacity));
    if (n == 0)
        return last_error();
    if (n >= units_of(capacity))
        return WIN32_INSUFFICIENT_BUFFER;
    *units = n;
    return 0;
}

uint32_t set_variable(const char16_t* name, const char16_t* value)
{
    return SetEnvironmentVariableW(wide(name), value != nullptr ? wide(value) : nullptr) ? 0 : last_error();
}

uint32_t full_path(const char16_t* path, char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    DWORD n = GetFullPathNameW(wide(path), units_of(capacity), wide(buffer), nullptr);
    if (n == 0)
        return last_error();
    if (n >= units_of(capacity))
        return WIN32_FILENAME_EXCED_RANGE;
    *units = n;
    return 0;
}

uint32_t error_text(uint32_t error, char16_t* buffer, uint32_t capacity)
{
    return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), wide(buffer), capacity, nullptr);
}

// Standard error: UTF-16 on a console, so that every name shows as Windows
// shows it; UTF-8 when redirected.
void report(const char* text, uint32_t length)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    DWORD written;
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    if (GetConsoleMode(err, &mode)) {
        static wchar_t line[32 * 1024];
        int n = MultiByteToWideChar(
            CP_UTF8, 0, text, static_cast<int>(length), line, sizeof line / sizeof line[0]);
        if (n > 0)
            WriteConsoleW(err, line, static_cast<DWORD>(n), &written, nullptr);
        return;
    }
    WriteFile(err, text, length, &written, nullptr);
}

bool is_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

calls table = {
    open_path,
    open_relative,
    close,
    read_directory,
    attribute_tag,
    final_path,
    volume_root,
    unix_path,
    read_unix_file,
    open_unix_path,
    names_equal,
    identity,
    file_index,
    volume_facts,
    drive_type,
    allocate,
    pause,
    set_attributes,
    dispose,
    dispose_legacy,
    logical_drives,
    current_directory,
    set_current_directory,
    get_variable,
    set_variable,
    full_path,
    error_text,
    report,
    false,
};

} // namespace

const calls* real_calls()
{
    table.under_wine = is_wine();
    return &table;
}

} // namespace dos::windows
