// Each target of the command line in turn, as `rm -r a b c` takes them:
// what the Linux program starts afresh for one, so that its dialogue is the
// one a run of it alone would have, after the closing row of the one before
// it. An argument too long for the core's search path is refused there
// before the host is asked anything; its reason is the host's, told here.
#include <errno.h>
#include <string.h>

#include "feedback.h"
#include "levels.h"
#include "question_mirror.h"
#include "read_only_files.h"
#include "services.h"
#include "unread_directories.h"

namespace dos {

void begin_target(const char* argument)
{
    console::mirror_closing_row();
    // A deletion that stopped leaves its levels open.
    while (host::open_levels() > 0)
        host::pop_level();
    host::forget_read_only_files();
    host::forget_unread_directories();
    feedback::restart();
    feedback::forget_deletion();
    if (strlen(argument) + sizeof "/*.*" > SEARCH_PATH_SIZE)
        feedback::report_error("cannot access", argument, ENAMETOOLONG);
}

} // namespace dos
