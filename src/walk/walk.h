// The two tree walks: the scan that counts and the walk that deletes.
#pragma once

#include "services.h"

namespace prunall {

// The totals of the scan: each scan counts its tree from zero. The command
// flow then adds the target itself to dir_count (main.cpp), since it goes
// too unless it is a drive root.
extern dos::count_t file_count;
extern dos::count_t dir_count;
extern dos::byte_total_t byte_total;

// What the scan met, told apart from the totals, which wrap at 65536 on DOS:
// whether it counted any entry, and whether it passed over one by the
// first-entry rule, which then stays on the disk.
extern bool scan_counted;
extern bool scan_passed_over;
// And whether it met a directory too deep to enter, counted but not walked:
// the first one's path is in work_path.
extern bool scan_out_of_reach;

// Every search of both walks lists plain, read-only and archive files and the
// subdirectories.
inline constexpr unsigned SEARCH_ATTRIBUTES = dos::DIRECTORY;

// The first entry of a listing is judged by a stricter rule than the ones
// after it: it matters only in a drive root, where "." is not listed first.
// An entry that the rule passes over is neither counted nor deleted.
enum class position { first, later };
enum class entry_kind { subdirectory, file, dot_entry, passed_over };
entry_kind classify(const dos::find_record& record, position where);

// Whether a directory's own listing was read to its end: its search found
// entries, none (02h) or no more (12h), and its last find_next said no more.
// Any other code, 03h included, leaves it unread: the directory may hold
// anything. A search refused for its depth (OUT_OF_REACH) leaves it out of
// reach.
enum class listing { read, unreadable, out_of_reach };

// Counts the tree below search_path (pattern form) into the totals, from
// zero, and gives search_path back as it was. Reports nothing; the result says only whether
// the directory's own listing was read, not those below it, whose errors just
// make the totals smaller.
listing scan_tree(char* search_path);

// Deletes everything below search_path (pattern form), depth first. 1 when
// every entry is gone, with search_path as it was; 0 when the walk stopped,
// after its message, or left an entry that the first-entry rule passes over.
int delete_tree(char* search_path);

// The second question, before a read-only file: 1 when the answer was yes and
// the file's attributes are cleared.
int confirm_read_only(const char* path);

} // namespace prunall
