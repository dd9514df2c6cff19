// The scan: one walk that counts the files, subdirectories and bytes below
// the target.

#include "search_path.h"
#include "walk.h"

namespace prunall {

dos::count_t file_count;
dos::count_t dir_count;
dos::byte_total_t byte_total;
bool scan_counted;
bool scan_passed_over;
bool scan_out_of_reach;

static listing scan_level(char* search_path);

// The first directory too deep to enter is kept for the run to name.
static void out_of_reach(const char* search_path, unsigned saved_length, const char* name)
{
    if (scan_out_of_reach)
        return;
    scan_out_of_reach = true;
    subdirectory_path(search_path, saved_length, name);
}

static void scan_entry(char* search_path, const dos::find_record& record, position where)
{
    switch (classify(record, where)) {
    case entry_kind::subdirectory: {
        // Counted before it is walked, so an empty or unreadable one counts too;
        // one too deep to enter is counted, not walked.
        ++dir_count;
        scan_counted = true;
        unsigned saved_length;
        if (descend_path(search_path, record.name, &saved_length) == fit::too_long
            || scan_level(search_path) == listing::out_of_reach)
            out_of_reach(search_path, saved_length, record.name);
        ascend_path(search_path, saved_length);
        break;
    }
    case entry_kind::file:
        ++file_count;
        byte_total += record.size;
        scan_counted = true;
        break;
    case entry_kind::passed_over:
        scan_passed_over = true;
        break;
    case entry_kind::dot_entry:
        break;
    }
}

// One directory's listing, and the subdirectories in it.
static listing scan_level(char* search_path)
{
    dos::find_record record;
    int error = dos::find_first(search_path, SEARCH_ATTRIBUTES, &record);
    if (error == dos::OUT_OF_REACH)
        return listing::out_of_reach;
    if (error != 0)
        return error == dos::FILE_NOT_FOUND || error == dos::NO_MORE_FILES ? listing::read
                                                                           : listing::unreadable;
    scan_entry(search_path, record, position::first);
    // Any error ends the listing and only makes the totals smaller; the
    // caller learns whether it was the end.
    while ((error = dos::find_next(&record)) == 0)
        scan_entry(search_path, record, position::later);
    return error == dos::NO_MORE_FILES ? listing::read : listing::unreadable;
}

listing scan_tree(char* search_path)
{
    file_count = 0;
    dir_count = 0;
    byte_total = 0;
    scan_counted = false;
    scan_passed_over = false;
    scan_out_of_reach = false;
    dos::begin_walk(dos::walk::scan);
    return scan_level(search_path);
}

} // namespace prunall
