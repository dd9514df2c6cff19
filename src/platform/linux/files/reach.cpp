// How deep the walks reach: a directory whose path is too long for the path
// buffer cannot be entered, and the user learns why on standard error. The
// count does not ask about a tree that holds one: its figures would leave
// out what lies below, and the deletion could not end.
#include "feedback.h"
#include "services.h"

namespace dos {

namespace {

// The longest path of a directory that the walks enter: its search pattern
// adds a separator and "*.*", and the buffer keeps a terminator.
constexpr unsigned LONGEST_DIRECTORY_PATH = SEARCH_PATH_SIZE - 1 - (sizeof "/*.*" - 1);

} // namespace

void beyond_reach(walk which, const char* path)
{
    feedback::report_line line;
    line.text(which == walk::scan ? "cannot delete " : "cannot remove ").name(path);
    line.text(": its path is longer than ").number(LONGEST_DIRECTORY_PATH).text(" characters");
    if (which == walk::scan)
        line.text(", so the tree cannot be deleted whole; nothing was deleted");
    line.send();
}

} // namespace dos
