// The Linux program's options: --help, -h, --version, "--" and unknown
// options, as whole runs of the built prunall.
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

const std::string HINT = "Try 'prunall --help' for more information.\n";

// A tree that a run must leave alone, with a name that looks like an option.
const std::vector<node> TREE = { file("tree/a.txt", 10), directory("tree/sub"), file("tree/sub/b.txt", 20),
    file("--bogus/c.txt", 1), directory("-x"), directory("-odd-name") };

entries whole_tree()
{
    return { "--bogus/", "--bogus/c.txt", "-odd-name/", "-x/", "tree/", "tree/a.txt", "tree/sub/",
        "tree/sub/b.txt" };
}

struct option_run {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

std::string version()
{
    return "prunall 2.0\n"
           "Copyright (C) 2026 the prunall developers.\n"
           "License: Expat (MIT). This is free software: you are free to change and\n"
           "redistribute it. There is NO WARRANTY, to the extent permitted by law.\n";
}

std::string usage_error(const std::string& line)
{
    return "prunall: " + line + "\n" + HINT;
}

const option_run OPTION_RUNS[] = {
    { "help", { "--help" }, help_screen(), "", 0 },
    { "h", { "-h" }, help_screen(), "", 0 },
    { "help_abbreviated", { "--he" }, help_screen(), "", 0 },
    { "help_before_the_target", { "--help", "C:tree" }, help_screen(), "", 0 },
    { "help_after_the_target", { "C:tree", "--help" }, help_screen(), "", 0 },
    { "h_first_of_a_cluster", { "-hx" }, help_screen(), "", 0 },
    { "version", { "--version" }, version(), "", 0 },
    { "version_abbreviated", { "--v" }, version(), "", 0 },
    { "version_after_the_target", { "C:tree", "--version" }, version(), "", 0 },
    { "unknown_long", { "--bogus" }, "", usage_error("unrecognized option '--bogus'"), STATUS_USAGE },
    { "unknown_long_with_value", { "--bogus=tree" }, "", usage_error("unrecognized option '--bogus=tree'"),
        STATUS_USAGE },
    { "unknown_short", { "-x" }, "", usage_error("invalid option -- 'x'"), STATUS_USAGE },
    { "unknown_short_before_h", { "-xh" }, "", usage_error("invalid option -- 'x'"), STATUS_USAGE },
    { "unknown_after_the_target", { "C:tree", "--bogus" }, "", usage_error("unrecognized option '--bogus'"),
        STATUS_USAGE },
    { "unknown_before_the_target", { "-x", "C:tree" }, "", usage_error("invalid option -- 'x'"),
        STATUS_USAGE },
    { "unknown_before_help", { "--bogus", "--help" }, "", usage_error("unrecognized option '--bogus'"),
        STATUS_USAGE },
    { "help_with_a_value", { "--help=tree" }, "", usage_error("option '--help' doesn't allow an argument"),
        STATUS_USAGE },
    { "version_with_a_value", { "--vers=1" }, "", usage_error("option '--version' doesn't allow an argument"),
        STATUS_USAGE },
    { "empty_name", { "--=x" }, "",
        usage_error("option '--=x' is ambiguous; possibilities: '--help' '--version'"), STATUS_USAGE },
    // After "--" every word is an operand, the first one the argument: here
    // a host path that names nothing.
    { "odd_name_after_the_end", { "--", "-nosuch" }, banner() + not_a_directory("-nosuch"),
        cannot_access("'-nosuch'", "No such file or directory"), STATUS_NOT_DELETED },
    { "help_after_the_end", { "--", "--help" }, banner() + not_a_directory("--help"),
        cannot_access("'--help'", "No such file or directory"), STATUS_NOT_DELETED },
    // No operand at all: the help screen, for a command line that cannot run.
    { "only_the_end", { "--" }, help_screen(), "", STATUS_USAGE },
    // A lone "-" is an operand.
    { "dash", { "-" }, banner() + not_a_directory("-"), cannot_access("'-'", "No such file or directory"),
        STATUS_NOT_DELETED },
};

void PrintTo(const option_run& run, std::ostream* out)
{
    *out << run.name;
}

class option : public testing::TestWithParam<option_run> { };

TEST_P(option, output_status_and_an_untouched_tree)
{
    const option_run& o = GetParam();
    scratch where;
    build(where, TREE);
    result r = run_prunall(where, o.args, "yyyy\n");
    EXPECT_EQ(r.out, on_linux(o.out));
    EXPECT_EQ(r.err, o.err);
    EXPECT_EQ(r.status, o.status);
    EXPECT_EQ(listing(where.path()), whole_tree());
}

INSTANTIATE_TEST_SUITE_P(
    host, option, testing::ValuesIn(OPTION_RUNS), [](const auto& info) { return info.param.name; });

// The whole run after the banner, for TREE deleted.
std::string scanned_and_deleted(const std::string& target)
{
    return scanned(2, 2, 30) + deleted(target);
}

// Words after the end of the options are operands, options or not: the first
// one is the target, the others are ignored.
TEST(options, end_hands_on_the_first_operand_and_ignores_the_rest)
{
    scratch where;
    build(where, TREE);
    result r = run_prunall(where, { "--", "C:tree", "--bogus", "-x" }, "y");
    EXPECT_EQ(r.out, on_linux(banner() + scanned_and_deleted("C:tree")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), (entries { "--bogus/", "--bogus/c.txt", "-odd-name/", "-x/" }));
}

TEST(options, a_second_operand_is_ignored)
{
    scratch where;
    build(where, TREE);
    result r = run_prunall(where, { "C:tree", "C:-x" }, "y");
    EXPECT_EQ(r.out, on_linux(banner() + scanned_and_deleted("C:tree")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), (entries { "--bogus/", "--bogus/c.txt", "-odd-name/", "-x/" }));
}

// A tree whose name starts with a dash is an operand after "--".
TEST(options, a_dashed_name_after_the_end_is_an_operand)
{
    scratch where;
    build(where, TREE);
    result r = run_prunall(where, { "--", "-odd-name" }, "y");
    EXPECT_EQ(r.out, on_linux(banner() + scanned(0, 1, 0) + deleted("-odd-name")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()),
        (entries {
            "--bogus/", "--bogus/c.txt", "-x/", "tree/", "tree/a.txt", "tree/sub/", "tree/sub/b.txt" }));
}

// A tree whose name starts with a dash is reached through its drive letter,
// without "--".
TEST(options, a_dashed_name_behind_the_drive_is_an_operand)
{
    scratch where;
    build(where, { file("-x/f", 5) });
    result r = run_prunall(where, { "C:-x" }, "y");
    EXPECT_EQ(r.out, on_linux(banner() + scanned(1, 1, 5) + deleted("C:-x")));
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

TEST(options, no_operand_shows_the_help_screen)
{
    scratch where;
    build(where, TREE);
    result r = run_prunall(where, {}, "y");
    EXPECT_EQ(r.out, on_linux(help_screen()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_USAGE);
    EXPECT_EQ(listing(where.path()), whole_tree());
}

} // namespace
} // namespace host_test
