// xfs with big trees: 100,000 files in a thousand folders, and one folder
// of 100,000 entries, whose listing xfs keeps as a B+tree of many blocks.
// The figures are the plain count's and everything goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

namespace fs_test {
namespace {

using namespace host_test;

constexpr unsigned BIG = 100000;

// Sparse files of 0 to 999 bytes: the figures have bytes to add up, and
// the image holds no data.
uint64_t size_of(unsigned number)
{
    return number % 1000;
}

// "d7" (built with snprintf: GCC 12 warns falsely of "d" + a string).
std::string numbered(const char* prefix, unsigned number)
{
    char name[32];
    snprintf(name, sizeof name, "%s%u", prefix, number);
    return name;
}

int folder_at(int parent, const std::string& name)
{
    if (mkdirat(parent, name.c_str(), 0755) != 0)
        return -1;
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// 100 folders of 10 folders of 100 files.
totals make_tree_of_big_files(const std::string& tree)
{
    totals made { 0, 1, 0 };
    int top = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (unsigned a = 0; a < 100; ++a) {
        int middle = folder_at(top, numbered("d", a));
        for (unsigned b = 0; b < 10; ++b) {
            int leaf = folder_at(middle, numbered("e", b));
            made.bytes += make_files(leaf, BIG / 1000, size_of);
            made.files += BIG / 1000;
            close(leaf);
        }
        close(middle);
        made.dirs += 11;
    }
    close(top);
    return made;
}

// One folder of 100,000 entries: files, and every thousandth a folder
// with a file in it and the one after it a link.
totals make_folder_of_big_files(const std::string& tree)
{
    constexpr unsigned OTHERS = BIG / 1000;
    int top = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    totals made { BIG - 2 * OTHERS, 1, make_files(top, BIG - 2 * OTHERS, size_of) };
    for (unsigned i = 0; i < OTHERS; ++i) {
        int inner = folder_at(top, numbered("sub", i));
        made.bytes += make_files(inner, 1, size_of);
        close(inner);
        std::string text = numbered("f", i);
        if (symlinkat(text.c_str(), top, numbered("link", i).c_str()) == 0)
            made.bytes += text.size();
        made.files += 2;
        made.dirs += 1;
    }
    close(top);
    return made;
}

class xfs : public on_file_system<file_system_kind::xfs> {
protected:
    // Makes the tree with make, beside a folder outside, and deletes it.
    void expect_deleted(totals (*make)(const std::string& tree))
    {
        build_in_source({ directory("tree"), file("outside/keep.txt", 2) });
        totals made = make(in_view("tree"));
        totals counted = plain_count(in_view("tree"));
        EXPECT_EQ(counted, made);

        result r = run_on_tree("y");
        EXPECT_EQ(r.out,
            on_linux(banner() + scanned(counted.files, counted.dirs, counted.bytes) + deleted("C:tree")));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, STATUS_DELETED);
        EXPECT_EQ(listing(in_view()), (entries { "outside/", "outside/keep.txt" }));
    }
};

TEST_P(xfs, a_tree_of_100000_files_in_1100_folders_is_counted_and_deleted)
{
    expect_deleted(make_tree_of_big_files);
}

TEST_P(xfs, one_folder_of_100000_entries_is_counted_and_deleted)
{
    expect_deleted(make_folder_of_big_files);
}

INSTANTIATE_TEST_SUITE_P(filesystems, xfs, testing::Values(1, 8), thread_name);

} // namespace
} // namespace fs_test
