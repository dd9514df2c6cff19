// How an entry of a host listing is read (listed_entry.h).
#include "listed_entry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace listing {

listed_entry look_at_entry(int dirfd, const char* name)
{
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        return { error == ENOENT ? entry_kind::gone : entry_kind::unknown, false, 0, 0, error };
    }
    bool directory = S_ISDIR(st.st_mode);
    uint64_t size = directory ? 0 : static_cast<uint64_t>(st.st_size);
    return { directory ? entry_kind::directory : entry_kind::file, true, st.st_mode, size, 0 };
}

listed_entry read_listed_entry(int dirfd, const dirent64* entry)
{
    if (entry->d_type == DT_DIR)
        return { entry_kind::directory, false, 0, 0, 0 };
    return look_at_entry(dirfd, entry->d_name);
}

bool is_read_only(const listed_entry& entry)
{
    return entry.kind == entry_kind::file && (entry.mode & S_IWUSR) == 0;
}

} // namespace listing
