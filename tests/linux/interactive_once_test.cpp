// A git checkout, the tree a developer deletes most, whose objects git makes
// read-only: the line before the question that says how many read-only
// files there are and whether each will be asked about, and -I
// (--interactive=once), with which the question about the whole tree is the
// only one. Whole runs of the built prunall, piped and in a pseudo-terminal;
// registered with one thread and with eight too, where the figures and the
// count of read-only files must come out the same.
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

bool have_git()
{
    return system("git --version >/dev/null 2>&1") == 0;
}

// A repository with a few commits in where/checkout: loose objects, and a
// pack with its index after a repack, all of them read-only as git makes
// them; the working files are not.
void make_checkout(const scratch& where)
{
    std::string script = "set -e; cd '" + where.path()
        + "'; git init -q checkout; cd checkout;"
          " export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t;"
          " mkdir src; for i in 1 2 3 4; do echo $i >src/f$i; git add src; git commit -qm $i; done;"
          " git repack -qad; for i in 5 6 7; do echo $i >README.md; git add README.md; git commit -qm $i;"
          " done";
    ASSERT_EQ(system(script.c_str()), 0) << script;
}

// What the scan must find below a folder, counted here on its own: its
// files, its subdirectories (the folder itself among them), their bytes,
// and the files without their owner's write permission.
struct tree_count {
    unsigned files = 0;
    unsigned dirs = 1;
    uint64_t bytes = 0;
    unsigned read_only = 0;
};

void count_below(const std::string& path, tree_count& count)
{
    for (const std::string& name : names_in(path)) {
        std::string entry = path + "/" + name;
        struct stat st;
        ASSERT_EQ(lstat(entry.c_str(), &st), 0) << entry;
        if (S_ISDIR(st.st_mode)) {
            ++count.dirs;
            count_below(entry, count);
            continue;
        }
        ++count.files;
        count.bytes += static_cast<uint64_t>(st.st_size);
        if ((st.st_mode & S_IWUSR) == 0)
            ++count.read_only;
    }
}

tree_count counted(const std::string& path)
{
    tree_count count;
    count_below(path, count);
    return count;
}

// How a run is started and answered.
enum class place { pipe, terminal };

struct checkout_case {
    const char* name;
    std::vector<std::string> args; // before the target
    place where;
    char answer; // at the question about the whole tree
    asked questions; // what the line before it says
};

void PrintTo(const checkout_case& c, std::ostream* out)
{
    *out << c.name;
}

const checkout_case CHECKOUT_CASES[] = {
    // Without -I the line warns of the questions to come; a no deletes
    // nothing.
    { "asked_about_each_answered_no", {}, place::pipe, 'n', asked::each },
    { "asked_about_each_answered_no_on_a_terminal", {}, place::terminal, 'n', asked::each },
    // With -I one yes deletes the whole checkout.
    { "once_answered_yes", { "-I" }, place::pipe, 'y', asked::none },
    { "once_answered_yes_on_a_terminal", { "-I" }, place::terminal, 'y', asked::none },
    { "once_spelled_out_answered_yes", { "--interactive=once" }, place::pipe, 'y', asked::none },
    { "once_answered_no", { "-I" }, place::pipe, 'n', asked::none },
    // The last word counts, as with GNU rm.
    { "always_after_once_answered_no", { "-I", "--interactive=always" }, place::pipe, 'n', asked::each },
};

class checkout : public testing::TestWithParam<checkout_case> { };

TEST_P(checkout, one_line_before_the_question_and_one_answer_with_I)
{
    const checkout_case& c = GetParam();
    if (!have_git())
        GTEST_SKIP() << "no git here";
    scratch where;
    make_checkout(where);
    tree_count tree = counted(where.path() + "/checkout");
    ASSERT_GT(tree.read_only, 3u) << "git made no read-only objects";
    entries before = listing(where.path());
    std::vector<std::string> args = c.args;
    args.push_back("checkout");
    bool yes = c.answer == 'y';
    std::string notice = read_only_found(tree.read_only, c.questions);

    result r;
    if (c.where == place::pipe) {
        r = run_prunall(where, args, std::string(1, c.answer));
        EXPECT_EQ(r.out,
            on_linux(banner() + scanned(tree.files, tree.dirs, tree.bytes)
                + (yes ? deleted("checkout") : answered_no("checkout"))));
        EXPECT_EQ(r.err, notice);
    } else {
        terminal_run run(where, args);
        // A progress line may come and go before the figures.
        ASSERT_TRUE(
            run.wait_for(on_terminal(statistics(tree.files, tree.dirs, tree.bytes) + notice + confirm())));
        ASSERT_TRUE(run.wait_for_key_mode(true));
        run.type(std::string(1, c.answer));
        ASSERT_TRUE(run.wait_for(on_terminal(yes ? successful("checkout") : aborted("checkout"))));
        r = run.finish();
        EXPECT_EQ(run.screen().find("READ ONLY"), std::string::npos);
    }
    EXPECT_EQ(r.status, yes ? STATUS_DELETED : STATUS_NOT_DELETED);
    EXPECT_EQ(listing(where.path()), yes ? entries {} : before);
}

INSTANTIATE_TEST_SUITE_P(
    linux, checkout, testing::ValuesIn(CHECKOUT_CASES), [](const auto& info) { return info.param.name; });

// Without -I each read-only file still has its question, and a no there
// stops the deletion as ever; with -I the same tree goes with one yes. The
// tree holds a read-only file in a folder of its own and one beside other
// files, so that the threads meet them in the folders they empty.
const std::vector<node> OBJECTS = { file("co/README.md", 4), file("co/.git/config", 10),
    file("co/.git/objects/pack/p.pack", 100).with_mode(0444),
    file("co/.git/objects/pack/p.idx", 20).with_mode(0444),
    file("co/.git/objects/ab/cdef", 30).with_mode(0444), file("co/src/a.c", 5), file("co/src/b.c", 6) };

struct objects_case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    bool deleted;
};

void PrintTo(const objects_case& c, std::ostream* out)
{
    *out << c.name;
}

const objects_case OBJECTS_CASES[] = {
    { "asked_and_answered_no_at_the_first_object", {}, "yn\n", false },
    { "once_deletes_every_object", { "-I" }, "y", true },
    { "once_in_a_cluster", { "-II" }, "y", true },
    // The lines meant for questions that -I leaves out stay unread.
    { "once_with_answers_to_spare", { "-I" }, "y\nn\nn\n", true },
};

class objects : public testing::TestWithParam<objects_case> { };

TEST_P(objects, are_asked_about_unless_I)
{
    const objects_case& c = GetParam();
    scratch where;
    build(where, OBJECTS);
    std::vector<std::string> args = c.args;
    args.push_back("co");
    result r = run_prunall(where, args, c.input);
    std::string figures = banner() + scanned(7, 6, 175) + answered_yes("co");
    if (c.deleted) {
        EXPECT_EQ(r.out, on_linux(figures + successful("co")));
        EXPECT_EQ(r.err, read_only_found(3, asked::none));
        EXPECT_EQ(r.status, STATUS_DELETED);
        EXPECT_EQ(listing(where.path()), entries {});
        return;
    }
    // The walk stops at the first object it meets, whichever the host lists
    // first: a question on standard output, and the objects still there.
    EXPECT_EQ(r.out.substr(0, on_linux(figures).size()), on_linux(figures));
    EXPECT_NE(r.out.find(confirm_read_only()), std::string::npos);
    std::string end = on_linux(not_complete("co"));
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(r.err, read_only_found(3));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    entries left = listing(where.path());
    for (const char* object : { "co/.git/objects/pack/p.pack (read-only)",
             "co/.git/objects/pack/p.idx (read-only)", "co/.git/objects/ab/cdef (read-only)" })
        EXPECT_NE(std::find(left.begin(), left.end(), object), left.end()) << object;
}

INSTANTIATE_TEST_SUITE_P(
    linux, objects, testing::ValuesIn(OBJECTS_CASES), [](const auto& info) { return info.param.name; });

// A tree without read-only files gets no line, with -I or without.
TEST(read_only_line, is_left_out_when_there_is_none)
{
    for (const char* option : { "-I", "--interactive=always" }) {
        scratch where;
        build(where, { file("tree/a.txt", 3), directory("tree/sub") });
        result r = run_prunall(where, { option, "tree" }, "y");
        EXPECT_EQ(r.out, on_linux(banner() + scanned(1, 2, 3) + deleted("tree"))) << option;
        EXPECT_EQ(r.err, "") << option;
        EXPECT_EQ(r.status, STATUS_DELETED) << option;
    }
}

} // namespace
} // namespace host_test
