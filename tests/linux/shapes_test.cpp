// Whole runs on trees of unusual shapes: names that only begin like "." and
// "..", and listings too wide for one read deep down, where the levels share
// small buffers. Every entry is counted and deleted.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

struct shape {
    const char* name;
    std::vector<node> tree;
    unsigned files;
    unsigned directories;
    uint64_t bytes;
};

void PrintTo(const shape& s, std::ostream* out)
{
    *out << s.name;
}

// A chain tree/w1/w2/.../wN with width files of long names in tree and in
// each of its directories; file i of a level has i % 7 bytes.
std::vector<node> wide_chain(unsigned levels, unsigned width, unsigned name_length)
{
    std::vector<node> tree;
    std::string directory = "tree";
    for (unsigned level = 0; level <= levels; ++level) {
        if (level > 0)
            directory += "/w" + std::to_string(level);
        tree.push_back(host_test::directory(directory));
        for (unsigned i = 0; i < width; ++i) {
            std::string name = std::to_string(i) + "-";
            name += std::string(name_length - name.size(), 'a' + static_cast<char>(level % 26));
            tree.push_back(file(directory + "/" + name, i % 7));
        }
    }
    return tree;
}

uint64_t wide_chain_bytes(unsigned levels, unsigned width)
{
    uint64_t level = 0;
    for (unsigned i = 0; i < width; ++i)
        level += i % 7;
    return level * (levels + 1);
}

const shape SHAPES[] = {
    // Only "." and ".." are a directory's own entries.
    { "names_that_begin_with_dots",
        { file("tree/.x/...", 1), file("tree/.x/.x", 2), file("tree/..x/..x", 4), file("tree/.../.x/f", 8),
            file("tree/.../..y", 16), file("tree/.y", 32), file("tree/..y", 64),
            file("tree/sub/.../...", 128), directory("tree/.z"), directory("tree/..z"),
            directory("tree/sub/.../....") },
        8, 10, 255 },
    // Every level from the top to fourteen down holds more than one read of
    // its buffer.
    { "wide_listings_on_every_level", wide_chain(14, 400, 200), 15 * 400, 15, wide_chain_bytes(14, 400) },
    { "wide_listings_of_the_longest_names", wide_chain(12, 150, 255), 13 * 150, 13,
        wide_chain_bytes(12, 150) },
};

class shaped_tree : public testing::TestWithParam<shape> { };

TEST_P(shaped_tree, is_counted_exactly_and_deleted_completely)
{
    const shape& s = GetParam();
    scratch where;
    build(where, s.tree);
    result r = run_prunall(where, { "C:tree" }, "y");
    EXPECT_EQ(r.out, on_linux(banner() + scanned(s.files, s.directories, s.bytes) + deleted("C:tree")));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, STATUS_DELETED);
    EXPECT_EQ(listing(where.path()), entries {});
}

INSTANTIATE_TEST_SUITE_P(
    linux, shaped_tree, testing::ValuesIn(SHAPES), [](const auto& info) { return info.param.name; });

} // namespace
} // namespace host_test
