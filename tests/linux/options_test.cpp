// The Linux program's command line: --help, -h, --version, -I and
// --interactive, "--" and unknown options (with the hint for a directory
// whose name looks like one), as whole runs of the built prunall.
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
// A file whose name looks like an option gets no hint: the program deletes
// directories only.
const std::vector<node> TREE = { file("tree/a.txt", 10), directory("tree/sub"), file("tree/sub/b.txt", 20),
    file("--bogus/c.txt", 1), directory("-x"), directory("-odd-name"), directory("-weird dir"), file("-f") };

entries whole_tree()
{
    return { "--bogus/", "--bogus/c.txt", "-f", "-odd-name/", "-weird dir/", "-x/", "tree/", "tree/a.txt",
        "tree/sub/", "tree/sub/b.txt" };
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

// A usage error when a word of the command line that looks like an option
// names a directory here: how to name it instead, as GNU rm says it, the
// command as a shell word and the name quoted.
std::string usage_error_naming(const std::string& line, const std::string& word, const std::string& quoted)
{
    return "prunall: " + line + "\nTry 'prunall ./" + word + "' to remove the directory " + quoted + ".\n"
        + HINT;
}

std::string invalid_interactive(const std::string& quoted)
{
    return usage_error("invalid argument " + quoted
        + " for '--interactive'\nValid arguments are:\n  - 'always'\n  - 'once'");
}

// --help and -h: the help of a GNU tool, not the DOS program's screen.
std::string gnu_help()
{
    return "Usage: prunall [OPTION]... DIRECTORY...\n"
           "Delete each DIRECTORY and everything below it, one after another, after\n"
           "counting its files, subdirectories and bytes and asking for a single-key\n"
           "yes (y or Y). Each read-only file is deleted only after a question of its\n"
           "own, unless -I.\n"
           "\n"
           "  -I                      the same as --interactive=once\n"
           "      --interactive[=WHEN]  WHEN is once: the question about the whole tree\n"
           "                          alone, and read-only files deleted without one of\n"
           "                          their own; or always (the default, also without\n"
           "                          =WHEN): a question before each read-only file\n"
           "  -v, --verbose           tell each file and directory as it is removed, on\n"
           "                          standard output in the order of the deletion: a\n"
           "                          directory after all it held, DIRECTORY last\n"
           "  -h, --help              display this help and exit\n"
           "      --version           output version information and exit\n"
           "      --                  end the options: every word after it is an operand\n"
           "\n"
           "DIRECTORY is a host path (/srv/old, ./old, old) or a path on drive C:, whose\n"
           "root is / (C:\\srv\\old, C:/srv/old, C:old); the root, the working directory\n"
           "and every directory that holds it are refused.\n"
           "\n"
           "Exit status:\n"
           "  0  every tree was deleted completely, or the help or the version was shown\n"
           "  1  a directory was refused, an answer was no, or a deletion stopped before\n"
           "     it was complete\n"
           "  2  the command line cannot be run: no DIRECTORY, an unknown option or\n"
           "     WHEN, or a drive form (C:x) that is also an entry here; nothing was done\n"
           "  130  Ctrl-C ended the run (129 SIGHUP, 143 SIGTERM, as the shell reports\n"
           "     a signal); during a deletion, standard error says how much of it went\n"
           "\n"
           "Environment:\n"
           "  PRUNALL_THREADS=N  count and delete with N threads instead of one for each\n"
           "                     CPU that prunall may run on (a testing aid)\n"
           "\n"
           "Full documentation: man prunall (the manual page prunall.1, in share/man/man1\n"
           "below the install prefix: /usr from the Debian package, /usr/local from\n"
           "cmake --install).\n";
}

const option_run OPTION_RUNS[] = {
    { "help", { "--help" }, gnu_help(), "", 0 },
    { "h", { "-h" }, gnu_help(), "", 0 },
    { "help_abbreviated", { "--he" }, gnu_help(), "", 0 },
    { "help_before_the_target", { "--help", "C:tree" }, gnu_help(), "", 0 },
    { "help_after_the_target", { "C:tree", "--help" }, gnu_help(), "", 0 },
    { "h_first_of_a_cluster", { "-hx" }, gnu_help(), "", 0 },
    // Options are taken before the operands are counted, as getopt_long
    // permutes them.
    { "help_after_two_operands", { "C:tree", "tree", "--help" }, gnu_help(), "", 0 },
    { "version", { "--version" }, version(), "", 0 },
    { "version_abbreviated", { "--vers" }, version(), "", 0 },
    // Two options begin with "--ve".
    { "ve_is_ambiguous", { "--ve", "C:tree" }, "",
        usage_error("option '--ve' is ambiguous; possibilities: '--verbose' '--version'"), STATUS_USAGE },
    // -v changes what the deletion tells only: without a directory the
    // command line still cannot run.
    { "v_alone", { "-v" }, help_screen(), "", STATUS_USAGE },
    { "verbose_with_a_value", { "--verbose=1", "C:tree" }, "",
        usage_error("option '--verbose' doesn't allow an argument"), STATUS_USAGE },
    { "version_after_the_target", { "C:tree", "--version" }, version(), "", 0 },
    { "unknown_long", { "--bogus" }, "",
        usage_error_naming("unrecognized option '--bogus'", "--bogus", "'--bogus'"), STATUS_USAGE },
    { "unknown_long_with_value", { "--bogus=tree" }, "", usage_error("unrecognized option '--bogus=tree'"),
        STATUS_USAGE },
    { "unknown_short", { "-x" }, "", usage_error_naming("invalid option -- 'x'", "-x", "'-x'"),
        STATUS_USAGE },
    // GNU rm's hint, with a name that the shell takes as two words quoted.
    { "a_directory_named_as_an_option", { "-weird dir" }, "",
        usage_error_naming("invalid option -- 'w'", "'-weird dir'", "'-weird dir'"), STATUS_USAGE },
    { "a_file_named_as_an_option", { "-f" }, "", usage_error("invalid option -- 'f'"), STATUS_USAGE },
    // The first word that names a directory, whichever word is no option.
    { "a_directory_named_as_an_option_after_the_unknown_one", { "-q", "tree", "-odd-name" }, "",
        usage_error_naming("invalid option -- 'q'", "-odd-name", "'-odd-name'"), STATUS_USAGE },
    { "unknown_short_before_h", { "-xh" }, "", usage_error("invalid option -- 'x'"), STATUS_USAGE },
    { "unknown_after_the_target", { "C:tree", "--bogus" }, "",
        usage_error_naming("unrecognized option '--bogus'", "--bogus", "'--bogus'"), STATUS_USAGE },
    { "unknown_before_the_target", { "-x", "C:tree" }, "",
        usage_error_naming("invalid option -- 'x'", "-x", "'-x'"), STATUS_USAGE },
    { "unknown_before_help", { "--bogus", "--help" }, "",
        usage_error_naming("unrecognized option '--bogus'", "--bogus", "'--bogus'"), STATUS_USAGE },
    { "help_with_a_value", { "--help=tree" }, "", usage_error("option '--help' doesn't allow an argument"),
        STATUS_USAGE },
    { "version_with_a_value", { "--vers=1" }, "", usage_error("option '--version' doesn't allow an argument"),
        STATUS_USAGE },
    { "empty_name", { "--=x" }, "",
        usage_error(
            "option '--=x' is ambiguous; possibilities: '--help' '--interactive' '--verbose' '--version'"),
        STATUS_USAGE },
    // -I and --interactive change the questions only: without a directory
    // the command line still cannot run.
    { "I_alone", { "-I" }, help_screen(), "", STATUS_USAGE },
    { "interactive_once_alone", { "--interactive=once" }, help_screen(), "", STATUS_USAGE },
    { "interactive_abbreviated", { "--inter=always" }, help_screen(), "", STATUS_USAGE },
    { "interactive_without_a_value", { "--interactive" }, help_screen(), "", STATUS_USAGE },
    { "I_before_h", { "-Ih" }, gnu_help(), "", 0 },
    { "I_before_an_unknown_letter", { "-Ix", "C:tree" }, "", usage_error("invalid option -- 'x'"),
        STATUS_USAGE },
    { "interactive_never", { "--interactive=never", "C:tree" }, "", invalid_interactive("'never'"),
        STATUS_USAGE },
    { "interactive_abbreviated_value", { "C:tree", "--interactive=o" }, "", invalid_interactive("'o'"),
        STATUS_USAGE },
    { "interactive_empty_value", { "--interactive=", "C:tree" }, "", invalid_interactive("''"),
        STATUS_USAGE },
    // After "--" every word is an operand, the first one the argument: here
    // a host path that names nothing.
    { "odd_name_after_the_end", { "--", "-nosuch" }, banner() + not_a_directory("-nosuch"),
        cannot_access("'-nosuch'", "No such file or directory"), STATUS_NOT_DELETED },
    { "help_after_the_end", { "--", "--help" }, banner() + not_a_directory("--help"),
        cannot_access("'--help'", "No such file or directory"), STATUS_NOT_DELETED },
    // No operand at all: the help screen, for a command line that cannot run.
    { "only_the_end", { "--" }, help_screen(), "", STATUS_USAGE },
    { "unknown_option_after_two_operands", { "C:tree", "tree", "--bogus" }, "",
        usage_error_naming("unrecognized option '--bogus'", "--bogus", "'--bogus'"), STATUS_USAGE },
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
    linux, option, testing::ValuesIn(OPTION_RUNS), [](const auto& info) { return info.param.name; });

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
        (entries { "--bogus/", "--bogus/c.txt", "-f", "-weird dir/", "-x/", "tree/", "tree/a.txt",
            "tree/sub/", "tree/sub/b.txt" }));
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
