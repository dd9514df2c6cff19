// The run from start to end: the banner, then for each target validation,
// scan, question, deletion and final removal; and the exit status each
// ending gives.

#include "command.h"
#include "messages.h"
#include "print_formatted.h"
#include "search_path.h"
#include "services.h"
#include "walk.h"

namespace prunall {

namespace {

// One target, from its validation to the message that ends its dialogue:
// the exit status a run of it alone ends with.
int run_target(const char* argument)
{
    dos::begin_target(argument);
    if (!validate_target(argument))
        return dos::STATUS_NOT_DELETED;

    print_formatted(message_table[SCANNING]);
    char search_path[dos::SEARCH_PATH_SIZE];
    build_search_path(search_path, argument);
    listing target = scan_tree(search_path);
    bool is_root = is_root_pattern(search_path);

    // A target whose own listing broke off before it found anything may hold
    // anything: "nothing found" would tell a batch file that it is deleted.
    // Validation has just found it, so it is this listing that failed.
    if (target != listing::read && !scan_counted) {
        dos::write_stdout_char('\n');
        if (is_root)
            print_formatted(message_table[DRIVE_UNREADABLE], argument[0]);
        else
            print_formatted(message_table[NOT_A_DIRECTORY], argument);
        return dos::STATUS_NOT_DELETED;
    }

    // A directory too deep to enter leaves the figures short of the tree,
    // and the deletion would stop there. Where the platform says so, the run
    // ends with the count: no question about figures that are not the tree's.
    if (scan_out_of_reach && dos::DEEP_TREES == dos::deep_trees::refused) {
        print_formatted(message_table[DONE]);
        dos::beyond_reach(dos::walk::scan, work_path);
        return dos::STATUS_NOT_DELETED;
    }

    // The target directory itself goes too, unless it is a drive root.
    if (!is_root)
        ++dir_count;
    // Nothing found, which the exit status counts as deleted, only for a root
    // that lists nothing at all: not by the totals, which show 0 for 65,536
    // entries, and not for an entry that the first-entry rule passes over,
    // which the deletion would leave. Such a root goes on to the question
    // with the totals as counted.
    if (is_root && !scan_counted && !scan_passed_over) {
        print_formatted(message_table[NOTHING_FOUND]);
        return dos::STATUS_DELETED;
    }
    return delete_target(search_path, argument) ? dos::STATUS_DELETED : dos::STATUS_NOT_DELETED;
}

} // namespace

void main(int argc, char** argv)
{
    // The help screen deletes nothing, and its status says so.
    if (argc < 2) {
        show_help();
        dos::terminate(dos::STATUS_NOT_DELETED);
    }
    print_formatted(message_table[BANNER], VERSION);
    print_formatted(message_table[NOTICE]);
    // The first word alone, as DOS batch files expect it; where the platform
    // takes several, each in turn, as if the program were run once for each,
    // and the run counts as a deletion only when every one of them was.
    int end = dos::TARGETS == dos::targets::first_word ? 2 : argc;
    int status = dos::STATUS_DELETED;
    for (int i = 1; i < end; ++i)
        if (run_target(argv[i]) != dos::STATUS_DELETED)
            status = dos::STATUS_NOT_DELETED;
    dos::terminate(status);
}

} // namespace prunall
