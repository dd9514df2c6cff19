// The directories that the scan could not read, and the line before the
// question that says the figures leave out what is in them: a user who is
// about to answer should know that they are short, and by how much.
#include "unread_directories.h"

#include <stdint.h>

#include "feedback.h"

namespace dos::host {

namespace {

uint64_t unread;

} // namespace

void count_unread_directory()
{
    ++unread;
}

void forget_unread_directories()
{
    unread = 0;
}

// "the figures leave out what could not be read in 2 directories".
void tell_unread_directories()
{
    if (unread == 0)
        return;
    feedback::report_line()
        .text("the figures leave out what could not be read in ")
        .number(unread)
        .text(unread == 1 ? " directory" : " directories")
        .send();
}

} // namespace dos::host
