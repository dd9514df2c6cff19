// What the user learns on standard error after the figures and before the
// question about the whole tree: first what the figures leave out, then
// what the deletion will ask besides.
#include "feedback.h"
#include "read_only_files.h"
#include "unread_directories.h"

namespace dos::feedback {

void before_key_question()
{
    host::tell_unread_directories();
    host::tell_read_only_files();
}

} // namespace dos::feedback
