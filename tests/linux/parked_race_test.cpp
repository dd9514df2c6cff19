// A deep tree changed while the program waits at the read-only question,
// deep down, with the shallow levels of the walk parked for want of
// descriptors: a parked level is opened again only as the very directory it
// was, so its listing never leads the deletion into another one.
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

using entries = std::vector<std::string>;

// A path relative to the working directory as the program shows it.
std::string dos_path(const std::string& path)
{
    return "C:" + path;
}

// The names listed after the subdirectory d.
entries listed_after_chain(int directory)
{
    entries names = host_order(directory);
    auto chain = std::find(names.begin(), names.end(), "d");
    return chain == names.end() ? entries {} : entries(chain + 1, names.end());
}

std::string path_of(unsigned depth)
{
    return chain_path("tree", depth);
}

// tree/d/.../d, 100 levels, with files zz0, zz1, ... beside the chain 10
// levels down, at least one of them listed after its d, and outside holds files of
// the same names. With 64 descriptors, the walk parks the upper levels on
// its way down, and on its way back up asks about a read-only file 50 levels
// down. Meanwhile the chain 11 levels down moves to outside/d: coming back
// up, the level 10 down is found to be outside, not the directory it listed,
// and the walk stops there.
TEST(parked_level_moved_at_the_read_only_question, is_not_taken_for_where_it_went)
{
    constexpr unsigned LEVELS = 100;
    constexpr unsigned SIDE = 10;
    constexpr unsigned QUESTION = 50;
    scratch where;
    // Hosts list a directory in the order of creation, the other way round,
    // or by a hash of the names: some files are made before the chain goes
    // on, and more after it if none of them is listed after it.
    build_chain(where, "tree", LEVELS, [&](int directory, unsigned depth) {
        if (depth == SIDE)
            for (unsigned i = 0; i < 4; ++i)
                file_at(directory, "zz" + std::to_string(i), 1);
        if (depth == QUESTION)
            file_at(directory, "ro0", 1, 0444);
    });
    entries after_chain; // the zz files that the walk meets after the chain
    int side = open((where.path() + "/" + path_of(SIDE)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(side, 0);
    after_chain = listed_after_chain(side);
    for (unsigned i = 4; after_chain.empty() && i < 200; ++i) {
        file_at(side, "zz" + std::to_string(i), 1);
        after_chain = listed_after_chain(side);
    }
    close(side);
    // One read-only file, listed after the chain where the walk comes back
    // up to it with the levels above still parked.
    std::string read_only;
    int asking = open((where.path() + "/" + path_of(QUESTION)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(asking, 0);
    for (unsigned i = 0; read_only.empty() && i < 200; ++i) {
        std::string name = "ro" + std::to_string(i);
        if (i > 0)
            file_at(asking, name, 1, 0444);
        if (listed_after_chain(asking).empty())
            ASSERT_EQ(unlinkat(asking, name.c_str(), 0), 0);
        else
            read_only = name;
    }
    close(asking);
    ASSERT_FALSE(read_only.empty());
    ASSERT_FALSE(after_chain.empty());
    unsigned side_files = 0;
    entries outside = { "outside/" };
    build(where, { directory("outside") });
    for (const std::string& name : listing(where.path() + "/" + path_of(SIDE)))
        if (name.rfind("zz", 0) == 0) {
            ++side_files;
            build(where, { file("outside/" + name, 1) });
            outside.push_back("outside/" + name);
        }

    run_options options;
    options.descriptor_limit = 64;
    terminal_run run(where, { "C:tree" }, options);
    ASSERT_TRUE(run.wait_for(on_terminal(
        statistics(side_files + 1, LEVELS + 1, side_files + 1) + read_only_found(1) + confirm())));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("y");
    ASSERT_TRUE(run.wait_for(
        on_terminal(read_only_file(dos_path(path_of(QUESTION) + "/" + read_only)) + confirm_read_only())));
    ASSERT_TRUE(run.wait_for_key_mode(false));
    ASSERT_EQ(
        rename((where.path() + "/" + path_of(SIDE + 1)).c_str(), (where.path() + "/outside/d").c_str()), 0);
    run.type("y\r");
    result r = run.finish();

    std::string moved = dos_path(path_of(SIDE + 1));
    EXPECT_EQ(r.out,
        on_terminal("y\n\n" + reason("cannot remove '" + moved + "': No such file or directory")
            + directory_not_deleted(moved) + not_complete("C:tree")));
    EXPECT_EQ(r.status, STATUS_NOT_DELETED);
    // What was outside stays; the moved part of the chain is emptied; of the
    // tree, the levels above the move are left with the files not reached.
    entries left = outside;
    left.push_back("outside/d/");
    for (unsigned depth = 0; depth <= SIDE; ++depth)
        left.push_back(path_of(depth) + "/");
    for (const std::string& name : after_chain)
        left.push_back(path_of(SIDE) + "/" + name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(listing(where.path()), left);
}

} // namespace
} // namespace host_test
