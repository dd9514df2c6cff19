// Paths at the end of search_path's 259 characters: nothing is written past
// it (the asan build checks every byte); a subdirectory whose pattern would
// not fit, or whose search the platform refuses for its depth, is counted by
// the scan but not walked, and stops the delete walk with
// DIRECTORY_NOT_DELETED naming it, cut to fit, after the platform has been
// told its whole path.
#include <gtest/gtest.h>

#include "scenario.h"
#include "services.h"

using namespace scenario;

namespace {

const std::string BASE = "C:\\DEEP";

// A chain of directories below C:\DEEP whose deepest one has a search
// pattern of exactly pattern_length characters; gives its path.
std::string deep_directory(sim::machine& m, size_t pattern_length, unsigned* levels)
{
    m.add_directory(BASE);
    std::vector<std::string> names = chain_names(BASE.size(), pattern_length);
    *levels = static_cast<unsigned>(names.size());
    std::string deepest = add_chain(m, BASE, names);
    EXPECT_EQ(deepest.size() + 4, pattern_length);
    return deepest;
}

// What the run told the platform of directories beyond reach.
std::vector<std::string> beyond_reach(const sim::machine& m)
{
    std::vector<std::string> told;
    for (const sim::machine::announcement& a : m.announcements)
        if (a.what.rfind("beyond reach", 0) == 0)
            told.push_back(a.what);
    return told;
}

} // namespace

// The deepest pattern fills the buffer exactly, and the longest file name
// after it still fits the scratch buffer.
TEST(path_length, pattern_of_exactly_259_characters_is_walked)
{
    sim::machine m = drives_acd();
    unsigned levels;
    std::string deepest = deep_directory(m, 257, &levels);
    m.add_directory(deepest + "\\X");
    m.add_file(deepest + "\\X\\ABCDEFGH.TXT", 5, 0x21);
    m.keys = { 'y' };
    m.standard_input = "y\r\n";
    sim::run(m, { BASE });
    std::string file = deepest + "\\X\\ABCDEFGH.TXT";
    ASSERT_EQ(file.size(), 268u);
    EXPECT_EQ(m.transcript,
        banner() + scanned(1, levels + 2, "5") + answered_yes(BASE) + read_only(file) + successful(BASE));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "");
}

// One character more: the scan counts X but does not look inside it; the
// delete walk stops there, even though X is empty. Nothing after it is
// touched.
TEST(path_length, pattern_of_260_characters_is_counted_but_not_walked)
{
    sim::machine m = drives_acd();
    unsigned levels;
    std::string deepest = deep_directory(m, 258, &levels);
    m.add_directory(deepest + "\\X");
    m.add_file(deepest + "\\P.TXT", 3);
    m.add_file(BASE + "\\Z.TXT", 11);
    std::string before = m.trees();
    m.keys = { 'y' };
    sim::run(m, { BASE });
    EXPECT_EQ(m.transcript,
        banner() + scanned(2, levels + 2, "14") + answered_yes(BASE) + directory_not_deleted(deepest + "\\X")
            + not_complete(BASE));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.trees(), before);
    EXPECT_EQ(
        beyond_reach(m), std::vector<std::string> { "beyond reach in the deletion: " + deepest + "\\X" });
}

// A subdirectory whose own path is longer than the buffer: DIRECTORY_NOT_DELETED shows the
// first 259 characters of it. The files listed before it are gone.
TEST(path_length, directory_path_beyond_the_buffer_is_shown_cut_to_fit)
{
    sim::machine m = drives_acd();
    unsigned levels;
    std::string deepest = deep_directory(m, 259, &levels);
    m.add_file(deepest + "\\FIRST.TXT", 1);
    m.add_directory(deepest + "\\ABCDEFGH.IJK");
    m.add_file(deepest + "\\LAST.TXT", 2);
    m.keys = { 'y' };
    sim::run(m, { BASE });
    std::string cut = (deepest + "\\ABCDEFGH.IJK").substr(0, 259);
    EXPECT_EQ(m.transcript,
        banner() + scanned(2, levels + 2, "3") + answered_yes(BASE) + directory_not_deleted(cut)
            + not_complete(BASE));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_FALSE(m.exists(deepest + "\\FIRST.TXT"));
    EXPECT_TRUE(m.exists(deepest + "\\ABCDEFGH.IJK"));
    EXPECT_TRUE(m.exists(deepest + "\\LAST.TXT"));
    EXPECT_EQ(beyond_reach(m),
        std::vector<std::string> { "beyond reach in the deletion: " + deepest + "\\ABCDEFGH.IJK" });
}

// A search that the platform refuses for the directory's depth: the scan
// counts the directory and not what it holds, as DOS keeps a tree deeper
// than it reaches; the delete walk stops there, naming it whole, and leaves
// what comes after it.
TEST(path_length, directory_beyond_the_platforms_reach_is_counted_but_not_walked)
{
    struct reach_case {
        const char* name;
        unsigned refused_search; // C:\TEMP\FAR's in the scan (2) or in the deletion (4)
        std::string transcript;
        std::vector<std::string> told;
    };
    const reach_case cases[] = {
        { "in the scan", 2, banner() + scanned(2, 2, "5") + answered_no("C:\\TEMP"), {} },
        { "in the deletion", 4,
            banner() + scanned(3, 2, "7") + answered_yes("C:\\TEMP") + directory_not_deleted("C:\\TEMP\\FAR")
                + not_complete("C:\\TEMP"),
            { "beyond reach in the deletion: C:\\TEMP\\FAR" } },
    };
    for (const reach_case& c : cases) {
        sim::machine m = drives_acd();
        m.add_directory("C:\\TEMP");
        m.add_file("C:\\TEMP\\A.TXT", 1);
        m.add_directory("C:\\TEMP\\FAR");
        m.add_file("C:\\TEMP\\FAR\\B.TXT", 2);
        m.add_file("C:\\TEMP\\Z.TXT", 4);
        m.fail(sim::service::find_first, c.refused_search, dos::OUT_OF_REACH);
        m.keys = { c.told.empty() ? 'n' : 'y' };
        sim::run(m, { "C:\\TEMP" });
        EXPECT_EQ(m.transcript, c.transcript) << c.name;
        EXPECT_EQ(m.exit_status, 0) << c.name;
        EXPECT_EQ(beyond_reach(m), c.told) << c.name;
        EXPECT_TRUE(m.exists("C:\\TEMP\\FAR\\B.TXT")) << c.name;
        EXPECT_TRUE(m.exists("C:\\TEMP\\Z.TXT")) << c.name;
    }
}

// A too-deep subdirectory found by the scan at any depth leaves the rest of
// the count as it is: directories beside it are walked.
TEST(path_length, siblings_of_a_too_deep_directory_are_counted)
{
    sim::machine m = drives_acd();
    unsigned levels;
    std::string deepest = deep_directory(m, 258, &levels);
    m.add_directory(deepest + "\\X");
    m.add_file(deepest + "\\X\\IN.TXT", 7);
    m.add_directory(BASE + "\\OTHER");
    m.add_file(BASE + "\\OTHER\\O.TXT", 20);
    m.keys = { 'n' };
    sim::run(m, { BASE });
    EXPECT_EQ(m.transcript, banner() + scanned(1, levels + 3, "20") + answered_no(BASE));
    EXPECT_EQ(m.exit_status, 0);
}

// The longest argument that leaves room for "\*.*" is 255 characters.
TEST(path_length, argument_of_255_characters_is_accepted_and_256_refused)
{
    sim::machine m = drives_acd();
    unsigned levels;
    std::string deepest = deep_directory(m, 259, &levels);
    ASSERT_EQ(deepest.size(), 255u);
    m.add_file(deepest + "\\F.TXT", 9);
    std::string longer = deepest + "\\Y";
    m.add_directory(longer);
    m.add_file(longer + "\\G.TXT", 4);
    std::string before = m.trees();

    m.keys = { 'y' };
    sim::run(m, { longer });
    EXPECT_EQ(m.transcript, banner() + not_a_directory(longer));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.trees(), before);

    sim::run(m, { deepest });
    EXPECT_EQ(m.transcript,
        banner() + scanned(1, 2, "9") + answered_yes(deepest) + directory_not_deleted(deepest + "\\Y")
            + not_complete(deepest));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_FALSE(m.exists(deepest + "\\F.TXT"));
    EXPECT_TRUE(m.exists(longer + "\\G.TXT"));
}
