// Real trees for the tests of the parallel walks: fresh folders on tmpfs
// (the disk where there is none), trees of many shapes from a seed, the
// sequential walks' own results to compare with, and (in count_consumer.h)
// the listing layer's side of the parallel count.
#pragma once

#include <set>
#include <stdint.h>
#include <string>
#include <vector>

#include "count_consumer.h"
#include "parallel_delete.h"
#include "parallel_scan.h"

namespace parallel_test {

// A fresh folder, removed afterwards with everything in it, whatever modes
// and flags the test left there.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

void remove_everything(const std::string& path);

// Makes parents as needed.
void make_directory(const std::string& path);
void make_file(const std::string& path, uint64_t size = 0, int mode = 0644);
void make_link(const std::string& path, const std::string& target);
void make_fifo(const std::string& path);
// Gives every file below root its owner's write permission.
void make_writable(const std::string& root);

// A tree of random shape below root (which exists): up to `depth` levels,
// directories with up to `fanout` subdirectories and `files` files, names
// of 1 to 40 characters and some of 200, sizes up to 64 KiB (and sparse
// ones of megabytes), links (out of the tree and dangling), fifos, hard
// links, empty directories. The same seed makes the same tree.
struct shape {
    unsigned seed = 1;
    unsigned depth = 4;
    unsigned fanout = 4;
    unsigned files = 12;
    unsigned read_only_percent = 0; // files without owner write permission
    std::string outside; // where links out of the tree point; none if empty
};
void grow(const std::string& root, const shape& s);

// The benchmark's tree: three levels of `fanout` directories, `files`
// files in every leaf, sizes 0 to 600 bytes from a fixed hash.
void grow_levels(const std::string& root, unsigned fanout, unsigned files);

// A chain of `depth` directories d/d/d..., one file in each.
void grow_chain(const std::string& root, unsigned depth);

std::ostream& operator<<(std::ostream& out, const counted& c);

// The count of the platform's own listing and the core's own scan, run on
// the real tree through the DOS services: the figures a run prints today.
counted sequential_scan(const std::string& root);

// The same rules walked here, with the limits of an engine, and the inode
// numbers of the directories the deletion must walk itself.
counted reference_scan(
    const std::string& root, const engine::walk_limits& limits, std::set<uint64_t>* problems);

// The limits of a walk of root as prunall walks it: its pattern is "C:" and
// the path, a separator and "*.*".
engine::walk_limits limits_for(const std::string& root);

int open_directory(const std::string& path);
uint64_t inode_of(const std::string& path);

// Every directory below root (root included), by path and inode number.
std::vector<std::pair<std::string, uint64_t>> directories_below(const std::string& root);

} // namespace parallel_test
