// The cheapest run that prunall's contract allows, as a yardstick for the
// benchmark: a counting walk that looks at every non-directory once (for its
// size), then, after a 'Y' on standard input, a deleting walk that looks at
// every file once more (for its owner's write bit) before deleting it, every
// step relative to an open directory, the listing's own type taken for
// directories. Nothing else: no messages but the figures and the question
// (written out before the answer is read, so that it reaches a pipe), no path
// text, no prompt per file (a file without write permission stops the walk
// instead).
//
// It takes its argument as prunall does ("C:" and a host path) and ends with
// prunall's statuses on Linux: 0 when everything was deleted, 1 otherwise, 2
// for a command line it cannot run.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "listed_entry.h"

namespace {

constexpr int MAX_DEPTH = 64;
constexpr unsigned BUFFER_SIZE = 64 * 1024;
alignas(8) char buffers[MAX_DEPTH][BUFFER_SIZE];

unsigned long files;
unsigned long directories;
double bytes;

int open_directory(int parent, const char* name)
{
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls visit(entry) for every entry of fd but "." and "..", until it gives
// false; false if it did.
template <typename Visit> bool each_entry(int fd, int depth, Visit visit)
{
    char* buffer = buffers[depth];
    for (;;) {
        ssize_t length = getdents64(fd, buffer, BUFFER_SIZE);
        if (length <= 0)
            return length == 0;
        for (ssize_t at = 0; at < length;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!listing::is_dot_name(entry->d_name) && !visit(entry))
                return false;
        }
    }
}

void count(int fd, int depth)
{
    each_entry(fd, depth, [&](const dirent64* entry) {
        listing::listed_entry listed = listing::read_listed_entry(fd, entry);
        if (listed.kind == listing::entry_kind::directory) {
            ++directories;
            int child = depth + 1 < MAX_DEPTH ? open_directory(fd, entry->d_name) : -1;
            if (child >= 0) {
                count(child, depth + 1);
                close(child);
            }
        } else if (listed.kind == listing::entry_kind::file) {
            ++files;
            bytes += static_cast<double>(listed.size);
        }
        return true;
    });
}

bool delete_below(int fd, int depth)
{
    return each_entry(fd, depth, [&](const dirent64* entry) {
        listing::listed_entry listed = listing::read_listed_entry(fd, entry);
        if (listed.kind == listing::entry_kind::gone)
            return true;
        if (listed.kind == listing::entry_kind::directory) {
            int child = depth + 1 < MAX_DEPTH ? open_directory(fd, entry->d_name) : -1;
            if (child < 0)
                return false;
            bool emptied = delete_below(child, depth + 1);
            close(child);
            return emptied && unlinkat(fd, entry->d_name, AT_REMOVEDIR) == 0;
        }
        if (listing::is_read_only(listed))
            return false;
        return unlinkat(fd, entry->d_name, 0) == 0;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] != 'C' || argv[1][1] != ':' || argv[1][2] == 0) {
        fprintf(stderr, "usage: %s C:<directory>\n", argv[0]);
        return 2;
    }
    const char* path = argv[1] + 2;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    count(fd, 0);
    printf("%lu file(s), %lu subdir(s), %.0f bytes\n(Y/N) : ", files, directories, bytes);
    fflush(stdout);
    char answer = 0;
    if (read(STDIN_FILENO, &answer, 1) != 1 || answer != 'Y')
        return 1;
    // The listing is read again from its start.
    lseek(fd, 0, SEEK_SET);
    bool deleted = delete_below(fd, 0);
    close(fd);
    return deleted && rmdir(path) == 0 ? 0 : 1;
}
