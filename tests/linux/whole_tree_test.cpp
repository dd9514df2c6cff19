// Whether the count walked the whole tree: the figures at the question must
// be the tree's, or the user is told. A tree that holds a directory whose
// path is too long for the walks ends with the count, before the question,
// naming the first such directory, and nothing is deleted; a tree that just
// fits is deleted whole; directories that the count could not read are
// counted in a line before the question. Each run is made with one thread
// and with eight, which must agree. The chains have thousands of levels,
// each made relative to the one above, on tmpfs where there is one.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

// The longest path of a directory that the walks enter.
constexpr size_t LONGEST_WALKED = 32763;

// Which entry of each level the host lists first.
enum class order { file_first, subdirectory_first };

const char* name_of(order o)
{
    return o == order::file_first ? "file_first" : "subdirectory_first";
}

std::string level_name(unsigned index)
{
    char name[16];
    snprintf(name, sizeof name, "dir_%05u", index);
    return name;
}

std::string tmpfs_or_default()
{
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
}

// Makes the two entries of a level, a file f of one byte and the
// subdirectory name, in the order in which this file system lists them as
// wanted (it lists the newest first or last, as tmpfs and ext4 with few
// entries do).
void make_level(int fd, const std::string& name, bool newest_first, order wanted)
{
    bool file_made_first = (wanted == order::file_first) != newest_first;
    if (file_made_first)
        file_at(fd, "f", 1);
    EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    if (!file_made_first)
        file_at(fd, "f", 1);
}

// Whether the host lists a directory's newest entry first.
bool lists_newest_first(const scratch& where)
{
    std::string probe = where.path() + "/probe";
    EXPECT_EQ(mkdir(probe.c_str(), 0755), 0);
    build(where, { file("probe/a"), file("probe/b") });
    bool newest_first = host_order(probe) == std::vector<std::string> { "b", "a" };
    unlink((probe + "/a").c_str());
    unlink((probe + "/b").c_str());
    rmdir(probe.c_str());
    return newest_first;
}

// top/dir_00000/.../dir_<levels-1>, each directory with a file f of one
// byte: levels + 1 files, and as many directories with top.
void build_levels(const scratch& where, const std::string& top, unsigned levels, order wanted)
{
    bool newest_first = lists_newest_first(where);
    std::string path = where.path() + "/" + top;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (unsigned i = 0; i < levels; ++i) {
        std::string name = level_name(i);
        make_level(fd, name, newest_first, wanted);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        close(fd);
        fd = next;
    }
    file_at(fd, "f", 1);
    close(fd);
    std::vector<std::string> first_level = host_order(path);
    ASSERT_EQ(first_level.size(), 2u);
    ASSERT_EQ(first_level[0], wanted == order::file_first ? "f" : level_name(0))
        << "the file system does not list the entries in the order made";
}

// How many directories of such a chain are still there with their file,
// from top down.
unsigned levels_left(const scratch& where, const std::string& top)
{
    int fd = open((where.path() + "/" + top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    unsigned count = 0;
    for (unsigned i = 0; fd >= 0; ++i) {
        struct stat st;
        if (fstatat(fd, "f", &st, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        ++count;
        int next = openat(fd, level_name(i).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    if (fd >= 0)
        close(fd);
    return count;
}

// The path of the first directory of the chain below top that is too long
// for the walks.
std::string first_beyond_reach(const std::string& top)
{
    std::string path = top;
    for (unsigned i = 0; path.size() <= LONGEST_WALKED; ++i)
        path.append(1, '/').append(level_name(i));
    return path;
}

struct deep_case {
    const char* name;
    std::string top;
    unsigned levels;
    order listing;
};

void PrintTo(const deep_case& c, std::ostream* out)
{
    *out << c.name << " (" << name_of(c.listing) << ")";
}

result run_with_threads(const scratch& where, const std::string& top, unsigned threads)
{
    run_options options;
    options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
    return run_prunall(where, { top }, "y", options);
}

class beyond_reach : public testing::TestWithParam<deep_case> { };

// The count goes on past the directory too deep to enter, and the run then
// ends before the question: the transcript up to "Scanning...Done", the
// first such directory named, status 1, and every level left.
TEST_P(beyond_reach, ends_before_the_question_and_deletes_nothing)
{
    const deep_case& c = GetParam();
    scratch where(tmpfs_or_default());
    remove_deep_tree remove { where.path() + "/" + c.top };
    build_levels(where, c.top, c.levels, c.listing);
    for (unsigned threads : { 1u, 8u }) {
        result r = run_with_threads(where, c.top, threads);
        EXPECT_EQ(r.out, on_linux(banner() + scanning() + done())) << threads << " threads";
        std::string quoted = std::string(1, '\'').append(first_beyond_reach(c.top)).append(1, '\'');
        EXPECT_EQ(r.err, out_of_reach(quoted)) << threads << " threads";
        EXPECT_EQ(r.status, STATUS_NOT_DELETED) << threads << " threads";
        EXPECT_EQ(levels_left(where, c.top), c.levels + 1) << threads << " threads";
    }
}

// 5,000 levels of ten characters go past the walks' 32 KiB at level 3,276,
// whichever entry each level lists first; and a chain one character longer
// than the longest that fits, whose deepest directory alone is too deep.
const deep_case TOO_DEEP[] = {
    { "five_thousand_levels", "chain", 5000, order::file_first },
    { "five_thousand_levels", "chain", 5000, order::subdirectory_first },
    { "one_character_too_deep", "one_too_deep12", 3275, order::subdirectory_first },
};

INSTANTIATE_TEST_SUITE_P(linux, beyond_reach, testing::ValuesIn(TOO_DEEP),
    [](const auto& info) { return std::string(info.param.name) + "_" + name_of(info.param.listing); });

// A tree too deep to delete whole refuses itself, not the tree named after
// it: the next operand is counted, asked about and deleted.
TEST(beyond_reach, of_one_operand_leaves_the_next_its_own_run)
{
    scratch where(tmpfs_or_default());
    remove_deep_tree remove { where.path() + "/chain" };
    build_levels(where, "chain", 5000, order::subdirectory_first);
    build(where, { file("next/f", 1) });
    for (unsigned threads : { 1u, 8u }) {
        if (access((where.path() + "/next").c_str(), F_OK) != 0)
            build(where, { file("next/f", 1) });
        run_options options;
        options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
        result r = run_prunall(where, { "chain", "next" }, "y", options);
        EXPECT_EQ(r.out, on_linux(banner() + scanning() + done() + scanned(1, 1, 1) + deleted("next")))
            << threads << " threads";
        EXPECT_EQ(r.status, STATUS_NOT_DELETED) << threads << " threads";
        EXPECT_EQ(levels_left(where, "chain"), 5001u) << threads << " threads";
        EXPECT_NE(access((where.path() + "/next").c_str(), F_OK), 0) << threads << " threads";
    }
}

// The deepest directory's path is exactly as long as the walks take: the
// tree is counted and deleted whole.
TEST(deep_chain, that_just_fits_is_deleted_whole)
{
    const std::string top = "just_fits_123";
    const unsigned levels = 3275;
    ASSERT_EQ(top.size() + 10 * levels, LONGEST_WALKED);
    for (unsigned threads : { 1u, 8u }) {
        scratch where(tmpfs_or_default());
        remove_deep_tree remove { where.path() + "/" + top };
        build_levels(where, top, levels, order::subdirectory_first);
        result r = run_with_threads(where, top, threads);
        EXPECT_EQ(r.out, on_linux(banner() + scanned(levels + 1, levels + 1, levels + 1) + deleted(top)))
            << threads << " threads";
        EXPECT_EQ(r.err, "") << threads << " threads";
        EXPECT_EQ(r.status, STATUS_DELETED) << threads << " threads";
        EXPECT_EQ(levels_left(where, top), 0u) << threads << " threads";
    }
}

// The deepest directory of that chain named as the target: an operand as
// long as the walks take, but longer than the system takes in one path. It
// is refused with the system's one reason, and nothing goes.
TEST(deep_chain, named_at_its_deepest_is_refused_with_one_reason)
{
    const std::string top = "just_fits_123";
    const unsigned levels = 3275;
    std::string deepest = top;
    for (unsigned i = 0; i < levels; ++i)
        deepest.append(1, '/').append(level_name(i));
    ASSERT_EQ(deepest.size(), LONGEST_WALKED);
    scratch where(tmpfs_or_default());
    remove_deep_tree remove { where.path() + "/" + top };
    build_levels(where, top, levels, order::subdirectory_first);
    result r = run_with_threads(where, deepest, 1);
    EXPECT_EQ(r.err, reason("cannot access '" + deepest + "': File name too long"));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(levels_left(where, top), levels + 1);
}

// Two directories that cannot be listed, at two depths: their reasons as
// the count meets them, in the host's order, and then, before the question,
// the line that says how many the figures leave out.
TEST(unread_directories, are_counted_before_the_question)
{
    bool root = running_as_root();
    scratch where;
    std::vector<node> tree = { file("tt/f", 5), directory("tt/a").with_mode(0), file("tt/a/x", 1),
        directory("tt/b"), directory("tt/b/c").with_mode(0), file("tt/b/c/y", 2) };
    if (root)
        for (node& n : tree)
            n.owned_by_nobody();
    build(where, tree);
    std::string a = reason("cannot read directory 'tt/a': Permission denied");
    std::string c = reason("cannot read directory 'tt/b/c': Permission denied");
    std::vector<std::string> top = host_order(where.path() + "/tt");
    bool a_first = std::find(top.begin(), top.end(), "a") < std::find(top.begin(), top.end(), "b");
    for (unsigned threads : { 1u, 8u }) {
        run_options options;
        options.nobody = root;
        options.environment = { "PRUNALL_THREADS=" + std::to_string(threads) };
        result r = run_prunall(where, { "tt" }, "n", options);
        EXPECT_EQ(r.out, on_linux(banner() + scanned(1, 4, 5) + answered_no("tt"))) << threads << " threads";
        EXPECT_EQ(r.err, (a_first ? a + c : c + a) + unread_found(2)) << threads << " threads";
        EXPECT_EQ(r.status, STATUS_NOT_DELETED) << threads << " threads";
    }
    EXPECT_EQ(listing(where.path()),
        (std::vector<std::string> { "tt/", "tt/a/", "tt/a/x", "tt/b/", "tt/b/c/", "tt/b/c/y", "tt/f" }));
}

} // namespace
} // namespace host_test
