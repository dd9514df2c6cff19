// The core's scan fed from the parallel scan's summaries: the searches of
// the scan walk are answered from them, without a listing of their own.
//
// Each search gives "." and "..", as the host's listings do, then its
// directory's summary step by step: a subdirectory by its real name, and
// the other entries of a run one by one as files of attribute 20h, the
// first carrying the run's bytes and the rest none, so that the core's sum
// is the run's bytes. The totals are those of the sequential listing
// whatever the threads do: a summary step only ever stands for entries that
// have been looked at completely.
#include <string.h>

#include "engine_resources.h"
#include "engine_state.h"
#include "engine_walks.h"
#include "feedback.h"
#include "host_paths.h"
#include "read_only_files.h"
#include "stack_room.h"

namespace dos::host {

namespace {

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

feed_level feeds[MAX_LEVELS];
unsigned feed_depth;
uint32_t next_serial = 1;
// The name of the subdirectory the top search gave last: the core's next
// search, if any, is for it.
char child_name[NAME_SIZE];
unsigned child_length;
// The directories of the open searches: each search's pattern begins with
// that of the search above it.
char feed_text[SEARCH_PATH_SIZE];

engine::parallel_scan scan;
bool feeding;

// The whole tree has been given: the workers stop (and the target's
// descriptor, which the scan took over, is closed), the problems stay for
// the deletion.
void end_scan()
{
    scan.finish();
    feeding = false;
    set_scanned_problems(&scan.problems());
}

void push_feed(engine::scan_node* node, const char* pattern, unsigned text_length, find_record* record)
{
    memcpy(feed_text, pattern, text_length < sizeof feed_text ? text_length : sizeof feed_text);
    feedback::opened();
    feed_level& f = feeds[feed_depth];
    f = feed_level {};
    f.node = node;
    f.serial = next_serial++;
    f.next = stage::dot;
    f.text_length = text_length;
    record->source = search_source::parallel_count;
    record->level = feed_depth;
    record->serial = f.serial;
    ++feed_depth;
}

void pop_feed()
{
    feed_level& f = feeds[--feed_depth];
    if (f.child != nullptr)
        scan.done(f.child);
    scan.done(f.node);
    f.serial = 0;
    if (feed_depth == 0)
        end_scan();
}

// The end of a summary: a listing that broke off is a failure, with its
// reason told, as the host's listing would have given it.
int end_of_listing(feed_level& f)
{
    int error = scan.failure(f.node);
    if (error == 0)
        return NO_MORE_FILES;
    report_unreadable(feed_text, f.text_length, error);
    return GENERAL_FAILURE;
}

int feed_next(feed_level& f, find_record* record)
{
    if (f.next != stage::host_entries) {
        give(record, f.next == stage::dot ? "." : "..", DIRECTORY, 0);
        f.next = f.next == stage::dot ? stage::dot_dot : stage::host_entries;
        return 0;
    }
    // A subdirectory the core did not walk (its pattern would not fit) is
    // given up: below it nothing was counted.
    if (f.child != nullptr) {
        scan.done(f.child);
        f.child = nullptr;
    }
    if (f.run_left == 0) {
        engine::scan_step step = scan.next(f.node);
        if (step.kind == engine::scan_step::end)
            return end_of_listing(f);
        if (step.kind == engine::scan_step::subdirectory) {
            f.child = step.node;
            give(record, step.name, DIRECTORY, 0);
            child_length = static_cast<unsigned>(strlen(record->name));
            memcpy(child_name, record->name, child_length + 1);
            feedback::listed(true, 0);
            return 0;
        }
        f.run_left = step.count;
        f.run_bytes = step.bytes;
        // The core goes through every run it is given.
        count_read_only(step.read_only);
    }
    --f.run_left;
    give(record, "", ARCHIVE, f.run_bytes);
    feedback::listed(false, f.run_bytes);
    f.run_bytes = 0;
    return 0;
}

// A search below the target while the feed lasts: for the subdirectory
// that the top search has just given.
int feed_subdirectory(const char* pattern, unsigned length, find_record* record)
{
    feed_level& top = feeds[feed_depth - 1];
    engine::scan_node* child = top.child;
    top.child = nullptr;
    bool named = child != nullptr && length == top.text_length + child_length + 1
        && memcmp(pattern + top.text_length, child_name, child_length) == 0
        && is_separator(pattern, pattern[length - 1]);
    if (child != nullptr && (!named || feed_depth == MAX_LEVELS || !scan.listable(child))) {
        // Why it could not be opened, as the host's open would have told.
        if (int error = named && feed_depth < MAX_LEVELS ? scan.failure(child) : 0; error != 0)
            report_unreadable(pattern, length, error);
        scan.done(child);
        child = nullptr;
    }
    if (child == nullptr)
        return PATH_NOT_FOUND;
    push_feed(child, pattern, length, record);
    return feed_next(feeds[feed_depth - 1], record);
}

} // namespace

bool engine_find_first(const char* pattern, unsigned length, unsigned, find_record* record, int* error)
{
    if (!feeding)
        return false;
    *error = feed_subdirectory(pattern, length, record);
    return true;
}

bool engine_scan_target(
    int fd, const char* pattern, unsigned length, unsigned attributes, find_record* record, int* error)
{
    if (open_levels() != 0 || engine_threads() < 2 || current_walk() != engine_walk::scan
        || (attributes & DIRECTORY) == 0)
        return false;
    // The walk that follows the threads' count goes down on this thread's
    // stack, which must have its room before the threads map theirs.
    bool room = stack_room_for(levels_before_threads(MAX_LEVELS));
    engine::worker_pool* pool = room ? engine_pool() : nullptr;
    engine::scan_options options;
    if (pool == nullptr || !scan_may_start(fd, &options)) {
        stop_engine_pool();
        return false;
    }
    engine::walk_limits limits;
    limits.pattern_length = static_cast<unsigned>(strlen(pattern));
    limits.pattern_size = SEARCH_PATH_SIZE;
    limits.max_depth = MAX_LEVELS;
    limits.read_only = read_only_limit();
    // The target's descriptor is the scan's from here on: one descriptor
    // for the target, as the sequential walk has.
    options.root = engine::root_descriptor::adopted;
    if (scan.start(*pool, fd, limits, options) != 0) {
        // The sequential walk counts: the workers' stacks are its
        // address space again.
        stop_engine_pool();
        return false;
    }
    feeding = true;
    push_feed(scan.root(), pattern, length, record);
    *error = feed_next(feeds[0], record);
    return true;
}

bool give_back_memory()
{
    bool held = stop_engine_pool();
    if (scanned_problems() != nullptr) {
        // No directory is handed over from now on.
        set_scanned_problems(nullptr);
        scan.forget_problems();
        held = true;
    }
    return held;
}

int engine_find_next(find_record* record)
{
    unsigned index = record->level;
    if (!feeding || index >= feed_depth || feeds[index].serial != record->serial)
        return NO_MORE_FILES;
    // Going on with an outer search gives up every search opened inside it.
    while (feed_depth - 1 > index)
        pop_feed();
    int error = feed_next(feeds[index], record);
    if (error != 0)
        pop_feed();
    return error;
}

} // namespace dos::host
