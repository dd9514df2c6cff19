// The working directory and a target: Windows holds the process's current
// directory open without delete sharing, so a target that is the working
// directory, or holds it, could be emptied around it but never removed. It
// is refused before anything is counted, as the Linux program refuses it.
#include "working_directory.h"

#include "text.h"

namespace dos::windows {

namespace {

// Where the process worked when the program started, as its final path;
// units 0 when it could not be told.
final_path working;

} // namespace

void take_working_directory()
{
    static char16_t here[FINAL_PATH_SIZE + 1];
    unsigned units = 0;
    working.units = 0;
    if (win->current_directory(here, FINAL_PATH_SIZE + 1, &units) != 0 || units == 0
        || units > FINAL_PATH_SIZE)
        return;
    static char text[SEARCH_PATH_SIZE];
    unsigned bytes = 0;
    if (!to_utf8(here, units, text, sizeof text, &bytes))
        return;
    // Where it really is, so that a junction into the target is seen
    // through; where it cannot be opened, nothing holds it.
    static final_path whole;
    handle h = nullptr;
    if (whole_path(text, bytes, &whole) != 0 || win->open_path(whole.text, ACCESS_TRAVERSE, &h) != 0)
        return;
    uint32_t error = win->final_path(h, working.text, FINAL_PATH_SIZE + 1, &working.units);
    win->close(h);
    if (error != 0 || working.units > FINAL_PATH_SIZE)
        working.units = 0;
}

uint32_t relation_to_working_directory(const final_path& target)
{
    unsigned length = target.units;
    if (working.units == 0 || length == 0)
        return 0;
    if (working.units == length && same_units(working.text, target.text, length))
        return IS_WORKING_DIRECTORY;
    bool separated = target.text[length - 1] == u'\\';
    if (working.units > length && same_units(working.text, target.text, length)
        && (separated || working.text[length] == u'\\'))
        return HOLDS_WORKING_DIRECTORY;
    return 0;
}

} // namespace dos::windows
