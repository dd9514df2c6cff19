// The read-only files of a run: the choice of the command line, the count
// of the scan, and the line that tells the user, after the figures and
// before the question about the whole tree, how many questions the
// deletion will add. A git checkout holds dozens of read-only objects; a
// user who is about to answer yes should know that each of them will stop
// the deletion with a question of its own, and that -I leaves out those
// questions. Standard output keeps the DOS transcript: the line goes to
// standard error.
#include "read_only_files.h"

#include "feedback.h"

namespace dos::host {

namespace {

read_only_questions policy = read_only_questions::each;
uint64_t found;

} // namespace

void set_read_only_questions(read_only_questions questions)
{
    policy = questions;
}

read_only_questions read_only_policy()
{
    return policy;
}

void count_read_only(uint64_t count)
{
    found += count;
}

void forget_read_only_files()
{
    found = 0;
}

uint64_t read_only_found()
{
    return found;
}

// "82 of these files are read-only; each will be asked about (-I: none)".
void tell_read_only_files()
{
    if (found == 0)
        return;
    bool one = found == 1;
    feedback::report_line line;
    line.number(found).text(one ? " of these files is read-only; " : " of these files are read-only; ");
    if (policy == read_only_questions::each)
        line.text(one ? "it will be asked about (-I deletes it without asking)"
                      : "each will be asked about (-I: none)");
    else
        line.text(one ? "it will not be asked about (-I)" : "none will be asked about (-I)");
    line.send();
}

} // namespace dos::host
