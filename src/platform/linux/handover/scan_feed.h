// The core's scan answered from the parallel count's summaries, search by
// search (engine_scan_feed.cpp).
#pragma once

#include <stdint.h>

#include "engine_resources.h"
#include "levels.h"
#include "parallel_scan.h"
#include "services.h"

namespace dos::host {

class scan_feed {
public:
    // The scan's first search, at the target, whose directory is open as fd:
    // true when the count starts and takes fd over, with the search's first
    // entry in *record and its result in *error; false when the listings
    // count (the workers' stacks are then given back).
    bool start(engine_resources& resources, engine::read_only_files read_only, int fd, const char* pattern,
        unsigned length, find_record* record, int* error);
    // From the start until the target's search has given its last entry, or
    // been given up.
    bool feeding() const { return feeding_; }
    // A search below the target while the feed lasts, its directory the
    // first `length` characters of pattern: it is for the subdirectory the
    // search above gave last, else it finds no path.
    int find_first(const char* pattern, unsigned length, find_record* record);
    // The next entry of one of the feed's searches.
    int find_next(find_record* record);

    // The directories the deletion must walk itself, once the feed has
    // given the whole tree; nullptr before, and once forgotten.
    const engine::problem_set* problems() const;
    // A new scan: the problems of the one before are no longer this one's.
    void forget_problems() { scanned_ = false; }
    // Gives back the memory of the problems: false when none were held.
    bool give_back_problems();

private:
    // One search of the feed.
    struct feed_level {
        engine::scan_node* node;
        uint32_t serial;
        stage next;
        uint64_t run_left; // entries of the current run not yet given
        uint64_t run_bytes; // bytes the next entry of the run carries
        engine::scan_node* child; // the subdirectory given last, until its search
        unsigned text_length; // of the search's directory, its separator included
    };

    void end_scan();
    void push(engine::scan_node* node, const char* pattern, unsigned text_length, find_record* record);
    void pop();
    int end_of_listing(feed_level& f);
    int next(feed_level& f, find_record* record);

    // The arrays are left to the zeroing of the one object's static storage:
    // a constructor that cleared them would touch every page of them.
    feed_level feeds_[MAX_LEVELS];
    unsigned depth_ = 0;
    uint32_t last_serial_ = 0;
    // The name of the subdirectory the top search gave last: the core's next
    // search, if any, is for it.
    char child_name_[NAME_SIZE];
    unsigned child_length_ = 0;
    // The directories of the open searches: each search's pattern begins
    // with that of the search above it.
    char text_[SEARCH_PATH_SIZE];
    engine::parallel_scan scan_;
    bool feeding_ = false;
    bool scanned_ = false; // the feed has given the whole tree: problems() holds
};

} // namespace dos::host
