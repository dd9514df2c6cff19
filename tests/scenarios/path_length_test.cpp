// Paths at the end of search_path's 259 characters: nothing is written past
// it (the asan build checks every byte); a subdirectory whose pattern would
// not fit is counted by the scan but not walked, and stops the delete walk
// with DIRECTORY_NOT_DELETED naming it, cut to fit.
#include <gtest/gtest.h>

#include "scenario.h"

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

} // namespace

// The deepest pattern fills the buffer exactly, and the longest file name
// after it still fits the scratch buffer.
TEST(PathLength, PatternOfExactly259CharactersIsWalked)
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
TEST(PathLength, PatternOf260CharactersIsCountedButNotWalked)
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
}

// A subdirectory whose own path is longer than the buffer: DIRECTORY_NOT_DELETED shows the
// first 259 characters of it. The files listed before it are gone.
TEST(PathLength, DirectoryPathBeyondTheBufferIsShownCutToFit)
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
}

// A too-deep subdirectory found by the scan at any depth leaves the rest of
// the count as it is: directories beside it are walked.
TEST(PathLength, SiblingsOfATooDeepDirectoryAreCounted)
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
TEST(PathLength, ArgumentOf255CharactersIsAcceptedAnd256Refused)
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
