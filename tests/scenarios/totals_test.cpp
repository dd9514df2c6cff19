// The totals of STATISTICS: 16-bit counts that wrap, and a byte total that takes
// every 32-bit size as unsigned and is printed exactly beyond 2^32.
#include <gtest/gtest.h>

#include "scenario.h"

using namespace scenario;

namespace {

// Below C:\TEMP: `dirs` subdirectories with `files_each` files of one byte,
// and `loose` one-byte files in C:\TEMP itself.
sim::machine wide_tree(unsigned dirs, unsigned files_each, unsigned loose)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    for (unsigned d = 0; d < dirs; ++d) {
        std::string dir = "C:\\TEMP\\D" + std::to_string(d);
        m.add_directory(dir);
        for (unsigned f = 0; f < files_each; ++f)
            m.add_file(dir + "\\F" + std::to_string(f), 1);
    }
    for (unsigned f = 0; f < loose; ++f)
        m.add_file("C:\\TEMP\\L" + std::to_string(f), 1);
    return m;
}

// Below C:\TEMP: `dirs` subdirectories holding `each` empty subdirectories.
sim::machine many_directories(unsigned dirs, unsigned each)
{
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    for (unsigned d = 0; d < dirs; ++d) {
        std::string dir = "C:\\TEMP\\D" + std::to_string(d);
        m.add_directory(dir);
        for (unsigned s = 0; s < each; ++s)
            m.add_directory(dir + "\\S" + std::to_string(s));
    }
    return m;
}

} // namespace

// 65,536 files show as 0; the deletion itself is not affected.
TEST(counts, file_count_wraps_at_65536_and_the_deletion_still_completes)
{
    sim::machine m = wide_tree(256, 256, 0);
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_FALSE(m.hung);
    EXPECT_EQ(m.transcript,
        banner() + scanned(0, 257, "65536") + answered_yes("C:\\TEMP") + successful("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "");
    EXPECT_EQ(m.calls(sim::service::delete_file), 65536u);
}

TEST(counts, file_count_just_below_and_above_the_wrap)
{
    struct {
        unsigned loose;
        unsigned shown;
        const char* bytes;
    } cases[] = { { 255, 65535, "65535" }, { 257, 1, "65537" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        sim::machine m = wide_tree(255, 256, c.loose);
        m.keys = { 'n' };
        sim::run(m, { "C:\\TEMP" });
        EXPECT_EQ(m.transcript, banner() + scanned(c.shown, 256, c.bytes) + answered_no("C:\\TEMP"));
        EXPECT_EQ(m.exit_status, 0);
    }
}

// The target itself is the 65,536th directory: the count shows 0.
TEST(counts, directory_count_wraps_with_the_target_itself)
{
    sim::machine m = many_directories(255, 256);
    m.add_file("C:\\TEMP\\F", 3);
    m.keys = { 'n' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_EQ(m.transcript, banner() + scanned(1, 0, "3") + answered_no("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 0);
}

// Taken literally, the test for "nothing found" reads the wrapped counts:
// a directory whose 65,535 empty subdirectories and itself make 65,536
// directories, or a root of 65,536 empty files, would be reported as empty
// with status 1 and stay. They are not empty: the question shows the wrapped
// counts, and the deletion goes on.
TEST(counts, wrapped_directory_count_is_not_nothing_found)
{
    sim::machine m = many_directories(255, 256);
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    EXPECT_FALSE(m.hung);
    EXPECT_EQ(m.transcript, banner() + scanned(0, 0, "0") + deleted("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "");
}

// (Declined: deleting each of 65,536 files by name from one directory would
// take the simulated machine seconds.)
TEST(counts, root_of_wrapped_empty_files_is_not_nothing_found)
{
    sim::machine m = drives_acd();
    for (unsigned f = 0; f < 65536; ++f)
        m.add_file("A:\\F" + std::to_string(f), 0);
    std::string before = m.trees();
    m.keys = { 'n' };
    sim::run(m, { "A:" });
    EXPECT_FALSE(m.hung);
    EXPECT_EQ(m.transcript, banner() + scanned(0, 0, "0") + answered_no("A:\\"));
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.trees(), before);
}

namespace {

struct size_case {
    const char* name;
    std::vector<uint32_t> sizes;
    std::string shown;
};

void PrintTo(const size_case& c, std::ostream* out)
{
    *out << c.name;
}

class byte_total : public testing::TestWithParam<size_case> { };

} // namespace

TEST_P(byte_total, adds_sizes_as_unsigned_and_prints_the_whole_number)
{
    const size_case& c = GetParam();
    sim::machine m = drives_acd();
    m.add_directory("C:\\TEMP");
    for (size_t i = 0; i < c.sizes.size(); ++i)
        m.add_file("C:\\TEMP\\F" + std::to_string(i), c.sizes[i]);
    m.keys = { 'y' };
    sim::run(m, { "C:\\TEMP" });
    auto files = static_cast<unsigned>(c.sizes.size());
    EXPECT_EQ(m.transcript,
        banner() + scanned(files, 1, c.shown) + answered_yes("C:\\TEMP") + successful("C:\\TEMP"));
    EXPECT_EQ(m.exit_status, 1);
    EXPECT_EQ(m.tree('C'), "");
}

INSTANTIATE_TEST_SUITE_P(sizes, byte_total,
    testing::Values(size_case { "two_to_the_31", { 0x80000000u }, "2147483648" },
        size_case { "largest_size", { 0xFFFFFFFFu }, "4294967295" },
        size_case { "two_halves", { 0x80000000u, 0x80000000u }, "4294967296" },
        size_case { "just_past_two_to_the_32", { 0xFFFFFFFFu, 2 }, "4294967297" },
        size_case { "mixed", { 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x80000001u, 7 }, "10737418246" },
        size_case { "a_thousand_largest", std::vector<uint32_t>(1000, 0xFFFFFFFFu), "4294967295000" }),
    [](const testing::TestParamInfo<size_case>& info) { return std::string(info.param.name); });
