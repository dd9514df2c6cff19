/*
 * Two recursive walks look at a real tree with lstat: one sums files, folders and bytes, the other
 * writes one text line per entry, sorted so that two states can be compared. The functions on
 * listings touch no disk; they select or drop lines by comparing path text, with a slash after a
 * folder's name to mark where it ends. make_files fills a folder that the caller has already
 * opened and throws on the first file it cannot create or size.
 */
#include "trees.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <ostream>
#include <stdexcept>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs_test {

namespace {

void count_below(const std::string& folder, totals& sum)
{
    // Counted on entry, so an empty top folder already gives 1 folder.
    ++sum.dirs;
    for (const std::string& name : host_test::names_in(folder)) {
        std::string path = folder + "/" + name;
        struct stat st;
        // lstat keeps a link to a parent folder from sending the recursion round in a loop; an
        // entry that cannot be looked at is left out of the sums.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            count_below(path, sum);
        } else {
            ++sum.files;
            sum.bytes += static_cast<uint64_t>(st.st_size);
        }
    }
}

std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "d";
    if (S_ISLNK(mode))
        return "l";
    if (S_ISCHR(mode))
        return "c";
    if (S_ISFIFO(mode))
        return "p";
    // Everything else, sockets and block devices included, is shown as a file.
    return "f";
}

// Paths in the lines are relative to root, which is why root and relative are passed down apart.
void state_below(const std::string& root, const std::string& relative, entries& out)
{
    std::string folder = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : host_test::names_in(folder)) {
        std::string entry = relative.empty() ? name : relative + "/" + name;
        std::string path = root + "/" + entry;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // The mode is printed in decimal: 0644 appears as 420. The change time shows a change even
        // where the modification time was set back; the access time is left out, so mere reading
        // does not alter the state.
        std::string line = entry + " " + kind_of(st.st_mode) + " " + std::to_string(st.st_mode & 07777) + " "
            + std::to_string(st.st_size) + " " + std::to_string(st.st_uid) + " "
            + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " "
            + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) {
            char text[4096];
            ssize_t n = readlink(path.c_str(), text, sizeof text);
            // readlink adds no terminating zero, so the length comes from n; a failed call gives
            // an empty text.
            line += " -> " + std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
        }
        out.push_back(line);
        if (S_ISDIR(st.st_mode))
            state_below(root, entry, out);
    }
}

// True for the line "tree/" itself as well, but not for "tree2/x" when folder is "tree".
bool below(const std::string& entry, const std::string& folder)
{
    return entry.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Whether the entry of a listing (a path with the listing's marks after
// it) is name in folder or lies below it.
bool is_or_lies_below(const std::string& entry, const std::string& folder, const std::string& name)
{
    std::string rest = entry.substr(folder.size() + 1);
    if (rest.compare(0, name.size(), name) != 0)
        return false;
    // What follows the name decides: for the name "a", "a/b" leaves "/b" and matches, while
    // "a.txt" leaves ".txt" and does not.
    std::string mark = rest.substr(name.size());
    return mark.empty() || mark[0] == '/' || mark[0] == ' ' || mark == "|" || mark == "=";
}

} // namespace

std::ostream& operator<<(std::ostream& out, const totals& t)
{
    return out << t.files << " files, " << t.dirs << " folders, " << t.bytes << " bytes";
}

totals plain_count(const std::string& top)
{
    totals sum;
    count_below(top, sum);
    return sum;
}

entries state_of(const std::string& root)
{
    entries out;
    state_below(root, "", out);
    // Makes the result independent of the order in which names_in gives the names.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<host_test::node> under(const std::string& folder, const std::vector<host_test::node>& tree)
{
    std::vector<host_test::node> moved = tree;
    for (host_test::node& n : moved) {
        n.path = folder + "/" + n.path;
        // A hard link's target is a path in the same tree, so it has to move along with the file
        // it names.
        if (n.type == host_test::kind::hard_link)
            n.target = folder + "/" + n.target;
    }
    return moved;
}

// The prefix is plain text: "tree" keeps "tree2/x" too, "tree/" does not.
entries starting_with(const entries& listing, const std::string& prefix)
{
    entries kept;
    for (const std::string& entry : listing)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            kept.push_back(entry);
    return kept;
}

entries without(const entries& listing, const std::string& folder)
{
    entries kept;
    for (const std::string& entry : listing)
        if (!below(entry, folder) && entry != folder + "/")
            kept.push_back(entry);
    return kept;
}

entries left_after_stop(
    const entries& before, const std::string& parent, const entries& order, const std::string& stop)
{
    auto at = std::find(order.begin(), order.end(), stop);
    // Without this check a misspelt stop would make every entry of order count as gone.
    if (at == order.end())
        throw std::logic_error(stop + " is not listed in " + parent);
    // With parent "tree", order b, a, c and stop a, only b is gone: "tree/b/x" is dropped, while
    // "tree/", "tree/a" and "tree/c" stay.
    entries gone(order.begin(), at);
    entries left;
    for (const std::string& entry : before) {
        // below must come first: is_or_lies_below cuts off the folder and its slash, and substr
        // throws on an entry shorter than that.
        bool is_gone = below(entry, parent)
            && std::any_of(gone.begin(), gone.end(),
                [&](const std::string& name) { return is_or_lies_below(entry, parent, name); });
        if (!is_gone)
            left.push_back(entry);
    }
    return left;
}

uint64_t make_files(int dirfd, unsigned count, uint64_t (*size_of)(unsigned number))
{
    uint64_t bytes = 0;
    for (unsigned number = 0; number < count; ++number) {
        char name[16];
        snprintf(name, sizeof name, "f%u", number);
        // O_EXCL makes a name that already exists an error, so the returned sum covers only files
        // made here.
        int fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error(std::string("create ") + name + ": " + strerror(errno));
        uint64_t size = size_of(number);
        // ftruncate extends the file without writing data; a new file is already empty, so size 0
        // needs no call.
        if (size > 0 && ftruncate(fd, static_cast<off_t>(size)) != 0)
            throw std::runtime_error(std::string("truncate ") + name + ": " + strerror(errno));
        close(fd);
        bytes += size;
    }
    return bytes;
}

} // namespace fs_test
