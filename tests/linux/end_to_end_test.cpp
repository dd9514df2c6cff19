// Whole runs of the built prunall on real trees: the exact transcript, the
// exit status and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

struct scenario {
    const char* name;
    std::vector<node> tree;
    std::vector<std::string> args;
    std::string input;
    std::string transcript; // after the banner
    int status;
    entries left;
    std::string err = {}; // the host's reasons, on standard error
    run_options options = {};
};

// {T} is the scratch folder as C:\..., {U} as C:/...
std::string place(std::string text, const scratch& where)
{
    for (auto [key, value] : { std::pair<std::string, std::string> { "{T}", where.dos() },
             std::pair<std::string, std::string> { "{U}", where.dos_slashes() } })
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

const std::vector<node> SMALL = { file("tree/a.txt", 100), file("tree/b.txt", 200), directory("tree/sub") };
const std::vector<node> NESTED
    = { file("tree/x/y/z.txt", 5), file("tree/x/w.txt", 7), directory("tree/v"), file("tree/u.txt", 11) };
const entries SMALL_LEFT = { "tree/", "tree/a.txt", "tree/b.txt", "tree/sub/" };
const std::vector<node> ONE_FILE = { file("tree/a.txt", 1) };
const entries ONE_FILE_LEFT = { "tree/", "tree/a.txt" };

std::vector<node> plus(std::vector<node> tree, const std::vector<node>& more)
{
    tree.insert(tree.end(), more.begin(), more.end());
    return tree;
}

const std::vector<node> OUTSIDE
    = { file("outside/f.txt", 20), file("outside/h.txt", 50), file("outside/d/g.txt", 30) };
const entries OUTSIDE_LEFT
    = { "outside/", "outside/d/", "outside/d/g.txt", "outside/f.txt", "outside/h.txt" };

const std::string LONG_NAME(255, 'n');

const scenario RUNS[] = {
    { "files_and_an_empty_subdirectory", SMALL, { "C:tree" }, "y", scanned(2, 2, 300) + deleted("C:tree"),
        STATUS_DELETED, {} },
    { "absolute_path_with_backslashes", NESTED, { "{T}\\tree" }, "y",
        scanned(3, 4, 23) + deleted("{T}\\tree"), STATUS_DELETED, {} },
    { "forward_slashes_and_a_separator_at_the_end", NESTED, { "{U}/tree/" }, "y",
        scanned(3, 4, 23) + deleted("{U}/tree/"), STATUS_DELETED, {} },
    { "lower_case_drive", SMALL, { "c:tree" }, "Y", scanned(2, 2, 300) + deleted("c:tree"), STATUS_DELETED,
        {} },
    { "answer_no", SMALL, { "C:tree" }, "n", scanned(2, 2, 300) + answered_no("C:tree"), STATUS_NOT_DELETED,
        SMALL_LEFT },
    { "other_keys_are_ignored", SMALL, { "C:tree" }, "x7 \tqY", scanned(2, 2, 300) + deleted("C:tree"),
        STATUS_DELETED, {} },
    { "end_of_input_is_no", SMALL, { "C:tree" }, "", scanned(2, 2, 300) + answered_no("C:tree"),
        STATUS_NOT_DELETED, SMALL_LEFT },
    { "an_empty_directory", { directory("tree") }, { "C:tree" }, "y", scanned(0, 1, 0) + deleted("C:tree"),
        STATUS_DELETED, {} },
    { "a_sparse_file_of_five_gigabytes", { file("tree/big", 5368709120u) }, { "C:tree" }, "y",
        scanned(1, 1, 5368709120u) + deleted("C:tree"), STATUS_DELETED, {} },

    // The read-only question takes a line: its first character answers.
    { "read_only_file_answered_yes", { file("tree/ro.txt", 10).with_mode(0444) }, { "C:tree" }, "yy\n",
        scanned(1, 1, 10) + answered_yes("C:tree") + read_only("C:tree/ro.txt") + successful("C:tree"),
        STATUS_DELETED, {}, read_only_found(1) },
    { "read_only_file_answered_no", { file("tree/ro.txt", 10).with_mode(0444) }, { "C:tree" }, "yn\n",
        scanned(1, 1, 10) + answered_yes("C:tree") + read_only("C:tree/ro.txt") + not_complete("C:tree"),
        STATUS_NOT_DELETED, { "tree/", "tree/ro.txt (read-only)" }, read_only_found(1) },
    { "read_only_file_at_end_of_input", { file("tree/ro.txt", 10).with_mode(0400) }, { "C:tree" }, "y",
        scanned(1, 1, 10) + answered_yes("C:tree") + read_only("C:tree/ro.txt") + not_complete("C:tree"),
        STATUS_NOT_DELETED, { "tree/", "tree/ro.txt (read-only)" }, read_only_found(1) },
    { "read_only_line_with_carriage_return", { file("tree/ro.txt", 10).with_mode(0444) }, { "C:tree" },
        "yY\r\n",
        scanned(1, 1, 10) + answered_yes("C:tree") + read_only("C:tree/ro.txt") + successful("C:tree"),
        STATUS_DELETED, {}, read_only_found(1) },
    // Answering yes changes no mode: a hard link's other name, outside the
    // tree, stays read-only.
    { "read_only_hard_link_to_a_file_outside",
        { file("outside/SECRET.TXT", 6).with_mode(0444), hard_link("tree/h", "outside/SECRET.TXT") },
        { "C:tree" }, "yy\n",
        scanned(1, 1, 6) + answered_yes("C:tree") + read_only("C:tree/h") + successful("C:tree"),
        STATUS_DELETED, { "outside/", "outside/SECRET.TXT (read-only)" }, read_only_found(1) },

    // Links are entries of their own: counted with their own size, deleted
    // themselves; what they point to stays.
    { "links_to_files_and_directories_outside",
        plus(OUTSIDE,
            { link("tree/flink", "../outside/f.txt"), link("tree/dlink", "../outside/d"),
                link("tree/root", "/"), hard_link("tree/hard", "outside/h.txt"), file("tree/real.txt", 3) }),
        { "C:tree" }, "y", scanned(5, 1, 16 + 12 + 1 + 50 + 3) + deleted("C:tree"), STATUS_DELETED,
        OUTSIDE_LEFT },
    { "fifos_and_sockets", { fifo("tree/pipe"), socket("tree/sock"), fifo("tree/sub/pipe") }, { "C:tree" },
        "y", scanned(3, 2, 0) + deleted("C:tree"), STATUS_DELETED, {} },
    { "names_with_spaces_non_ascii_bytes_and_backslashes",
        { file("my tree/a file.txt", 1), file("my tree/\xc3\xbcn\xc3\xaf/\xff\xfe", 3),
            file("my tree/back\\slash", 4), file("my tree/d\\e/f.txt", 5), file("my tree/" + LONG_NAME, 2) },
        { "C:my tree" }, "y", scanned(5, 3, 15) + deleted("C:my tree"), STATUS_DELETED, {} },

    // Refusals: the banner, one message and the host's reason, and nothing
    // changes.
    { "another_drive", ONE_FILE, { "D:\\tree" }, "y", drive_unreadable('D'), STATUS_NOT_DELETED,
        ONE_FILE_LEFT, no_such_drive('D') },
    { "floppy_drive", ONE_FILE, { "a:" }, "y", drive_unreadable('a'), STATUS_NOT_DELETED, ONE_FILE_LEFT,
        no_such_drive('A') },
    // Without a drive letter and a colon, the argument is a host path.
    { "no_drive_letter", ONE_FILE, { "tree" }, "y", scanned(1, 1, 1) + deleted("tree"), STATUS_DELETED, {} },
    { "leading_backslash", ONE_FILE, { "\\tree" }, "y", not_a_directory("\\tree"), STATUS_NOT_DELETED,
        ONE_FILE_LEFT, reason("cannot access '\\tree': No such file or directory") },
    // "C:" is the working directory, where the run starts.
    { "the_drive_alone", ONE_FILE, { "C:" }, "y", not_a_directory("C:"), STATUS_NOT_DELETED, ONE_FILE_LEFT,
        reason("refusing to remove 'C:': it is the working directory") },
    { "the_root_as_c_backslash", ONE_FILE, { "C:\\" }, "y", only_a_or_b(), STATUS_NOT_DELETED, ONE_FILE_LEFT,
        dangerous("'C:\\'") },
    { "the_root_as_c_slash", ONE_FILE, { "C:/" }, "y", only_a_or_b(), STATUS_NOT_DELETED, ONE_FILE_LEFT,
        dangerous("'C:/'") },
    { "the_root_through_dots", ONE_FILE, { "C:\\..\\." }, "y", only_a_or_b(), STATUS_NOT_DELETED,
        ONE_FILE_LEFT, dangerous("'C:\\..\\.'") },
    { "the_root_through_the_tree", ONE_FILE, { "{U}/tree/../../../../../../../../../../.." }, "y",
        only_a_or_b(), STATUS_NOT_DELETED, ONE_FILE_LEFT,
        dangerous("'{U}/tree/../../../../../../../../../../..'") },
    // Three characters are a one-letter folder like any other.
    { "three_characters", ONE_FILE, { "C:x" }, "y", not_a_directory("C:x"), STATUS_NOT_DELETED, ONE_FILE_LEFT,
        reason("cannot access 'C:x': No such file or directory") },
    { "no_such_directory", ONE_FILE, { "C:nosuch" }, "y", not_a_directory("C:nosuch"), STATUS_NOT_DELETED,
        ONE_FILE_LEFT, reason("cannot access 'C:nosuch': No such file or directory") },
    { "a_file", ONE_FILE, { "C:tree\\a.txt" }, "y", not_a_directory("C:tree\\a.txt"), STATUS_NOT_DELETED,
        ONE_FILE_LEFT, reason("cannot access 'C:tree\\a.txt': Not a directory") },
    { "a_link_to_a_directory", plus(ONE_FILE, { link("link", "tree") }), { "C:link" }, "y",
        not_a_directory("C:link"), STATUS_NOT_DELETED, { "link -> tree", "tree/", "tree/a.txt" },
        reason("cannot access 'C:link': it is a symbolic link, which is never followed") },
    { "a_link_with_a_separator_after_it", plus(ONE_FILE, { link("link", "tree") }), { "C:link\\" }, "y",
        not_a_directory("C:link\\"), STATUS_NOT_DELETED, { "link -> tree", "tree/", "tree/a.txt" },
        reason("cannot access 'C:link\\': it is a symbolic link, which is never followed") },

    // DOS does not remove a current directory, and neither does prunall: a
    // target that is the working directory, or holds it, is refused before
    // anything is counted.
    { "the_working_directory", ONE_FILE, { "C:..\\tree" }, "y", not_a_directory("C:..\\tree"),
        STATUS_NOT_DELETED, ONE_FILE_LEFT,
        reason("refusing to remove 'C:..\\tree': it is the working directory"), { "tree" } },
    { "the_working_directory_inside_the_tree", { file("tree/sub/a.txt", 1) }, { "{T}\\tree" }, "y",
        not_a_directory("{T}\\tree"), STATUS_NOT_DELETED, { "tree/", "tree/sub/", "tree/sub/a.txt" },
        reason("refusing to remove '{T}\\tree': it holds the working directory"), { "tree/sub" } },
    // No directory can be removed by a name whose last component is ".".
    { "a_dot_at_the_end", ONE_FILE, { "C:tree\\." }, "y", not_a_directory("C:tree\\."), STATUS_NOT_DELETED,
        ONE_FILE_LEFT, reason("refusing to remove '.' or '..' directory: skipping 'C:tree\\.'") },
};

void PrintTo(const scenario& s, std::ostream* out)
{
    *out << s.name;
}

class run : public testing::TestWithParam<scenario> { };

void expect_run(const scenario& s)
{
    scratch where;
    build(where, s.tree);
    std::vector<std::string> args;
    for (const std::string& arg : s.args)
        args.push_back(place(arg, where));
    result r = run_prunall(where, args, s.input, s.options);
    EXPECT_EQ(r.out, on_linux(banner() + place(s.transcript, where)));
    EXPECT_EQ(r.err, place(s.err, where));
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(listing(where.path()), s.left);
}

TEST_P(run, transcript_status_and_disk)
{
    expect_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    linux, run, testing::ValuesIn(RUNS), [](const auto& info) { return info.param.name; });

// Failures of permission. As root, the program runs as an unprivileged user,
// for whom the modes apply.
const scenario UNPRIVILEGED_RUNS[] = {
    { "target_in_a_directory_closed_to_writing",
        { directory("p").with_mode(0555), directory("p/tree").owned_by_nobody(),
            file("p/tree/a.txt", 1).owned_by_nobody() },
        { "C:p\\tree" }, "y",
        scanned(1, 1, 1) + answered_yes("C:p\\tree") + directory_not_deleted("C:p\\tree")
            + not_complete("C:p\\tree"),
        STATUS_NOT_DELETED, { "p/", "p/tree/" }, reason("cannot remove 'C:p\\tree': Permission denied") },
    { "file_in_a_directory_closed_to_writing",
        { directory("tree").owned_by_nobody(), file("tree/keep/f.txt", 2) }, { "C:tree" }, "y",
        scanned(1, 2, 2) + answered_yes("C:tree") + file_not_deleted("C:tree/keep/f.txt")
            + not_complete("C:tree"),
        STATUS_NOT_DELETED, { "tree/", "tree/keep/", "tree/keep/f.txt" },
        reason("cannot remove 'C:tree/keep/f.txt': Permission denied") },
    // Unlinking needs write permission on the directory, none on the file:
    // a file of another owner goes after its question, as DOS would delete
    // it once its attribute is cleared. (The tree itself stays: its parent
    // is closed to the user.)
    { "read_only_file_of_another_owner",
        { directory("tree").owned_by_nobody(), file("tree/ro.txt", 3).with_mode(0444) }, { "C:tree" }, "yy\n",
        scanned(1, 1, 3) + answered_yes("C:tree") + read_only("C:tree/ro.txt")
            + directory_not_deleted("C:tree") + not_complete("C:tree"),
        STATUS_NOT_DELETED, { "tree/" },
        read_only_found(1) + reason("cannot remove 'C:tree': Permission denied") },
    // The question is answered yes, the unlink fails: the file, and its other
    // name outside the tree, keep their mode.
    { "read_only_hard_link_in_a_directory_closed_to_writing",
        { directory("tree").owned_by_nobody(), directory("tree/locked").owned_by_nobody().with_mode(0555),
            file("outside/SECRET.TXT", 6).owned_by_nobody().with_mode(0444),
            hard_link("tree/locked/h", "outside/SECRET.TXT") },
        { "C:tree" }, "yy\n",
        scanned(1, 2, 6) + answered_yes("C:tree") + read_only("C:tree/locked/h")
            + file_not_deleted("C:tree/locked/h") + not_complete("C:tree"),
        STATUS_NOT_DELETED,
        { "outside/", "outside/SECRET.TXT (read-only)", "tree/", "tree/locked/",
            "tree/locked/h (read-only)" },
        read_only_found(1) + reason("cannot remove 'C:tree/locked/h': Permission denied") },
    { "directory_that_cannot_be_listed",
        { directory("tree").owned_by_nobody(), directory("tree/locked").owned_by_nobody().with_mode(0),
            file("tree/locked/x.txt", 4).owned_by_nobody() },
        { "C:tree" }, "y",
        scanned(0, 2, 0) + answered_yes("C:tree") + directory_not_deleted("C:tree/locked")
            + not_complete("C:tree"),
        STATUS_NOT_DELETED, { "tree/", "tree/locked/", "tree/locked/x.txt" },
        reason("cannot read directory 'C:tree/locked': Permission denied") + unread_found(1)
            + reason("cannot remove 'C:tree/locked': Directory not empty") },
    { "target_that_cannot_be_entered", { directory("tree").with_mode(0700), file("tree/a.txt", 1) },
        { "C:tree" }, "y", not_a_directory("C:tree"), STATUS_NOT_DELETED, { "tree/", "tree/a.txt" },
        reason("cannot access 'C:tree': Permission denied") },
};

class unprivileged_run : public testing::TestWithParam<scenario> { };

TEST_P(unprivileged_run, transcript_status_and_disk)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root to give the tree to another user";
    scenario s = GetParam();
    s.options.nobody = true;
    expect_run(s);
}

INSTANTIATE_TEST_SUITE_P(linux, unprivileged_run, testing::ValuesIn(UNPRIVILEGED_RUNS),
    [](const auto& info) { return info.param.name; });

TEST(help, no_argument_shows_the_help_screen)
{
    scratch where;
    result r = run_prunall(where, {}, "y");
    EXPECT_EQ(r.out, on_linux(help_screen()));
    EXPECT_EQ(r.status, STATUS_USAGE);
}

// A chain deep/d/.../d of levels directories with one file at its bottom,
// deleted whole under a limit on open descriptors (0: as inherited).
void expect_chain_deleted(unsigned levels, int descriptor_limit)
{
    scratch where;
    remove_deep_tree remove { where.path() + "/deep" };
    build_chain(where, "deep", levels, [levels](int directory, unsigned depth) {
        if (depth == levels)
            file_at(directory, "f", 1);
    });
    run_options options;
    options.descriptor_limit = descriptor_limit;
    result r = run_prunall(where, { "C:deep" }, "y", options);
    EXPECT_EQ(r.out, on_linux(banner() + scanned(1, levels + 1, 1) + deleted("C:deep")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

std::string limit_name(const testing::TestParamInfo<int>& info)
{
    return info.param == 0 ? std::string("inherited_descriptor_limit")
                           : "limit_of_" + std::to_string(info.param);
}

class deep_tree : public testing::TestWithParam<int> { };

// Deeper than the usual limit of 1,024 open files, and, with a limit of 64
// descriptors, far deeper than the program may keep open.
TEST_P(deep_tree, is_scanned_and_deleted_completely)
{
    expect_chain_deleted(1100, GetParam());
}

INSTANTIATE_TEST_SUITE_P(linux, deep_tree, testing::Values(0, 64), limit_name);

class deeper_than_path_max : public testing::TestWithParam<int> { };

// Paths of over 6,000 characters, half again the kernel's PATH_MAX: the
// search path holds them, and every step is taken from an open directory.
TEST_P(deeper_than_path_max, is_scanned_and_deleted_completely)
{
    expect_chain_deleted(3000, GetParam());
}

INSTANTIATE_TEST_SUITE_P(linux, deeper_than_path_max, testing::Values(0, 64), limit_name);

// A file system mounted inside the tree belongs to another tree: it is
// counted as a directory but not entered, and its removal fails.
TEST(mount_point, is_counted_but_not_entered)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root to mount";
    scratch where;
    build(where, { directory("tree/mnt") });
    mounted m("prunall-test", where.path() + "/tree/mnt", "tmpfs", 0);
    if (!m.done())
        GTEST_SKIP() << "cannot mount here";
    build(where, { file("tree/mnt/keep.txt", 7) });
    result r = run_prunall(where, { "C:tree" }, "y");
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(0, 2, 0) + answered_yes("C:tree") + directory_not_deleted("C:tree/mnt")
            + not_complete("C:tree")));
    EXPECT_EQ(r.err,
        reason(
            "cannot read directory 'C:tree/mnt': another file system is mounted there, and it is not entered")
            + unread_found(1) + reason("cannot remove 'C:tree/mnt': Device or resource busy"));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(listing(where.path()), (entries { "tree/", "tree/mnt/", "tree/mnt/keep.txt" }));
}

// A device node is an entry like a file: counted with size 0, deleted,
// never opened.
TEST(device_node, is_counted_and_deleted)
{
    scratch where;
    build(where, { directory("tree") });
    if (mknod((where.path() + "/tree/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    result r = run_prunall(where, { "C:tree" }, "y");
    EXPECT_EQ(r.out, on_linux(banner() + scanned(1, 1, 0) + deleted("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

// More files than a 16-bit count holds.
TEST(many_files, are_counted_without_wrapping)
{
    constexpr unsigned FILES = 65537;
    scratch where;
    std::string tree = where.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (unsigned i = 0; i < FILES; ++i) {
        int f = openat(fd, std::to_string(i).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(f, 0);
        close(f);
    }
    close(fd);
    result r = run_prunall(where, { "C:tree" }, "y");
    EXPECT_EQ(r.out, on_linux(banner() + scanned(FILES, 1, 0) + deleted("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

} // namespace
} // namespace host_test
