// The yardstick that bench/run --windows times next to prunall.exe: the
// least that any deletion of a tree does under Wine. Each folder is listed
// once, and each entry, deepest first, is opened once by its whole path,
// given its disposition and closed. No count, no question, no check of what
// an open led to. Status 0 when the tree is gone.
#include <windows.h>

#include <cwchar>

namespace {

constexpr unsigned PATH_UNITS = 32768;
wchar_t path[PATH_UNITS + 300];

bool delete_entry()
{
    HANDLE h = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILE_DISPOSITION_INFO disposition { TRUE };
    bool done = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    CloseHandle(h);
    return done;
}

bool is_dot(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Everything below the folder whose path is the first `length` units.
bool empty_folder(size_t length)
{
    if (length + 2 >= PATH_UNITS)
        return false;
    path[length] = L'\\';
    path[length + 1] = L'*';
    path[length + 2] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(
        path, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool all = true;
    do {
        if (is_dot(found.cFileName))
            continue;
        size_t name = wcslen(found.cFileName);
        if (length + 1 + name >= PATH_UNITS) {
            all = false;
            continue;
        }
        wmemcpy(path + length + 1, found.cFileName, name + 1);
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (folder && !empty_folder(length + 1 + name))
            all = false;
        path[length + 1 + name] = 0;
        if (!delete_entry())
            all = false;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    path[length] = 0;
    return all;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    wcscpy(path, L"\\\\?\\");
    DWORD units = GetFullPathNameW(argv[1], PATH_UNITS, path + 4, nullptr);
    if (units == 0 || units >= PATH_UNITS)
        return 2;
    size_t length = 4 + units;
    bool all = empty_folder(length);
    path[length] = 0;
    return all && delete_entry() ? 0 : 1;
}
