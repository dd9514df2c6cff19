// Several trees in one command, as `rm -r a b c` takes them: after the one
// banner, each operand has the dialogue that a run of it alone would have,
// one after another; a refusal, a no or a failure does not stop the next;
// the status is 0 only when every tree was deleted. Whole runs: the
// transcript, standard error, the status and what is left.
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

struct trees_case {
    const char* name;
    std::vector<node> tree;
    std::vector<std::string> args;
    std::string input;
    std::string out; // after the banner
    std::string err;
    int status;
    entries left;
    bool unprivileged = false; // the tree given to, and the run made as, the unprivileged user when root
};

void PrintTo(const trees_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<node> A_AND_B = { file("a/f", 1), file("b/sub/g", 2) };

const trees_case SEVERAL_TREES[] = {
    { "each_in_turn", A_AND_B, { "a", "b" }, "yy",
        scanned(1, 1, 1) + deleted("a") + scanned(1, 2, 2) + deleted("b"), "", STATUS_DELETED, {} },
    { "a_no_does_not_stop_the_next", A_AND_B, { "a", "b" }, "ny",
        scanned(1, 1, 1) + answered_no("a") + scanned(1, 2, 2) + deleted("b"), "", STATUS_NOT_DELETED,
        { "a/", "a/f" } },
    // The status is every tree's, not the last one's.
    { "the_last_declined", A_AND_B, { "a", "b" }, "yn",
        scanned(1, 1, 1) + deleted("a") + scanned(1, 2, 2) + answered_no("b"), "", STATUS_NOT_DELETED,
        { "b/", "b/sub/", "b/sub/g" } },
    { "a_refusal_does_not_stop_the_next", A_AND_B, { "nosuch", "b", "a" }, "yy",
        not_a_directory("nosuch") + scanned(1, 2, 2) + deleted("b") + scanned(1, 1, 1) + deleted("a"),
        cannot_access("'nosuch'", "No such file or directory"), STATUS_NOT_DELETED, {} },
    { "the_same_tree_twice", A_AND_B, { "a", "a" }, "yy",
        scanned(1, 1, 1) + deleted("a") + not_a_directory("a"),
        cannot_access("'a'", "No such file or directory"), STATUS_NOT_DELETED,
        { "b/", "b/sub/", "b/sub/g" } },
    // Each tree's count tells of its own read-only files, and -I asks once a
    // tree.
    { "read_only_files_of_each_with_I",
        { file("a/r1", 1).with_mode(0444), file("a/r2", 2).with_mode(0444), file("b/r3", 4).with_mode(0444) },
        { "-I", "a", "b" }, "yy", scanned(2, 1, 3) + deleted("a") + scanned(1, 1, 4) + deleted("b"),
        read_only_found(2, asked::none) + read_only_found(1, asked::none), STATUS_DELETED, {} },
    { "read_only_files_of_each_asked_about",
        { file("a/r1", 1).with_mode(0444), file("b/r2", 2).with_mode(0444) }, { "a", "b" }, "yy\nyy\n",
        scanned(1, 1, 1) + answered_yes("a") + read_only("a/r1") + successful("a") + scanned(1, 1, 2)
            + answered_yes("b") + read_only("b/r2") + successful("b"),
        read_only_found(1) + read_only_found(1), STATUS_DELETED, {} },
    // The threads' stop in one tree is nothing to the next, whose entries
    // have the same names.
    { "a_failure_in_one_leaves_the_next_alone",
        { directory("a"), directory("a/sub").with_mode(0555), file("a/sub/x", 1), directory("b"),
            directory("b/sub"), file("b/sub/x", 2) },
        { "a", "b" }, "yy",
        scanned(1, 2, 1) + answered_yes("a") + file_not_deleted("a/sub/x") + not_complete("a")
            + scanned(1, 2, 2) + deleted("b"),
        reason("cannot remove 'a/sub/x': Permission denied"), STATUS_NOT_DELETED,
        { "a/", "a/sub/", "a/sub/x" }, true },
    // What one count could not read is not the next one's.
    { "an_unread_directory_in_the_first_only",
        { directory("a"), directory("a/locked").with_mode(0), file("a/locked/x", 1), directory("b"),
            file("b/f", 2) },
        { "a", "b" }, "yy",
        scanned(0, 2, 0) + answered_yes("a") + directory_not_deleted("a/locked") + not_complete("a")
            + scanned(1, 1, 2) + deleted("b"),
        reason("cannot read directory 'a/locked': Permission denied") + unread_found(1)
            + reason("cannot remove 'a/locked': Directory not empty"),
        STATUS_NOT_DELETED, { "a/", "a/locked/", "a/locked/x" }, true },
};

class several_trees : public testing::TestWithParam<trees_case> { };

TEST_P(several_trees, each_has_its_own_dialogue)
{
    trees_case c = GetParam();
    // The trees are made in w, where the run starts: the unprivileged user
    // may remove them there.
    bool as_nobody = c.unprivileged && running_as_root();
    std::vector<node> tree = { directory("w") };
    for (node n : c.tree) {
        n.path = "w/" + n.path;
        tree.push_back(n);
    }
    if (as_nobody)
        for (node& n : tree)
            n.owned_by_nobody();
    scratch where;
    build(where, tree);
    run_options options;
    options.cwd = "w";
    options.nobody = as_nobody;
    result r = run_prunall(where, c.args, c.input, options);
    EXPECT_EQ(r.out, on_linux(banner() + c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    entries left = { "w/" };
    for (const std::string& entry : c.left)
        left.push_back("w/" + entry);
    EXPECT_EQ(listing(where.path()), left);
}

INSTANTIATE_TEST_SUITE_P(
    linux, several_trees, testing::ValuesIn(SEVERAL_TREES), [](const auto& info) { return info.param.name; });

// A drive form that is also a name here, anywhere among the operands, is a
// usage error before anything is done: no banner, no tree touched.
TEST(several_trees, an_ambiguous_operand_stops_all_of_them)
{
    scratch where;
    build(where, { file("a/f", 1), file("C:c/f", 2), file("c/g", 3) });
    result r = run_prunall(where, { "a", "C:c" }, "yy");
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ambiguous argument 'C:c'"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, STATUS_USAGE);
    EXPECT_EQ(listing(where.path()), (entries { "C:c/", "C:c/f", "a/", "a/f", "c/", "c/g" }));
}

// With standard output to a file at a terminal, the terminal shows each
// tree's figures, question and closing row.
TEST(several_trees, each_ends_on_the_terminal_with_standard_output_redirected)
{
    scratch where;
    build(where, A_AND_B);
    run_options options;
    options.output_file = where.path() + "/out.txt";
    terminal_run run(where, { "a", "b" }, options);
    std::string first = on_terminal(statistics(1, 1, 1) + confirm());
    ASSERT_TRUE(run.wait_for(first));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("n");
    std::string second = on_terminal(statistics(1, 2, 2) + confirm());
    ASSERT_TRUE(run.wait_for(second));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    result r = run.finish();
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    EXPECT_EQ(run.screen(),
        first + on_terminal(answered_no("a")) + second + on_terminal(echo('Y') + successful("b")));
    EXPECT_EQ(file_text(options.output_file),
        on_linux(banner() + scanned(1, 1, 1) + answered_no("a") + scanned(1, 2, 2) + deleted("b")));
    EXPECT_EQ(listing(where.path()), (entries { "a/", "a/f", "out.txt" }));
}

} // namespace
} // namespace host_test
