// The Linux program as a Unix user meets it: host paths as arguments, the
// shell's exit statuses, the host's reason for each failure on standard
// error, answers from a pipe, and refusals of the root and of a target that
// holds the working directory before anything is counted. Whole runs on real
// trees: the transcript, standard error, the status and the disk afterwards.
#include <gtest/gtest.h>
#include <ostream>
#include <stdlib.h>
#include <string>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

// {P} is the scratch folder as a host path, {T} as C:\... with backslashes.
std::string place(std::string text, const scratch& where)
{
    for (auto [key, value] : { std::pair<std::string, std::string> { "{P}", where.path() },
             std::pair<std::string, std::string> { "{T}", where.dos() } })
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

struct unix_case {
    const char* name;
    std::vector<node> tree;
    std::vector<std::string> args;
    std::string input;
    std::string out; // after the banner
    std::string err;
    int status;
    entries left;
    std::string cwd = {};
};

void PrintTo(const unix_case& c, std::ostream* out)
{
    *out << c.name;
}

void expect_unix_run(const unix_case& c)
{
    scratch where;
    build(where, c.tree);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(place(arg, where));
    run_options options;
    options.cwd = c.cwd;
    result r = run_prunall(where, args, c.input, options);
    EXPECT_EQ(r.out, on_linux(banner() + place(c.out, where)));
    EXPECT_EQ(r.err, place(c.err, where));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(listing(where.path()), c.left);
}

std::vector<node> plus_link(std::vector<node> tree)
{
    tree.push_back(link("link", "tree"));
    return tree;
}

const std::vector<node> OLD_BUILD = { file("old-build/a.o", 3), file("old-build/obj/b.o", 4) };
const std::string OLD_BUILD_SCANNED = scanned(2, 2, 7);

// A chain of directories whose names take 250 characters each: their path
// is long, but shorter than one look-up may be.
const std::string LONG_NAME(250, 'l');
std::string long_path(unsigned levels)
{
    std::string path = "long";
    for (unsigned i = 0; i < levels; ++i)
        path += "/" + LONG_NAME;
    return path;
}

// The directories of the chain above its last one, as listing() gives them.
entries long_path_above(unsigned levels)
{
    entries left;
    for (unsigned i = 0; i < levels; ++i)
        left.push_back(long_path(i) + "/");
    return left;
}

// The arguments that name a directory: a path of the host, absolute or
// relative, or a path on drive C:. A one-letter folder is a folder.
const unix_case HOST_PATHS[] = {
    { "absolute", OLD_BUILD, { "{P}/old-build" }, "y", OLD_BUILD_SCANNED + deleted("{P}/old-build"), "",
        STATUS_DELETED, {} },
    { "relative", OLD_BUILD, { "old-build" }, "y", OLD_BUILD_SCANNED + deleted("old-build"), "",
        STATUS_DELETED, {} },
    { "relative_with_a_dot", OLD_BUILD, { "./old-build" }, "y", OLD_BUILD_SCANNED + deleted("./old-build"),
        "", STATUS_DELETED, {} },
    { "with_a_separator_at_the_end", OLD_BUILD, { "old-build/" }, "y",
        OLD_BUILD_SCANNED + deleted("old-build/"), "", STATUS_DELETED, {} },
    { "from_a_sibling", { file("old-build/a.o", 3), file("old-build/obj/b.o", 4), directory("src") },
        { "../old-build" }, "y", OLD_BUILD_SCANNED + deleted("../old-build"), "", STATUS_DELETED, { "src/" },
        "src" },
    { "on_drive_c", OLD_BUILD, { "C:old-build" }, "y", OLD_BUILD_SCANNED + deleted("C:old-build"), "",
        STATUS_DELETED, {} },
    { "one_letter", { file("e/f", 1) }, { "e" }, "y", scanned(1, 1, 1) + deleted("e"), "", STATUS_DELETED,
        {} },
    { "one_letter_on_drive_c", { file("e/f", 1) }, { "C:e" }, "y", scanned(1, 1, 1) + deleted("C:e"), "",
        STATUS_DELETED, {} },
    { "one_letter_absolute", { file("e/f", 1) }, { "{P}/e" }, "y", scanned(1, 1, 1) + deleted("{P}/e"), "",
        STATUS_DELETED, {} },
    { "two_letters_on_drive_c", { file("ab/f", 1) }, { "C:ab" }, "y", scanned(1, 1, 1) + deleted("C:ab"), "",
        STATUS_DELETED, {} },
    { "three_letters", { file("abc/f", 1) }, { "abc" }, "y", scanned(1, 1, 1) + deleted("abc"), "",
        STATUS_DELETED, {} },
    // Only a letter and a colon name a drive; a backslash is a character of
    // a host path's names.
    { "a_colon_after_a_digit", { file("1:x/f", 1) }, { "1:x" }, "y", scanned(1, 1, 1) + deleted("1:x"), "",
        STATUS_DELETED, {} },
    { "a_backslash_in_a_name", { file("back\\slash/f", 1), file("back/slash/g", 2) }, { "back\\slash" }, "y",
        scanned(1, 1, 1) + deleted("back\\slash"), "", STATUS_DELETED,
        { "back/", "back/slash/", "back/slash/g" } },
    { "a_dash_first", { file("-x/f", 1) }, { "./-x" }, "y", scanned(1, 1, 1) + deleted("./-x"), "",
        STATUS_DELETED, {} },
    // The paths the program builds take "/", whatever the argument's form.
    { "paths_built_below_a_host_path", { file("old/sub/ro.txt", 10).with_mode(0444) }, { "old" }, "yy\n",
        scanned(1, 2, 10) + answered_yes("old") + read_only("old/sub/ro.txt") + successful("old"),
        read_only_found(1), STATUS_DELETED, {} },
    { "paths_built_below_drive_c", { file("old/sub/ro.txt", 10).with_mode(0444) }, { "C:old" }, "yy\n",
        scanned(1, 2, 10) + answered_yes("C:old") + read_only("C:old/sub/ro.txt") + successful("C:old"),
        read_only_found(1), STATUS_DELETED, {} },
    { "paths_built_below_backslashes", { file("old/ro.txt", 10).with_mode(0444) }, { "{T}\\old" }, "yy\n",
        scanned(1, 1, 10) + answered_yes("{T}\\old") + read_only("{T}\\old/ro.txt") + successful("{T}\\old"),
        read_only_found(1), STATUS_DELETED, {} },
    // An argument of nearly 4,000 characters, shown as typed.
    { "a_long_argument", { file(long_path(15) + "/f", 5) }, { long_path(15) }, "y",
        scanned(1, 1, 5) + deleted(long_path(15)), "", STATUS_DELETED, long_path_above(15) },
};

class host_path : public testing::TestWithParam<unix_case> { };

TEST_P(host_path, names_the_target)
{
    expect_unix_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    linux, host_path, testing::ValuesIn(HOST_PATHS), [](const auto& info) { return info.param.name; });

// An argument in a drive form whose first name is also an entry of the
// working directory: "C:c" may be "./C:c" as well as "./c". Nothing is
// looked at beyond that name, nothing is touched, and the complaint says how
// to write each meaning.
struct drive_form_case {
    const char* name;
    std::vector<node> tree;
    std::string arg;
    std::string out; // the whole transcript
    std::string err;
    int status;
    entries left;
};

void PrintTo(const drive_form_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::string HINT = "Try 'prunall --help' for more information.\n";

// The complaint for an argument (quoted) whose first name is an entry here,
// and the absolute path that drive C: makes of it.
std::string ambiguous(const std::string& arg, const std::string& entry, const std::string& absolute)
{
    return reason("ambiguous argument " + arg + ": it may name a path through the entry " + entry
               + " of the working directory, or " + absolute + " on drive C:")
        + reason("write './" + arg.substr(1) + " for the first, or " + absolute + " for the second") + HINT;
}

const std::vector<node> BOTH = { file("C:c/f", 1), file("c/g", 2) };
const entries BOTH_LEFT = { "C:c/", "C:c/f", "c/", "c/g" };

const drive_form_case DRIVE_FORMS[] = {
    { "a_folder_named_as_typed", BOTH, "C:c", "", ambiguous("'C:c'", "'C:c'", "'{P}/c'"), STATUS_USAGE,
        BOTH_LEFT },
    { "a_file_named_as_typed", { file("C:c", 1), file("c/g", 2) }, "C:c", "",
        ambiguous("'C:c'", "'C:c'", "'{P}/c'"), STATUS_USAGE, { "C:c", "c/", "c/g" } },
    { "a_link_to_the_other_folder", { link("C:c", "c"), file("c/g", 2) }, "C:c", "",
        ambiguous("'C:c'", "'C:c'", "'{P}/c'"), STATUS_USAGE, { "C:c -> c", "c/", "c/g" } },
    { "a_link_to_nothing", { link("C:c", "nowhere"), file("c/g", 2) }, "C:c", "",
        ambiguous("'C:c'", "'C:c'", "'{P}/c'"), STATUS_USAGE, { "C:c -> nowhere", "c/", "c/g" } },
    { "a_folder_on_the_way", { file("C:c/f", 1), file("c/sub/g", 2) }, "C:c/sub", "",
        ambiguous("'C:c/sub'", "'C:c'", "'{P}/c/sub'"), STATUS_USAGE,
        { "C:c/", "C:c/f", "c/", "c/sub/", "c/sub/g" } },
    { "a_name_with_a_backslash", { file("C:\\tt/f", 1) }, "C:\\tt", "",
        ambiguous("'C:\\tt'", "'C:\\tt'", "'/tt'"), STATUS_USAGE, { "C:\\tt/", "C:\\tt/f" } },
    { "another_drive", { file("D:x/f", 1) }, "D:x", "",
        reason("ambiguous argument 'D:x': it may name a path through the entry 'D:x' of the working "
               "directory, or one on drive D:, which does not exist here")
            + reason("write './D:x' for the first") + HINT,
        STATUS_USAGE, { "D:x/", "D:x/f" } },
    // Each meaning written as the complaint says.
    { "the_entry_here", BOTH, "./C:c", banner() + scanned(1, 1, 1) + deleted("./C:c"), "", STATUS_DELETED,
        { "c/", "c/g" } },
    { "the_folder_on_drive_c", BOTH, "{P}/c", banner() + scanned(1, 1, 2) + deleted("{P}/c"), "",
        STATUS_DELETED, { "C:c/", "C:c/f" } },
    { "the_folder_from_the_root_of_drive_c", BOTH, "C:{P}/c",
        banner() + scanned(1, 1, 2) + deleted("C:{P}/c"), "", STATUS_DELETED, { "C:c/", "C:c/f" } },
    // Where no entry has the name, the drive form is the only meaning.
    { "no_entry_of_that_name", { file("c/g", 2) }, "C:c", banner() + scanned(1, 1, 2) + deleted("C:c"), "",
        STATUS_DELETED, {} },
};

class drive_form : public testing::TestWithParam<drive_form_case> { };

TEST_P(drive_form, is_refused_when_an_entry_here_has_its_name)
{
    const drive_form_case& c = GetParam();
    scratch where;
    build(where, c.tree);
    result r = run_prunall(where, { place(c.arg, where) }, "y");
    EXPECT_EQ(r.out, on_linux(place(c.out, where)));
    EXPECT_EQ(r.err, place(c.err, where));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(listing(where.path()), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    linux, drive_form, testing::ValuesIn(DRIVE_FORMS), [](const auto& info) { return info.param.name; });

const std::vector<node> TREE = { file("tree/a.txt", 1), directory("tree/sub") };
const entries TREE_LEFT = { "tree/", "tree/a.txt", "tree/sub/" };

// A path of over 4,096 characters, which the kernel takes in no look-up.
const std::string TOO_LONG = [] {
    std::string path;
    for (unsigned i = 0; i < 2100; ++i)
        path += "./";
    return path + "tree";
}();

// Longer than the program's own buffer for the paths it builds.
const std::string LONGER_THAN_THE_SEARCH_PATH(40000, 'x');

// Refusals before anything is counted: the banner, the DOS message, the
// reason on standard error, status 1, and the tree as it was.
const unix_case REFUSALS[] = {
    { "the_root", TREE, { "/" }, "y", only_a_or_b(), dangerous("'/'"), STATUS_NOT_DELETED, TREE_LEFT },
    { "the_root_twice", TREE, { "//" }, "y", only_a_or_b(), dangerous("'//'"), STATUS_NOT_DELETED,
        TREE_LEFT },
    { "the_root_from_below", TREE, { "/usr/.." }, "y", only_a_or_b(), dangerous("'/usr/..'"),
        STATUS_NOT_DELETED, TREE_LEFT },
    { "the_root_through_the_tree", TREE, { "{P}/tree/../../../../../../../../../../../.." }, "y",
        only_a_or_b(), dangerous("'{P}/tree/../../../../../../../../../../../..'"), STATUS_NOT_DELETED,
        TREE_LEFT },
    { "the_root_as_c_slash", TREE, { "C:/" }, "y", only_a_or_b(), dangerous("'C:/'"), STATUS_NOT_DELETED,
        TREE_LEFT },
    { "the_root_as_c_backslash", TREE, { "C:\\" }, "y", only_a_or_b(), dangerous("'C:\\'"),
        STATUS_NOT_DELETED, TREE_LEFT },
    { "the_root_through_dots_on_c", TREE, { "C:\\..\\." }, "y", only_a_or_b(), dangerous("'C:\\..\\.'"),
        STATUS_NOT_DELETED, TREE_LEFT },

    // The working directory, and every directory that holds it.
    { "the_working_directory_as_a_dot", TREE, { "." }, "y", not_a_directory("."), working_directory("'.'"),
        STATUS_NOT_DELETED, TREE_LEFT, "tree" },
    { "the_working_directory_as_c", TREE, { "C:" }, "y", not_a_directory("C:"), working_directory("'C:'"),
        STATUS_NOT_DELETED, TREE_LEFT, "tree" },
    { "the_working_directory_by_its_name", TREE, { "../tree" }, "y", not_a_directory("../tree"),
        working_directory("'../tree'"), STATUS_NOT_DELETED, TREE_LEFT, "tree" },
    { "the_working_directory_on_c", TREE, { "C:..\\tree" }, "y", not_a_directory("C:..\\tree"),
        working_directory("'C:..\\tree'"), STATUS_NOT_DELETED, TREE_LEFT, "tree" },
    { "the_working_directory_absolute", TREE, { "{P}/tree" }, "y", not_a_directory("{P}/tree"),
        working_directory("'{P}/tree'"), STATUS_NOT_DELETED, TREE_LEFT, "tree" },
    { "the_parent_of_the_working_directory", TREE, { ".." }, "y", not_a_directory(".."),
        holds_working_directory("'..'"), STATUS_NOT_DELETED, TREE_LEFT, "tree/sub" },
    { "a_tree_that_holds_the_working_directory", TREE, { "{P}/tree" }, "y", not_a_directory("{P}/tree"),
        holds_working_directory("'{P}/tree'"), STATUS_NOT_DELETED, TREE_LEFT, "tree/sub" },
    { "a_tree_on_c_that_holds_the_working_directory", TREE, { "{T}\\tree" }, "y",
        not_a_directory("{T}\\tree"), holds_working_directory("'{T}\\tree'"), STATUS_NOT_DELETED, TREE_LEFT,
        "tree/sub" },
    { "the_scratch_folder_above_the_working_directory", TREE, { "C:..\\.." }, "y",
        not_a_directory("C:..\\.."), holds_working_directory("'C:..\\..'"), STATUS_NOT_DELETED, TREE_LEFT,
        "tree/sub" },

    // A name that ends in "." or "..", which no directory can be removed by.
    { "a_dot_at_the_end", TREE, { "tree/." }, "y", not_a_directory("tree/."), dot_or_dot_dot("'tree/.'"),
        STATUS_NOT_DELETED, TREE_LEFT },
    { "a_dot_at_the_end_on_c", TREE, { "C:tree\\." }, "y", not_a_directory("C:tree\\."),
        dot_or_dot_dot("'C:tree\\.'"), STATUS_NOT_DELETED, TREE_LEFT },
    { "two_dots_at_the_end", TREE, { "tree/sub/.." }, "y", not_a_directory("tree/sub/.."),
        dot_or_dot_dot("'tree/sub/..'"), STATUS_NOT_DELETED, TREE_LEFT },

    // What cannot be entered, with the host's reason.
    { "no_such_directory", TREE, { "nosuch" }, "y", not_a_directory("nosuch"),
        cannot_access("'nosuch'", "No such file or directory"), STATUS_NOT_DELETED, TREE_LEFT },
    { "no_such_directory_on_c", TREE, { "C:nosuch" }, "y", not_a_directory("C:nosuch"),
        cannot_access("'C:nosuch'", "No such file or directory"), STATUS_NOT_DELETED, TREE_LEFT },
    { "an_empty_argument", TREE, { "" }, "y", not_a_directory(""),
        cannot_access("''", "No such file or directory"), STATUS_NOT_DELETED, TREE_LEFT },
    { "a_file", TREE, { "tree/a.txt" }, "y", not_a_directory("tree/a.txt"),
        cannot_access("'tree/a.txt'", "Not a directory"), STATUS_NOT_DELETED, TREE_LEFT },
    { "a_link", plus_link(TREE), { "link" }, "y", not_a_directory("link"),
        cannot_access("'link'", "it is a symbolic link, which is never followed"), STATUS_NOT_DELETED,
        { "link -> tree", "tree/", "tree/a.txt", "tree/sub/" } },
    { "a_link_with_a_separator_after_it", plus_link(TREE), { "link/" }, "y", not_a_directory("link/"),
        cannot_access("'link/'", "it is a symbolic link, which is never followed"), STATUS_NOT_DELETED,
        { "link -> tree", "tree/", "tree/a.txt", "tree/sub/" } },
    { "too_long_for_a_look_up", TREE, { TOO_LONG }, "y", not_a_directory(TOO_LONG),
        cannot_access("'" + TOO_LONG + "'", "File name too long"), STATUS_NOT_DELETED, TREE_LEFT },
    { "longer_than_the_search_path", TREE, { LONGER_THAN_THE_SEARCH_PATH }, "y",
        not_a_directory(LONGER_THAN_THE_SEARCH_PATH),
        cannot_access("'" + LONGER_THAN_THE_SEARCH_PATH + "'", "File name too long"), STATUS_NOT_DELETED,
        TREE_LEFT },
    { "another_drive", TREE, { "D:\\tree" }, "y", drive_unreadable('D'), no_such_drive('D'),
        STATUS_NOT_DELETED, TREE_LEFT },
    { "a_floppy", TREE, { "a:" }, "y", drive_unreadable('a'), no_such_drive('A'), STATUS_NOT_DELETED,
        TREE_LEFT },
};

class refusal : public testing::TestWithParam<unix_case> { };

TEST_P(refusal, comes_before_the_scan_with_its_reason)
{
    expect_unix_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    linux, refusal, testing::ValuesIn(REFUSALS), [](const auto& info) { return info.param.name; });

// The answers from a pipe or a file: the line end after the first answer
// belongs to it, so that `yes | prunall` and a file of "y" lines answer every
// question. One key still answers the first question.
const std::vector<node> ONE_READ_ONLY = { file("old/ro.txt", 10).with_mode(0444) };
const entries ONE_READ_ONLY_LEFT = { "old/", "old/ro.txt (read-only)" };
const std::string ONE_READ_ONLY_ASKED = scanned(1, 1, 10) + answered_yes("old") + read_only("old/ro.txt");

const unix_case ANSWERS[] = {
    { "yes_and_a_line_end_each", ONE_READ_ONLY, { "old" }, "y\ny\n", ONE_READ_ONLY_ASKED + successful("old"),
        read_only_found(1), STATUS_DELETED, {} },
    { "yes_and_a_line_end_each_on_drive_c", ONE_READ_ONLY, { "C:old" }, "y\ny\n",
        scanned(1, 1, 10) + answered_yes("C:old") + read_only("C:old/ro.txt") + successful("C:old"),
        read_only_found(1), STATUS_DELETED, {} },
    { "capitals", ONE_READ_ONLY, { "old" }, "Y\nY\n", ONE_READ_ONLY_ASKED + successful("old"),
        read_only_found(1), STATUS_DELETED, {} },
    { "carriage_returns_and_line_feeds", ONE_READ_ONLY, { "old" }, "y\r\ny\r\n",
        ONE_READ_ONLY_ASKED + successful("old"), read_only_found(1), STATUS_DELETED, {} },
    { "carriage_returns_alone", ONE_READ_ONLY, { "old" }, "y\ry\r", ONE_READ_ONLY_ASKED + successful("old"),
        read_only_found(1), STATUS_DELETED, {} },
    { "keys_without_line_ends", ONE_READ_ONLY, { "old" }, "yy\n", ONE_READ_ONLY_ASKED + successful("old"),
        read_only_found(1), STATUS_DELETED, {} },
    { "ignored_lines_before_the_answer", ONE_READ_ONLY, { "old" }, "x\n?\ny\ny\n",
        ONE_READ_ONLY_ASKED + successful("old"), read_only_found(1), STATUS_DELETED, {} },
    { "no_to_the_read_only_file", ONE_READ_ONLY, { "old" }, "y\nn\n",
        ONE_READ_ONLY_ASKED + not_complete("old"), read_only_found(1), STATUS_NOT_DELETED,
        ONE_READ_ONLY_LEFT },
    { "an_empty_line_is_no", ONE_READ_ONLY, { "old" }, "y\n\ny\n", ONE_READ_ONLY_ASKED + not_complete("old"),
        read_only_found(1), STATUS_NOT_DELETED, ONE_READ_ONLY_LEFT },
    { "the_end_of_input_after_the_first_line", ONE_READ_ONLY, { "old" }, "y\n",
        ONE_READ_ONLY_ASKED + not_complete("old"), read_only_found(1), STATUS_NOT_DELETED,
        ONE_READ_ONLY_LEFT },
    { "no", ONE_READ_ONLY, { "old" }, "n\n", scanned(1, 1, 10) + answered_no("old"), read_only_found(1),
        STATUS_NOT_DELETED, ONE_READ_ONLY_LEFT },
    { "nothing", ONE_READ_ONLY, { "old" }, "", scanned(1, 1, 10) + answered_no("old"), read_only_found(1),
        STATUS_NOT_DELETED, ONE_READ_ONLY_LEFT },
};

class piped_answer : public testing::TestWithParam<unix_case> { };

TEST_P(piped_answer, answers_its_question)
{
    expect_unix_run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    linux, piped_answer, testing::ValuesIn(ANSWERS), [](const auto& info) { return info.param.name; });

// `yes | prunall`: every question gets its yes, in whatever order the host
// lists the read-only files.
TEST(piped_answers, from_yes_answer_every_read_only_file)
{
    scratch where;
    build(where,
        { file("old/ro1", 1).with_mode(0444), file("old/sub/ro2", 2).with_mode(0400),
            file("old/sub/deeper/ro3", 3).with_mode(0444), file("old/plain", 4) });
    std::string yes;
    for (unsigned i = 0; i < 1000; ++i)
        yes += "y\n";
    result r = run_prunall(where, { "old" }, yes);
    std::string start = on_linux(banner() + scanned(4, 3, 10) + answered_yes("old"));
    ASSERT_EQ(r.out.substr(0, start.size()), start);
    for (const char* path : { "old/ro1", "old/sub/ro2", "old/sub/deeper/ro3" })
        EXPECT_NE(r.out.find(read_only(path)), std::string::npos) << path;
    EXPECT_EQ(r.out.size(),
        start.size() + read_only("old/ro1").size() + read_only("old/sub/ro2").size()
            + read_only("old/sub/deeper/ro3").size() + successful("old").size());
    EXPECT_EQ(r.err, read_only_found(3));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

// Failures inside the tree: the DOS message on standard output, the host's
// reason on standard error, status 1. As root, the program runs as the
// unprivileged user, for whom the modes apply.
std::vector<node> unprivileged(std::vector<node> tree)
{
    if (running_as_root())
        for (node& n : tree)
            n.owned_by_nobody();
    return tree;
}

const unix_case FAILURES[] = {
    { "a_file_that_cannot_be_deleted",
        unprivileged({ directory("tt"), directory("tt/locked").with_mode(0555), file("tt/locked/f", 2) }),
        { "C:tt" }, "y",
        scanned(1, 2, 2) + answered_yes("C:tt") + file_not_deleted("C:tt/locked/f") + not_complete("C:tt"),
        reason("cannot remove 'C:tt/locked/f': Permission denied"), STATUS_NOT_DELETED,
        { "tt/", "tt/locked/", "tt/locked/f" } },
    { "a_directory_that_cannot_be_listed",
        unprivileged({ directory("tt"), directory("tt/locked").with_mode(0), file("tt/locked/x", 4) }),
        { "tt" }, "y",
        scanned(0, 2, 0) + answered_yes("tt") + directory_not_deleted("tt/locked") + not_complete("tt"),
        reason("cannot read directory 'tt/locked': Permission denied") + unread_found(1)
            + reason("cannot remove 'tt/locked': Directory not empty"),
        STATUS_NOT_DELETED, { "tt/", "tt/locked/", "tt/locked/x" } },
    { "a_target_in_a_directory_closed_to_writing",
        unprivileged({ directory("p").with_mode(0555), directory("p/tt"), file("p/tt/f", 1) }), { "p/tt" },
        "y", scanned(1, 1, 1) + answered_yes("p/tt") + directory_not_deleted("p/tt") + not_complete("p/tt"),
        reason("cannot remove 'p/tt': Permission denied"), STATUS_NOT_DELETED, { "p/", "p/tt/" } },
    { "a_target_that_cannot_be_entered", unprivileged({ directory("tt").with_mode(0600), file("tt/f", 1) }),
        { "tt" }, "y", not_a_directory("tt"), cannot_access("'tt'", "Permission denied"), STATUS_NOT_DELETED,
        { "tt/", "tt/f" } },
    { "a_target_that_cannot_be_listed", unprivileged({ directory("tt").with_mode(0300), file("tt/f", 1) }),
        { "tt" }, "y", unreadable(not_a_directory("tt")),
        reason("cannot read directory 'tt': Permission denied"), STATUS_NOT_DELETED, { "tt/", "tt/f" } },
    { "a_name_with_a_quote_and_a_line_feed",
        unprivileged({ directory("tt"), directory("tt/it's").with_mode(0555), file("tt/it's/a\nb", 2) }),
        { "tt" }, "y",
        scanned(1, 2, 2) + answered_yes("tt") + file_not_deleted("tt/it's/a\nb") + not_complete("tt"),
        reason("cannot remove 'tt/it'\\''s/a'$'\\n''b': Permission denied"), STATUS_NOT_DELETED,
        { "tt/", "tt/it's/", "tt/it's/a\nb" } },
    // DEL is a control character, a byte past it is none (a name need not be
    // UTF-8): only DEL is spelled apart.
    { "a_name_with_del_and_a_byte_past_it",
        unprivileged(
            { directory("tt"), directory("tt/locked").with_mode(0555), file("tt/locked/a\177b\200", 2) }),
        { "tt" }, "y",
        scanned(1, 2, 2) + answered_yes("tt") + file_not_deleted("tt/locked/a\177b\200") + not_complete("tt"),
        reason("cannot remove 'tt/locked/a'$'\\177''b\200': Permission denied"), STATUS_NOT_DELETED,
        { "tt/", "tt/locked/", "tt/locked/a\177b\200" } },
};

class failure : public testing::TestWithParam<unix_case> { };

TEST_P(failure, gives_the_host_reason)
{
    unix_case c = GetParam();
    scratch where;
    build(where, c.tree);
    run_options options;
    options.nobody = running_as_root();
    result r = run_prunall(where, c.args, c.input, options);
    EXPECT_EQ(r.out, on_linux(banner() + c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(listing(where.path()), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    linux, failure, testing::ValuesIn(FAILURES), [](const auto& info) { return info.param.name; });

// A caller that closed standard output or standard error before starting
// prunall (`prunall old >&-`) loses what went there, and nothing else: the
// run, the other stream, the status and the disk are those of a run with
// both open. A descriptor taken by a directory the walks open would make the
// writes fail instead, and a write error on standard output is reported.
class failure_with_a_stream_closed : public testing::TestWithParam<int> { };

TEST_P(failure_with_a_stream_closed, loses_that_stream_only)
{
    const int closed = GetParam();
    const unix_case& c = FAILURES[0];
    scratch where;
    build(where, c.tree);
    run_options options;
    options.nobody = running_as_root();
    options.runner = { "sh", "-c", "exec \"$0\" \"$@\" " + std::to_string(closed) + ">&-" };
    result r = run_prunall(where, c.args, c.input, options);
    EXPECT_EQ(r.out, closed == 1 ? "" : on_linux(banner() + c.out));
    EXPECT_EQ(r.err, closed == 2 ? "" : c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(listing(where.path()), c.left);
}

INSTANTIATE_TEST_SUITE_P(linux, failure_with_a_stream_closed, testing::Values(1, 2),
    [](const auto& info) { return info.param == 1 ? "standard_output" : "standard_error"; });

// The exit statuses of a shell: 0 only when the tree is gone.
struct status_case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    bool gone;
    bool without_arguments = false; // argc 0
};

void PrintTo(const status_case& c, std::ostream* out)
{
    *out << c.name;
}

const status_case STATUSES[] = {
    { "deleted", { "C:old" }, "yy\n", 0, true },
    { "deleted_by_a_host_path", { "old" }, "yy\n", 0, true },
    { "answered_no", { "C:old" }, "n", 1, false },
    { "read_only_file_kept", { "C:old" }, "yn\n", 1, false },
    { "refused", { "C:nosuch" }, "y", 1, false },
    { "the_root_refused", { "/" }, "y", 1, false },
    { "usage_error", { "--bogus", "C:old" }, "y", 2, false },
    { "no_target", {}, "y", 2, false },
    // argc 0, where argv[1] would be the first word of the environment: the
    // help screen, never a target taken from there.
    { "not_even_the_programs_name", {}, "y", 2, false, true },
    { "help", { "--help" }, "y", 0, false },
    { "version", { "--version" }, "y", 0, false },
};

class exit_status : public testing::TestWithParam<status_case> { };

TEST_P(exit_status, is_zero_only_when_the_tree_is_gone_or_help_was_asked_for)
{
    const status_case& c = GetParam();
    scratch where;
    build(where, { file("old/ro.txt", 1).with_mode(0444), file("old/f", 2) });
    run_options options;
    options.without_arguments = c.without_arguments;
    result r = run_prunall(where, c.args, c.input, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(listing(where.path()).empty(), c.gone);
}

INSTANTIATE_TEST_SUITE_P(
    linux, exit_status, testing::ValuesIn(STATUSES), [](const auto& info) { return info.param.name; });

// --- Progress -------------------------------------------------------------

// A run under strace that holds every read of a listing for 50 ms: each walk
// of SLOW_TREE, 26 such reads, takes over a second on any machine, so that
// the progress line is due in both walks.
run_options slow_listings()
{
    run_options options;
    options.runner = strace_injecting("getdents64:delay_exit=50000", traced_threads::first);
    // strace slows the main thread's listings alone: the walks must be its.
    options.environment.push_back("PRUNALL_THREADS=1");
    return options;
}

std::vector<node> slow_tree()
{
    std::vector<node> tree;
    for (unsigned d = 0; d < 12; ++d)
        for (unsigned f = 0; f < 3; ++f)
            tree.push_back(file("tree/d" + std::to_string(d) + "/f" + std::to_string(f), f));
    return tree;
}
const std::string SLOW_TREE_TRANSCRIPT = scanned(36, 13, 36) + deleted("C:tree");

// The screen that a terminal shows for text: carriage returns, line feeds,
// backspaces, moves to the left (ESC [ n D) and erasures to the end of the
// line (ESC [ K) applied; any other control sequence is shown as "<ESC>".
std::string rendered(const std::string& text)
{
    std::vector<std::string> lines(1);
    size_t row = 0;
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == lines.size())
                lines.emplace_back();
        } else if (c == '\b') {
            column = column > 0 ? column - 1 : 0;
        } else if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            unsigned count = 0;
            bool digits = false;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                count = count * 10 + static_cast<unsigned>(text[end++] - '0');
                digits = true;
            }
            char final = end < text.size() ? text[end] : 0;
            if (final == 'D') {
                count = digits ? count : 1;
                column = column > count ? column - count : 0;
            } else if (final == 'K' && !digits) {
                if (lines[row].size() > column)
                    lines[row].resize(column);
            } else {
                lines[row] += "<ESC>";
                continue;
            }
            i = end;
        } else {
            std::string& line = lines[row];
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    std::string screen;
    for (std::string& line : lines) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        screen += line + "\n";
    }
    return screen;
}

// In a terminal: the counts so far during the scan, the share deleted during
// the deletion, and in the end a screen that shows the transcript alone.
TEST(progress, shows_in_both_walks_on_a_terminal_and_leaves_the_transcript)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
    scratch where;
    build(where, slow_tree());
    terminal_run run(where, { "C:tree" }, slow_listings());
    ASSERT_TRUE(run.wait_for("Scanning..."));
    ASSERT_TRUE(run.wait_for(" subdirs, "));
    ASSERT_TRUE(run.wait_for(" so far"));
    ASSERT_TRUE(run.wait_for("Are you sure you want to do this? (Y/N) : "));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    ASSERT_TRUE(run.wait_for("% deleted ("));
    ASSERT_TRUE(run.wait_for(" of 36 files)"));
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(rendered(run.screen()), rendered(on_terminal(banner() + SLOW_TREE_TRANSCRIPT)));
    EXPECT_EQ(listing(where.path()), entries {});
}

// The figures of "(K of 400 files)" that a screen showed, in order.
std::vector<unsigned> deleted_counts(const std::string& screen)
{
    std::vector<unsigned> counts;
    const std::string tail = " of 400 files)";
    for (size_t at = screen.find(tail); at != std::string::npos; at = screen.find(tail, at + 1)) {
        size_t open = screen.rfind('(', at);
        if (open != std::string::npos)
            counts.push_back(static_cast<unsigned>(std::stoul(screen.substr(open + 1, at - open - 1))));
    }
    return counts;
}

// With the threads at work the deletion's line counts up as they go:
// strace holds every removal of every thread for 20 ms, so 400 files in
// 100 folders take two seconds and more with four threads, and the line
// shows more than one figure on the way.
TEST(progress, counts_up_while_the_threads_delete)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
    scratch where;
    std::vector<node> tree;
    for (unsigned d = 0; d < 100; ++d)
        for (unsigned f = 0; f < 4; ++f)
            tree.push_back(file("tree/d" + std::to_string(d) + "/f" + std::to_string(f), f));
    build(where, tree);
    run_options options;
    options.runner = strace_injecting("unlinkat:delay_exit=20000", traced_threads::all);
    options.environment.push_back("PRUNALL_THREADS=4");
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for("Are you sure you want to do this? (Y/N) : "));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    ASSERT_TRUE(run.wait_for("% deleted ("));
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_DELETED);
    std::vector<unsigned> counts = deleted_counts(run.screen());
    ASSERT_GE(counts.size(), 2u) << run.screen();
    EXPECT_LT(counts.front(), counts.back());
    EXPECT_EQ(
        rendered(run.screen()), rendered(on_terminal(banner() + scanned(400, 101, 600) + deleted("C:tree"))));
    EXPECT_EQ(listing(where.path()), entries {});
}

// Output to a pipe is the transcript alone, however long the walks take.
TEST(progress, never_reaches_a_pipe)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
    scratch where;
    build(where, slow_tree());
    result r = run_prunall(where, { "C:tree" }, "y", slow_listings());
    EXPECT_EQ(r.out, on_linux(banner() + SLOW_TREE_TRANSCRIPT));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

} // namespace
} // namespace host_test
