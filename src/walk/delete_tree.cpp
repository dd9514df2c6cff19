// The delete walk: depth first, each entry deleted after the directories
// below it, with the question before each read-only file.

#include "messages.h"
#include "print_formatted.h"
#include "search_path.h"
#include "walk.h"

namespace prunall {

int confirm_read_only(const char* path)
{
    dos::begin_line_question();
    print_formatted(message_table[READ_ONLY_FILE], path);
    print_formatted(message_table[CONFIRM_READ_ONLY]);
    // The first character of the line is the answer and the next one, normally
    // the end of the line, goes with it; the rest waits for the next prompt.
    int answer = dos::read_stdin_char();
    dos::read_stdin_char();
    dos::write_stdout_char('\n');
    if (answer != 'Y' && answer != 'y')
        return 0;
    if (dos::set_file_attributes(path, 0) != 0) {
        print_formatted(message_table[ATTRIBUTES_NOT_CHANGED]);
        return 0;
    }
    return 1;
}

static int delete_level(char* search_path);

// A directory too deep to enter stops the walk: the platform's reason with
// its whole path, then row 16 with shown.
static int stop_out_of_reach(const char* path, const char* shown)
{
    dos::beyond_reach(dos::walk::deletion, path);
    print_formatted(message_table[DIRECTORY_NOT_DELETED], shown);
    return 0;
}

static int delete_subdirectory(char* search_path, const char* name)
{
    unsigned saved_length;
    if (descend_path(search_path, name, &saved_length) == fit::too_long) {
        // search_path holds as much of the subdirectory's name as fits.
        subdirectory_path(search_path, saved_length, name);
        return stop_out_of_reach(work_path, search_path);
    }
    if (!delete_level(search_path))
        return 0;
    child_dir_path(search_path, saved_length, name);
    if (dos::remove_directory(search_path) != 0) {
        print_formatted(message_table[DIRECTORY_NOT_DELETED], search_path);
        return 0;
    }
    ascend_path(search_path, saved_length);
    return 1;
}

static int delete_file_entry(const char* search_path, const char* name)
{
    if (entry_path(search_path, name) == fit::too_long) {
        print_formatted(message_table[FILE_NOT_DELETED], work_path);
        return 0;
    }
    // A file whose attributes cannot be read counts as not read-only.
    unsigned attributes;
    if (dos::get_file_attributes(work_path, &attributes) != 0)
        attributes = 0;
    if ((attributes & dos::READ_ONLY) != 0 && !confirm_read_only(work_path))
        return 0;
    if (dos::delete_file(work_path) != 0) {
        print_formatted(message_table[FILE_NOT_DELETED], work_path);
        return 0;
    }
    return 1;
}

// What became of one entry: gone (or never to be deleted, as "." and ".."),
// left on the disk by the first-entry rule, or the walk must stop.
enum class outcome { done, left, stop };

static outcome delete_entry(char* search_path, const dos::find_record& record, position where)
{
    switch (classify(record, where)) {
    case entry_kind::subdirectory:
        return delete_subdirectory(search_path, record.name) ? outcome::done : outcome::stop;
    case entry_kind::file:
        return delete_file_entry(search_path, record.name) ? outcome::done : outcome::stop;
    case entry_kind::dot_entry:
        return outcome::done;
    case entry_kind::passed_over:
        return outcome::left;
    }
    return outcome::stop;
}

// The end of a listing, told apart from a failure to read it: a directory that
// cannot be listed may still hold entries.
static bool listing_ended(int error, position where)
{
    if (error == dos::NO_MORE_FILES)
        return true;
    return where == position::first && (error == dos::FILE_NOT_FOUND || error == dos::PATH_NOT_FOUND);
}

// What each directory clears of work_path before its listing: every entry
// path is written whole, terminator included, so only DOS's own program
// needs more than an empty text.
static constexpr unsigned LEVEL_CLEAR_SIZE
    = dos::LEVEL_CLEARS == dos::level_clears::whole_buffer ? dos::WORK_PATH_SIZE : 1;

// One directory's listing, everything in it deleted.
static int delete_level(char* search_path)
{
    clear_buffer(work_path, LEVEL_CLEAR_SIZE);
    dos::find_record record;
    int error = dos::find_first(search_path, SEARCH_ATTRIBUTES, &record);
    if (error == dos::OUT_OF_REACH) {
        strip_pattern(search_path);
        return stop_out_of_reach(search_path, search_path);
    }
    if (error != 0)
        return listing_ended(error, position::first) ? 1 : 0;
    // A first entry that the walk passes over stays on the disk. The walk
    // goes on with the others, but the tree is not gone, so it cannot end as
    // a complete deletion.
    outcome first = delete_entry(search_path, record, position::first);
    if (first == outcome::stop)
        return 0;
    for (;;) {
        error = dos::find_next(&record);
        if (error != 0)
            return listing_ended(error, position::later) && first != outcome::left ? 1 : 0;
        if (delete_entry(search_path, record, position::later) == outcome::stop)
            return 0;
    }
}

int delete_tree(char* search_path)
{
    dos::begin_walk(dos::walk::deletion);
    return delete_level(search_path);
}

} // namespace prunall
