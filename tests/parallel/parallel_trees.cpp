/*
 * Builds directory trees on a real file system, counts what is in them and takes them down again.
 * A temp_folder supplies the root, the grow functions fill it through the make_ helpers, and its
 * destructor hands the path to remove_everything. The same tree can then be counted by
 * sequential_scan, which goes through prunall and its global totals, and by reference_scan, which
 * reads the directories here under the limits that limits_for derives from the root's path.
 * Building throws on a failed step, while clean-up ignores failures and goes on.
 */
#include "parallel_trees.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <ostream>
#include <stdexcept>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "harness.h"
#include "search_path.h"
#include "services.h"
#include "walk.h"
#include "worker_pool.h"

namespace parallel_test {

using host_test::names_in;

namespace {

// Reads errno, so it has to follow the failed call with nothing in between that could set errno
// again.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

std::string base_folder()
{
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    const char* tmp = getenv("TMPDIR");
    return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
}

void clear_flags(const std::string& path)
{
    // O_NONBLOCK keeps the open of a fifo without a writer from waiting forever, and O_NOFOLLOW
    // makes a link fail here instead of reaching its target.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
}

// A xorshift generator: the whole sequence follows from state, which must not start at zero, since
// shifts and xors would keep it there. A call with n of 0 still advances the state.
struct random_numbers {
    uint64_t state;
    unsigned below(unsigned n)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return n == 0 ? 0 : static_cast<unsigned>(state % n);
    }
};

std::string random_name(random_numbers& r, unsigned serial)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._- +~";
    unsigned length = r.below(12) == 0 ? 200 : 1 + r.below(40);
    std::string name;
    // The size of the array includes its terminating null, which must not be drawn.
    for (unsigned i = 0; i < length; ++i)
        name += letters[r.below(sizeof letters - 1)];
    if (name == "." || name == "..")
        name += "x";
    // No letter above is a '#', so what follows it is exactly the serial, and two names of one
    // tree cannot collide. The longest name is 200 characters, the '#' and at most ten digits,
    // within the usual 255.
    return name + "#" + std::to_string(serial);
}

// Fills one directory, then recurses. Each draw from r decides what later draws mean, so adding,
// dropping or reordering one changes the tree of every seed. The serial is shared by the whole
// recursion.
void grow_directory(
    const std::string& path, unsigned depth, const shape& s, random_numbers& r, unsigned& serial)
{
    unsigned files = r.below(s.files + 1);
    std::string last_file;
    for (unsigned i = 0; i < files; ++i) {
        std::string file = path + "/" + random_name(r, serial++);
        switch (r.below(24)) {
        case 0:
            make_link(file, s.outside.empty() ? "nowhere/at/all" : s.outside);
            break;
        case 1:
            // The serial has already moved on: the link ending in "#7" points to "dangling-8".
            // Generated names contain a '#', so no such target exists among them.
            make_link(file, "dangling-" + std::to_string(serial));
            break;
        case 2:
            make_fifo(file);
            break;
        case 3:
            // A hard link needs an ordinary file made earlier in this same directory; until there
            // is one, this case makes a large file instead.
            if (!last_file.empty()) {
                if (link(last_file.c_str(), file.c_str()) != 0)
                    fail("link " + file);
                break;
            }
            [[fallthrough]];
        case 4:
            // 5 MiB, or 5242880 bytes, plus up to 999. Only the size is set, so tmpfs gives it no
            // pages.
            make_file(file, (5ull << 20) + r.below(1000));
            break;
        default: {
            bool read_only = r.below(100) < s.read_only_percent;
            make_file(file, r.below(65536), read_only ? 0444 : 0644);
            last_file = file;
            break;
        }
        }
    }
    if (depth == 0)
        return;
    unsigned directories = r.below(s.fanout + 1);
    for (unsigned i = 0; i < directories; ++i) {
        std::string child = path + "/" + random_name(r, serial++);
        make_directory(child);
        // One child in five gets depth 0 and so holds no subdirectories, which makes branches of
        // uneven length. The subtraction cannot wrap, because depth 0 has returned above.
        grow_directory(child, r.below(5) == 0 ? 0 : depth - 1, s, r, serial);
    }
}

// The subdirectory name of dirfd, opened as the walks open one.
int open_below(int dirfd, const char* name)
{
    open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // A mount point fails to open under RESOLVE_NO_XDEV, so the caller counts it as a directory
    // but does not enter it.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    return static_cast<int>(syscall(SYS_openat2, dirfd, name, &how, sizeof how));
}

// Counts the entries below fd, which stays the caller's to close, and returns whether this
// directory or one below it has a problem: a failed read, stat or open, a file its owner may not
// write, or a subdirectory beyond the limits. The result passes upwards, so one read-only file in
// a/b puts b, a and the root into problems.
bool reference_directory(int fd, unsigned pattern_length, unsigned depth, const engine::walk_limits& limits,
    counted& c, std::set<uint64_t>* problems)
{
    bool problem = false;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t length = getdents64(fd, buffer.data(), buffer.size());
        if (length < 0)
            problem = true;
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            auto* entry = reinterpret_cast<dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            bool directory = entry->d_type == DT_DIR;
            // An entry not marked as a directory is still checked by stat, as some file systems
            // report no type. That call also supplies the size and mode.
            if (!directory) {
                struct stat st;
                if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    directory = S_ISDIR(st.st_mode);
                    if (!directory) {
                        ++c.files;
                        c.bytes += static_cast<double>(st.st_size);
                        if ((st.st_mode & S_IWUSR) == 0)
                            problem = true;
                    }
                } else if (errno == ENOENT) {
                    // The entry went away after it was listed, so it counts as nothing.
                    continue;
                } else {
                    ++c.files;
                    problem = true;
                }
            }
            if (!directory)
                continue;
            ++c.directories;
            unsigned child_length = pattern_length + static_cast<unsigned>(name.size()) + 1;
            // The subdirectory is already counted, only not walked. With max_depth 1 the root
            // alone is read.
            if (child_length >= limits.pattern_size || depth + 1 >= limits.max_depth) {
                problem = true;
                continue;
            }
            int child = open_below(fd, entry->d_name);
            if (child < 0) {
                problem = true;
                continue;
            }
            if (reference_directory(child, child_length, depth + 1, limits, c, problems))
                problem = true;
            close(child);
        }
    }
    // Done after the loop, when the results of the children are in. The inode number alone
    // identifies a directory because the walk stays on one mount.
    if (problem && problems != nullptr) {
        struct stat st;
        if (fstat(fd, &st) == 0)
            problems->insert(st.st_ino);
    }
    return problem;
}

} // namespace

temp_folder::temp_folder()
{
    std::string pattern = base_folder() + "/prunall-parallel-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    if (mkdtemp(text.data()) == nullptr)
        fail("mkdtemp");
    path_ = text.data();
    if (chmod(path_.c_str(), 0755) != 0)
        fail("chmod " + path_);
}

temp_folder::~temp_folder()
{
    remove_everything(path_);
}

// Works from lstat, so a link is removed and never followed. A path that does not exist is no
// error.
void remove_everything(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // The flags go first, because an immutable directory refuses the chmod. The mode then lets
        // an ordinary user list and empty it.
        clear_flags(path);
        chmod(path.c_str(), 0700);
        for (const std::string& name : names_in(path))
            remove_everything(path + "/" + name);
        if (rmdir(path.c_str()) != 0 && errno == EBUSY)
            return; // a mount point left by a test that could not clean up
        return;
    }
    // Flags are looked at only after a refusal, which spares most files the extra open.
    if (unlink(path.c_str()) != 0 && errno == EPERM) {
        clear_flags(path);
        unlink(path.c_str());
    }
}

void make_parents(const std::string& path)
{
    struct stat st;
    size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0 || stat(path.substr(0, last).c_str(), &st) == 0)
        return;
    // For "/x/a/f" this makes "/x" and "/x/a" but not "f". Errors are ignored, since existing
    // levels are expected; a parent that could not be made shows up in the caller's own call.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

void make_directory(const std::string& path)
{
    make_parents(path);
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        fail("mkdir " + path);
}

void make_file(const std::string& path, uint64_t size, int mode)
{
    make_parents(path);
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("create " + path);
    if (size > 0 && ftruncate(fd, static_cast<off_t>(size)) != 0)
        fail("size " + path);
    close(fd);
    // Unlike the mode given to open, chmod is not cut down by the umask, so a read-only file gets
    // exactly the mode asked for.
    if (mode != 0644 && chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        fail("chmod " + path);
}

void make_link(const std::string& path, const std::string& target)
{
    make_parents(path);
    if (symlink(target.c_str(), path.c_str()) != 0)
        fail("symlink " + path);
}

// Expects the parent directory to exist already.
void make_fifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0644) != 0)
        fail("mkfifo " + path);
}

void make_writable(const std::string& root)
{
    for (const std::string& name : names_in(root)) {
        std::string path = root + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // Directories are entered but keep their own modes. Links are left out because chmod would
        // follow them and change a file that may lie outside the tree.
        if (S_ISDIR(st.st_mode))
            make_writable(path);
        else if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
            chmod(path.c_str(), st.st_mode | S_IWUSR);
    }
}

void grow(const std::string& root, const shape& s)
{
    // The 1 added keeps seed 0 from giving the generator a zero state.
    random_numbers r { 0x9E3779B97F4A7C15ull * (s.seed + 1) };
    unsigned serial = 0;
    grow_directory(root, s.depth, s, r, serial);
}

// Fanout 2 with 3 files gives 2 + 4 + 8 = 14 directories and 24 files.
void grow_levels(const std::string& root, unsigned fanout, unsigned files)
{
    for (unsigned a = 0; a < fanout; ++a)
        for (unsigned b = 0; b < fanout; ++b)
            for (unsigned c = 0; c < fanout; ++c) {
                std::string leaf
                    = root + "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c);
                make_directory(leaf);
                for (unsigned f = 0; f < files; ++f) {
                    // Unsigned arithmetic may wrap without harm, and the remainder is 0 to 600.
                    // File 1 of a0/b0/c0 gets 15485863 % 601 = 497 bytes.
                    uint64_t hash = (a * 7919u + b * 104729u + c * 1299709u + f * 15485863u) % 601;
                    make_file(leaf + "/file" + std::to_string(f), hash);
                }
            }
}

void grow_chain(const std::string& root, unsigned depth)
{
    // Relative to each new level: a path from the root would make this
    // quadratic in the depth.
    make_directory(root);
    int fd = open_directory(root);
    for (unsigned i = 0; i < depth; ++i) {
        if (mkdirat(fd, "d", 0755) != 0 && errno != EEXIST)
            fail("mkdir d");
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (next < 0)
            fail("open d");
        // From here fd is the new level, so the file lands inside it and one directory at a time
        // stays open. Its size is the level's index: depth 3 gives 0, 1 and 2 bytes.
        fd = next;
        int file = openat(fd, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (file < 0 || ftruncate(file, i) != 0)
            fail("create f");
        close(file);
    }
    close(fd);
}

// The byte total is a double, and without the cast 5242880 would print as 5.24288e+06.
std::ostream& operator<<(std::ostream& out, const counted& c)
{
    return out << c.files << " files, " << c.directories << " directories, " << static_cast<uint64_t>(c.bytes)
               << " bytes";
}

counted sequential_scan(const std::string& root)
{
    // The platform's own listing, without the parallel walks behind it: the
    // thread count is taken once, at the first search of the process.
    setenv(engine::THREADS_VARIABLE, "1", 1);
    // The scan's results come back through these globals, so they are cleared before it and read
    // straight after; two scans must not overlap.
    prunall::file_count = 0;
    prunall::dir_count = 0;
    prunall::byte_total = 0;
    std::string argument = "C:" + root;
    char search_path[dos::SEARCH_PATH_SIZE];
    prunall::build_search_path(search_path, argument.c_str());
    prunall::scan_tree(search_path);
    return { prunall::file_count, prunall::dir_count, prunall::byte_total };
}

// The root itself is not counted. Numbers are added to problems without clearing it, and it may be
// null.
counted reference_scan(
    const std::string& root, const engine::walk_limits& limits, std::set<uint64_t>* problems)
{
    counted c;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail("open " + root);
    if (limits.max_depth > 0)
        reference_directory(fd, limits.pattern_length, 0, limits, c, problems);
    close(fd);
    return c;
}

engine::walk_limits limits_for(const std::string& root)
{
    engine::walk_limits limits;
    // For the root "/tmp/x" this is 6 + 2 + 4 = 12; a child "ab" adds its two characters and a
    // separator, making 15.
    limits.pattern_length = static_cast<unsigned>(root.size()) + 2 + 4;
    limits.pattern_size = dos::SEARCH_PATH_SIZE;
    // Each level lengthens the pattern by at least two characters, so the pattern limit always
    // stops a walk before this one does.
    limits.max_depth = dos::SEARCH_PATH_SIZE / 2 + 8;
    return limits;
}

// The caller owns the descriptor. A link in the last place is refused.
int open_directory(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail("open " + path);
    return fd;
}

uint64_t inode_of(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        fail("lstat " + path);
    return st.st_ino;
}

// Keeps its own stack of paths, so deep trees do not deepen the call stack. A directory comes
// before those below it, but siblings come in no promised order, so compare results as sets.
std::vector<std::pair<std::string, uint64_t>> directories_below(const std::string& root)
{
    std::vector<std::pair<std::string, uint64_t>> out;
    std::vector<std::string> pending { root };
    while (!pending.empty()) {
        std::string path = pending.back();
        pending.pop_back();
        struct stat st;
        // Every name is pushed, whatever it is, and sorted out here; lstat keeps links to
        // directories out of the result.
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        out.emplace_back(path, st.st_ino);
        for (const std::string& name : names_in(path))
            pending.push_back(path + "/" + name);
    }
    return out;
}

} // namespace parallel_test
