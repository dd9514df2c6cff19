// The same whole runs on every file system, with one thread and with eight:
// the exact transcript, its figures against a plain count of the tree, the
// exit status and what is left, seen through the file system and, where it
// has one, on the layer or the server's folder below it.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"

namespace fs_test {
namespace {

using namespace host_test;

// What a run leaves of the tree and of what lies beside it.
enum class leaves {
    everything,
    all_but_the_tree,
    // A no to the read-only question in tree/sub stops the walk there.
    the_walk_from_sub_on,
};

struct run_case {
    const char* name;
    std::vector<node> tree; // tree/... is the target; anything else lies beside it
    totals figures; // what the tree holds, as a plain count sees it
    std::string input;
    std::string after_question; // the transcript after the scan's question
    int status;
    leaves left;
};

const std::vector<node> NESTED = { file("tree/a.txt", 100), file("tree/x/y/z.txt", 5),
    file("tree/x/w.txt", 7), directory("tree/empty"), file("tree/u.txt", 11) };
const std::vector<node> OUTSIDE = { file("outside/f.txt", 20), file("outside/d/g.txt", 30) };
const totals NESTED_FIGURES = { 4, 4, 123 };

std::vector<node> plus(std::vector<node> tree, const std::vector<node>& more)
{
    tree.insert(tree.end(), more.begin(), more.end());
    return tree;
}

const std::vector<node> READ_ONLY
    = plus(plus(NESTED, OUTSIDE), { file("tree/sub/ro.txt", 10).with_mode(0444) });
const totals READ_ONLY_FIGURES = { 5, 5, 133 };

const run_case CASES[] = {
    { "files_and_folders", plus(NESTED, OUTSIDE), NESTED_FIGURES, "y", deleted("C:tree"), STATUS_DELETED,
        leaves::all_but_the_tree },
    { "answer_no", plus(NESTED, OUTSIDE), NESTED_FIGURES, "n", answered_no("C:tree"), STATUS_NOT_DELETED,
        leaves::everything },
    { "read_only_file_answered_yes", READ_ONLY, READ_ONLY_FIGURES, "yy\n",
        answered_yes("C:tree") + read_only("C:tree/sub/ro.txt") + successful("C:tree"), STATUS_DELETED,
        leaves::all_but_the_tree },
    { "read_only_file_answered_no", READ_ONLY, READ_ONLY_FIGURES, "yn\n",
        answered_yes("C:tree") + read_only("C:tree/sub/ro.txt") + not_complete("C:tree"), STATUS_NOT_DELETED,
        leaves::the_walk_from_sub_on },
    // The links go, what they point to stays; each counts as a file of
    // its text's length.
    { "links_to_a_folder_and_a_file_outside",
        plus(OUTSIDE,
            { host_test::link("tree/dlink", "../outside/d"),
                host_test::link("tree/flink", "../outside/f.txt"), file("tree/real.txt", 3) }),
        { 3, 1, 12 + 16 + 3 }, "y", deleted("C:tree"), STATUS_DELETED, leaves::all_but_the_tree },
};

void PrintTo(const run_case& c, std::ostream* out)
{
    *out << c.name;
}

const file_system_kind KINDS[]
    = { file_system_kind::btrfs, file_system_kind::xfs, file_system_kind::overlay, file_system_kind::sshfs };

using parameters = std::tuple<file_system_kind, run_case, int>;

std::string name_of(const testing::TestParamInfo<parameters>& info)
{
    auto [kind, run, threads] = info.param;
    return std::string(fs_test::name_of(kind)) + "_" + run.name + "_threads_" + std::to_string(threads);
}

entries expected_left(leaves left, const entries& before, const entries& order)
{
    switch (left) {
    case leaves::everything:
        return before;
    case leaves::all_but_the_tree:
        return without(before, "tree");
    case leaves::the_walk_from_sub_on:
        return left_after_stop(before, "tree", order, "sub");
    }
    return {};
}

class every_file_system : public file_system_test<parameters> {
protected:
    file_system_kind kind() const override { return std::get<0>(GetParam()); }
    int threads() const override { return std::get<2>(GetParam()); }
};

TEST_P(every_file_system, transcript_figures_status_and_disk)
{
    const run_case& run = std::get<1>(GetParam());
    build_in_source(run.tree);
    entries lower = state_of(fs().path(fs().source()));
    readiness opened = fs().open();
    ASSERT_TRUE(opened.ready()) << opened.why;

    totals counted = plain_count(in_view("tree"));
    EXPECT_EQ(counted, run.figures);
    entries before = listing(in_view());
    entries left = expected_left(run.left, before, host_order(in_view("tree")));
    result r = run_on_tree(run.input);

    EXPECT_EQ(
        r.out, on_linux(banner() + scanned(counted.files, counted.dirs, counted.bytes) + run.after_question));
    // The read-only files of the tree are told of before the question.
    auto read_only = static_cast<unsigned>(std::count_if(run.tree.begin(), run.tree.end(),
        [](const node& n) { return n.path.rfind("tree/", 0) == 0 && n.mode == 0444; }));
    EXPECT_EQ(r.err, read_only > 0 ? host_test::read_only_found(read_only) : "");
    EXPECT_EQ(r.status, run.status);
    EXPECT_EQ(listing(in_view()), left);
    fs().close();
    if (kind() == file_system_kind::sshfs) {
        EXPECT_EQ(listing(fs().path(fs().source())), left) << "on the server";
    }
    if (kind() == file_system_kind::overlay) {
        EXPECT_EQ(state_of(fs().path(fs().source())), lower) << "the lower layer changed";
    }
}

INSTANTIATE_TEST_SUITE_P(filesystems, every_file_system,
    testing::Combine(testing::ValuesIn(KINDS), testing::ValuesIn(CASES), testing::Values(1, 8)), name_of);

} // namespace
} // namespace fs_test
