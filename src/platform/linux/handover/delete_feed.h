// The deletion walk's directories handed to the parallel deletion, and the
// entry where its threads stopped given to the core
// (engine_delete_feed.cpp).
#pragma once

#include <stdint.h>

#include "engine_resources.h"
#include "feedback.h"
#include "levels.h"
#include "parallel_delete.h"

namespace dos::host {

class delete_feed {
public:
    // The deletion walk of a target begins: what an earlier one's threads
    // stopped at is no longer to be given.
    void begins() { on_report_path_ = false; }
    // The directory fd has just been opened for listing at level `index`,
    // below `parent` (nullptr for the target), its search pattern
    // `pattern_length` characters long. When the count found it free of
    // `problems`, its contents are deleted here, and the listing then gives
    // what is left. The name the listing must give first, before the host's
    // entries, or nullptr.
    const char* enter_directory(engine_resources& resources, const engine::problem_set* problems,
        engine::read_only_files read_only, int fd, unsigned index, const level* parent,
        unsigned pattern_length);
    // The level at `index` is to give its next entry.
    void leave_entry(const level& l, unsigned index);
    // Whether the entry that `l`, the top level at `index`, gave last is the
    // one the threads failed on, with the host's errno of that failure.
    bool recorded_failure(const level& l, unsigned index, int* error) const;

private:
    void note_place(unsigned index, const level* parent);
    void take_report(unsigned index);
    const char* report_name_at(unsigned index, const level* parent) const;
    bool hand_over(engine_resources& resources, const engine::problem_set* problems,
        engine::read_only_files read_only, int fd, unsigned index, unsigned pattern_length);
    // Whether the level at `index` is the last of the report's path, where
    // the entry itself is given.
    bool at_reported_entry(unsigned index) const { return index == base_level_ + name_count_ - 1; }

    engine::parallel_delete deletion_;
    engine::delete_report report_;
    // What the threads have removed, for the handler of a signal that ends
    // the run while they work.
    feedback::threads_removals live_ {};
    // The path of the entry the threads stopped at, its names apart, and
    // the level each of them is given first at. (The arrays are left to the
    // zeroing of the one object's static storage.)
    char report_names_[engine::REPORT_PATH_SIZE + 1];
    unsigned name_starts_[engine::REPORT_PATH_SIZE / 2 + 1];
    unsigned name_count_ = 0;
    unsigned base_level_ = 0; // the level of the directory handed over
    bool on_report_path_ = false; // the core has not yet gone past the entry
    // The report's kind and errno: a failure is answered at the entry
    // itself (the last name of the path), which the core never goes past.
    bool report_failed_ = false;
    int report_error_ = 0;
    // The place in the walk (place_below) of the directory of each level,
    // as the scan's problems are kept: the core enters a subdirectory right
    // after its parent's level gave it, by that name.
    uint64_t places_[MAX_LEVELS];
};

} // namespace dos::host
