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

#include "feedback.h"
#include "host_paths.h"
#include "read_only_files.h"
#include "scan_feed.h"
#include "searches.h"
#include "stack_room.h"

namespace dos::host {

// The whole tree has been given: the workers stop (and the target's
// descriptor, which the scan took over, is closed), the problems stay for
// the deletion.
void scan_feed::end_scan()
{
    scan_.finish();
    feeding_ = false;
    scanned_ = true;
}

void scan_feed::push(engine::scan_node* node, const char* pattern, unsigned text_length, find_record* record)
{
    memcpy(text_, pattern, text_length < sizeof text_ ? text_length : sizeof text_);
    feedback::opened();
    feed_level& f = feeds_[depth_];
    f = feed_level {};
    f.node = node;
    f.serial = ++last_serial_;
    f.next = stage::dot;
    f.text_length = text_length;
    record->source = search_source::parallel_count;
    record->level = depth_;
    record->serial = f.serial;
    ++depth_;
}

void scan_feed::pop()
{
    feed_level& f = feeds_[--depth_];
    if (f.child != nullptr)
        scan_.done(f.child);
    scan_.done(f.node);
    f.serial = 0;
    if (depth_ == 0)
        end_scan();
}

// The end of a summary: a listing that broke off is a failure, with its
// reason told, as the host's listing would have given it.
int scan_feed::end_of_listing(feed_level& f)
{
    int error = scan_.failure(f.node);
    if (error == 0)
        return NO_MORE_FILES;
    report_unreadable(text_, f.text_length, error);
    return GENERAL_FAILURE;
}

int scan_feed::next(feed_level& f, find_record* record)
{
    if (f.next != stage::host_entries) {
        give(record, f.next == stage::dot ? "." : "..", DIRECTORY, 0);
        f.next = f.next == stage::dot ? stage::dot_dot : stage::host_entries;
        return 0;
    }
    // A subdirectory the core did not walk (its pattern would not fit) is
    // given up: below it nothing was counted.
    if (f.child != nullptr) {
        scan_.done(f.child);
        f.child = nullptr;
    }
    if (f.run_left == 0) {
        engine::scan_step step = scan_.next(f.node);
        if (step.kind == engine::scan_step::end)
            return end_of_listing(f);
        if (step.kind == engine::scan_step::subdirectory) {
            f.child = step.node;
            give(record, step.name, DIRECTORY, 0);
            child_length_ = static_cast<unsigned>(strlen(record->name));
            memcpy(child_name_, record->name, child_length_ + 1);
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

int scan_feed::find_first(const char* pattern, unsigned length, find_record* record)
{
    feed_level& top = feeds_[depth_ - 1];
    engine::scan_node* child = top.child;
    top.child = nullptr;
    bool named = child != nullptr && length == top.text_length + child_length_ + 1
        && memcmp(pattern + top.text_length, child_name_, child_length_) == 0
        && is_separator(pattern, pattern[length - 1]);
    if (child != nullptr && (!named || depth_ == MAX_LEVELS || !scan_.listable(child))) {
        // Why it could not be opened, as the host's open would have told.
        if (int error = named && depth_ < MAX_LEVELS ? scan_.failure(child) : 0; error != 0)
            report_unreadable(pattern, length, error);
        scan_.done(child);
        child = nullptr;
    }
    if (child == nullptr)
        return PATH_NOT_FOUND;
    push(child, pattern, length, record);
    return next(feeds_[depth_ - 1], record);
}

bool scan_feed::start(engine_resources& resources, engine::read_only_files read_only, int fd,
    const char* pattern, unsigned length, find_record* record, int* error)
{
    // The walk that follows the threads' count goes down on this thread's
    // stack, which must have its room before the threads map theirs.
    bool room = stack_room_for(levels_before_threads(MAX_LEVELS));
    engine::worker_pool* pool = room ? resources.pool() : nullptr;
    engine::scan_options options;
    if (pool == nullptr || !scan_may_start(fd, &options)) {
        resources.stop_pool();
        return false;
    }
    engine::walk_limits limits;
    limits.pattern_length = static_cast<unsigned>(strlen(pattern));
    limits.pattern_size = SEARCH_PATH_SIZE;
    limits.max_depth = MAX_LEVELS;
    limits.read_only = read_only;
    // The target's descriptor is the scan's from here on: one descriptor
    // for the target, as the sequential walk has.
    options.root = engine::root_descriptor::adopted;
    if (scan_.start(*pool, fd, limits, options) != 0) {
        // The sequential walk counts: the workers' stacks are its
        // address space again.
        resources.stop_pool();
        return false;
    }
    feeding_ = true;
    push(scan_.root(), pattern, length, record);
    *error = next(feeds_[0], record);
    return true;
}

int scan_feed::find_next(find_record* record)
{
    unsigned index = record->level;
    if (!feeding_ || index >= depth_ || feeds_[index].serial != record->serial)
        return NO_MORE_FILES;
    // Going on with an outer search gives up every search opened inside it.
    while (depth_ - 1 > index)
        pop();
    int error = next(feeds_[index], record);
    if (error != 0)
        pop();
    return error;
}

const engine::problem_set* scan_feed::problems() const
{
    return scanned_ ? &scan_.problems() : nullptr;
}

bool scan_feed::give_back_problems()
{
    if (!scanned_)
        return false;
    // No directory is handed over from now on.
    scanned_ = false;
    scan_.forget_problems();
    return true;
}

} // namespace dos::host
