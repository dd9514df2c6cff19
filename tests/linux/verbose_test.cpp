// -v and --verbose: each file and directory that the deletion removes is told
// on standard output as it goes, as GNU `rm -v` tells it, between the
// dialogue's messages and in the order of the walk, the target itself last;
// names quoted as the reasons quote them. A stop tells only what went before
// it. Whole runs: the transcript, the status and what is left.
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

// "removed 'a/f'" for a file, "removed directory 'a'" for a directory.
std::string removed(const std::string& quoted)
{
    return "removed " + quoted + "\n";
}
std::string removed_directory(const std::string& quoted)
{
    return "removed directory " + quoted + "\n";
}

// The lines a one-thread walk tells for the tree below dir (a path below the
// scratch folder, spelled in messages as shown), in the host's order, up to
// the entry named stop, which is not removed: what is below a directory
// before the directory. stopped says whether stop was met.
std::string walk_lines(const std::string& root, const std::string& dir, const std::string& shown,
    const std::string& stop, bool* stopped)
{
    std::string lines;
    for (const std::string& name : host_order(root + "/" + dir)) {
        if (*stopped)
            return lines;
        if (dir + "/" + name == stop) {
            *stopped = true;
            return lines;
        }
        struct stat st;
        std::string path = root + "/" + dir + "/" + name;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            lines += walk_lines(root, dir + "/" + name, shown + "/" + name, stop, stopped);
            if (!*stopped)
                lines += removed_directory("'" + shown + "/" + name + "'");
        } else {
            lines += removed("'" + shown + "/" + name + "'");
        }
    }
    return lines;
}

struct verbose_case {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const verbose_case& c, std::ostream* out)
{
    *out << c.name;
}

const verbose_case SPELLINGS[] = {
    { "v", { "-v" } },
    { "verbose", { "--verbose" } },
    { "verb", { "--verb" } },
    { "clustered_with_I", { "-Iv" } },
};

class verbose : public testing::TestWithParam<verbose_case> { };

// Every entry of a tree of some width and depth, in the walk's order.
TEST_P(verbose, tells_each_removal_in_the_walks_order)
{
    scratch where;
    std::vector<node> tree;
    for (int d = 0; d < 3; ++d) {
        tree.push_back(file("old/f" + std::to_string(d), 1));
        for (int s = 0; s < 3; ++s)
            tree.push_back(file("old/d" + std::to_string(d) + "/s" + std::to_string(s) + "/g", 2));
    }
    tree.push_back(directory("old/empty"));
    build(where, tree);
    bool stopped = false;
    std::string lines = walk_lines(where.path(), "old", "old", "", &stopped) + removed_directory("'old'");
    std::vector<std::string> args = GetParam().options;
    args.push_back("old");
    result r = run_prunall(where, args, "y");
    EXPECT_EQ(
        r.out, on_linux(banner() + scanned(12, 14, 21) + answered_yes("old") + lines + successful("old")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

INSTANTIATE_TEST_SUITE_P(
    linux, verbose, testing::ValuesIn(SPELLINGS), [](const auto& info) { return info.param.name; });

// Names are quoted as the shell would read them back, as rm -v quotes them.
TEST(verbose, quotes_names_as_the_shell_reads_them)
{
    scratch where;
    build(where, { file("q/it's", 1), file("q/a b", 1), file("q/x\ny", 1), file("q/$x", 1) });
    std::string lines;
    for (const std::string& name : host_order(where.path() + "/q")) {
        std::string quoted = name == "it's" ? "\"q/it's\""
            : name == "x\ny"                ? "'q/x'$'\\n''y'"
                                            : "'q/" + name + "'";
        lines += removed(quoted);
    }
    result r = run_prunall(where, { "-v", "q" }, "y");
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(4, 1, 4) + answered_yes("q") + lines + removed_directory("'q'")
            + successful("q")));
    EXPECT_EQ(r.status, STATUS_DELETED);
}

// On a terminal a long name of many-byte characters is shown as it is: the
// line goes out in pieces, and no piece ends inside a character, which the
// terminal's escaping would show as bytes.
TEST(verbose, shows_a_long_name_of_many_byte_characters_whole_on_a_terminal)
{
    scratch where;
    std::string name;
    for (int i = 0; i < 127; ++i)
        name += "\xc3\xa9"; // é: 254 bytes
    build(where, { file("q/" + name, 1) });
    terminal_run run(where, { "-v", "q" });
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_NE(run.screen().find(on_terminal(removed("'q/" + name + "'"))), std::string::npos) << run.screen();
}

// A no at a read-only question stops the walk: what went before it is told,
// nothing after it, and the target stays.
TEST(verbose, tells_only_what_went_before_a_stop)
{
    scratch where;
    std::vector<node> tree;
    for (int i = 0; i < 6; ++i)
        tree.push_back(file("old/d/f" + std::to_string(i), 1));
    tree.push_back(file("old/e/g", 1));
    build(where, tree);
    // The read-only file is the fourth that the walk meets in old/d.
    std::string read_only_name = host_order(where.path() + "/old/d")[3];
    chmod((where.path() + "/old/d/" + read_only_name).c_str(), 0444);
    std::string stop = "old/d/" + read_only_name;
    bool stopped = false;
    std::string lines = walk_lines(where.path(), "old", "old", stop, &stopped);
    ASSERT_TRUE(stopped);
    result r = run_prunall(where, { "-v", "old" }, "yn\n");
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(7, 3, 7) + answered_yes("old") + lines + read_only(stop)
            + not_complete("old")));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
}

// Eight threads tell the same removals as one: no entry the threads remove
// goes untold, none is told twice. The transcripts are compared line by line
// once sorted, as the manual promises the set of lines; the status and the
// disk afterwards are those of one thread.
TEST(verbose, tells_the_same_lines_with_eight_threads_as_with_one)
{
    std::vector<node> tree;
    for (int d = 0; d < 12; ++d)
        for (int f = 0; f < 25; ++f)
            tree.push_back(file(
                "old/d" + std::to_string(d) + "/s" + std::to_string(f % 3) + "/f" + std::to_string(f), 1));
    tree.push_back(file("old/d4/s1/ro", 1).with_mode(0444));
    std::vector<std::string> sorted_lines[2];
    int runs = 0;
    for (const char* threads : { "PRUNALL_THREADS=1", "PRUNALL_THREADS=8" }) {
        scratch where;
        build(where, tree);
        run_options options;
        options.environment = { threads };
        result r = run_prunall(where, { "-v", "old" }, "yy\n", options);
        EXPECT_EQ(r.status, STATUS_DELETED) << threads;
        EXPECT_EQ(listing(where.path()), entries {}) << threads;
        std::vector<std::string>& lines = sorted_lines[runs++];
        size_t start = 0;
        for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(r.out.substr(start, end - start));
        std::sort(lines.begin(), lines.end());
    }
    // 301 files and 49 directories, old itself among them.
    EXPECT_EQ(std::count_if(sorted_lines[0].begin(), sorted_lines[0].end(),
                  [](const std::string& line) { return line.rfind("removed ", 0) == 0; }),
        350);
    EXPECT_EQ(sorted_lines[1], sorted_lines[0]);
}

// Each tree of the command line tells its own removals in its dialogue.
TEST(verbose, tells_each_trees_removals_in_its_dialogue)
{
    scratch where;
    build(where, { file("a/f", 1), file("b/g", 2) });
    result r = run_prunall(where, { "a", "--verbose", "b" }, "yy");
    EXPECT_EQ(r.out,
        on_linux(banner() + scanned(1, 1, 1) + answered_yes("a") + removed("'a/f'") + removed_directory("'a'")
            + successful("a") + scanned(1, 1, 2) + answered_yes("b") + removed("'b/g'")
            + removed_directory("'b'") + successful("b")));
    EXPECT_EQ(r.status, STATUS_DELETED);
}

} // namespace
} // namespace host_test
