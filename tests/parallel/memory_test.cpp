// The memory of the parallel count: what its node pool maps stays within
// what it reserved at its start, whatever the lengths of the names it
// meets, and goes back when the count ends.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "count_consumer.h"
#include "parallel_scan.h"
#include "parallel_trees.h"
#include "worker_pool.h"

namespace parallel_test {
namespace {

// Folders of empty folders, one folder for each length of name: the count
// frees the nodes of one folder's names as it goes and must use them again
// for the next one's.
void grow_names_of_every_length(const std::string& root, unsigned each)
{
    make_directory(root);
    for (unsigned length : { 4u, 23u, 24u, 60u, 130u, 220u, 255u }) {
        std::string folder = root + "/L" + std::to_string(length);
        make_directory(folder);
        for (unsigned e = 0; e < each; ++e) {
            std::string name = std::to_string(100000 + e).substr(6 - std::min(length, 5u));
            name.resize(length, 'n');
            make_directory(folder + "/" + name);
        }
    }
}

// Whether the page that holds address is mapped.
bool mapped_at(const void* address)
{
    long page = sysconf(_SC_PAGESIZE);
    auto start = reinterpret_cast<uintptr_t>(address) & ~static_cast<uintptr_t>(page - 1);
    unsigned char resident;
    return mincore(reinterpret_cast<void*>(start), static_cast<size_t>(page), &resident) == 0
        || errno != ENOMEM;
}

TEST(parallel_scan_memory, maps_no_more_than_it_reserved_whatever_the_names)
{
    temp_folder place;
    grow_names_of_every_length(place / "root", 2000);
    counted expected = sequential_scan(place / "root");
    for (unsigned threads : { 2u, 8u }) {
        for (unsigned long memory : { 64ul << 10, 1ul << 20 }) {
            engine::worker_pool pool;
            pool.start(threads - 1);
            engine::parallel_scan scan;
            engine::scan_options options;
            options.memory = memory;
            int fd = open_directory(place / "root");
            ASSERT_EQ(scan.start(pool, fd, limits_for(place / "root"), options), 0);
            close(fd);
            EXPECT_EQ(consume(scan, limits_for(place / "root")), expected);
            scan.finish();
            EXPECT_LE(scan.memory_mapped(), scan.memory_reserved())
                << threads << " threads, a budget of " << memory << " bytes";
        }
    }
}

// A chain of `levels` folders, each holding `width` empty folders besides
// the next one, made last so that a file system listing the newest first
// gives the way down first: the core's walk enters it and keeps, at every
// level, the folders listed after it.
void grow_deep_and_wide(const std::string& root, unsigned levels, unsigned width)
{
    std::string level = root;
    make_directory(level);
    for (unsigned depth = 0; depth < levels; ++depth) {
        for (unsigned w = 0; w < width; ++w)
            make_directory(level + "/w" + std::to_string(w));
        level += "/a";
        make_directory(level);
    }
}

TEST(parallel_scan_memory, maps_no_more_than_it_reserved_on_many_wide_levels)
{
    temp_folder place;
    grow_deep_and_wide(place / "root", 16, 1200);
    counted expected = sequential_scan(place / "root");
    engine::worker_pool pool;
    pool.start(1);
    engine::parallel_scan scan;
    engine::scan_options options;
    options.memory = 64 << 10;
    int fd = open_directory(place / "root");
    ASSERT_EQ(scan.start(pool, fd, limits_for(place / "root"), options), 0);
    close(fd);
    EXPECT_EQ(consume(scan, limits_for(place / "root")), expected);
    scan.finish();
    EXPECT_LE(scan.memory_mapped(), scan.memory_reserved());
}

TEST(parallel_scan_memory, gives_back_every_chunk_it_used)
{
    temp_folder place;
    grow_names_of_every_length(place / "root", 500);
    engine::worker_pool pool;
    pool.start(3);
    engine::parallel_scan scan;
    int fd = open_directory(place / "root");
    ASSERT_EQ(scan.start(pool, fd, limits_for(place / "root")), 0);
    close(fd);
    // The root's node is in the first chunk the count took. Every folder's
    // subfolders are taken and none is done with, so that all 3,500 nodes
    // are alive at the end, in several chunks.
    const void* first_chunk = scan.root();
    ASSERT_TRUE(mapped_at(first_chunk));
    ASSERT_TRUE(scan.listable(scan.root()));
    unsigned taken = 0;
    for (engine::scan_step folder = scan.next(scan.root()); folder.kind != engine::scan_step::end;
         folder = scan.next(scan.root())) {
        ASSERT_EQ(folder.kind, engine::scan_step::subdirectory);
        ASSERT_TRUE(scan.listable(folder.node));
        for (engine::scan_step s = scan.next(folder.node); s.kind != engine::scan_step::end;
             s = scan.next(folder.node))
            ++taken;
    }
    EXPECT_EQ(taken, 7u * 500);
    EXPECT_GE(scan.memory_mapped(), 3 * engine::node_pool::CHUNK);
    scan.finish();
    EXPECT_FALSE(mapped_at(first_chunk));
}

} // namespace
} // namespace parallel_test
