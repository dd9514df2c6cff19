// A deletion cut short by Ctrl-C, SIGTERM or SIGHUP: before the program ends
// by the signal, one line on standard error tells how much of the tree went
// and how much is left ("prunall: interrupted: 83999 of 200000 files and 120
// of 401 directories removed; the rest is left"), against the count's
// figures, the target directory among the directories. Nothing is told for a
// signal before the yes: nothing was removed then.
//
// The handler runs on the thread that walks (the threads block every
// signal) and reads what that thread wrote at any instruction: the figures
// are kept in two slots, of which the one in use is complete, so that a
// run of the threads is counted either live or as done, never both.
#include <signal.h>
#include <unistd.h>

#include "console_signals.h"
#include "feedback.h"
#include "question_mirror.h"

namespace dos::feedback {

namespace {

struct removals_so_far {
    uint64_t files;
    uint64_t directories;
    const threads_removals* live; // the threads' run under way, if any
};
removals_so_far slots[2];
volatile sig_atomic_t in_use;
volatile sig_atomic_t under_way;
uint64_t counted_files;
uint64_t counted_directories;

// Makes the other slot the one in use, from what the one in use holds.
void switch_to(const removals_so_far& next)
{
    int other = in_use ^ 1;
    slots[other] = next;
    console::signal_fence();
    in_use = other;
    console::signal_fence();
}

// The line as it is built in the handler, without any call that a handler
// may not make.
struct handler_line {
    char text[256];
    unsigned length = 0;

    void put(const char* piece)
    {
        while (*piece != 0 && length < sizeof text)
            text[length++] = *piece++;
    }
    void put(uint64_t value)
    {
        char digits[20];
        unsigned count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0 && length < sizeof text)
            text[length++] = digits[--count];
    }
};

} // namespace

void deletion_begins()
{
    counted_files = counted_files_now();
    // The target itself goes too.
    counted_directories = counted_directories_now() + 1;
    switch_to({});
    under_way = 1;
}

void count_removed(removed_kind kind)
{
    removals_so_far next = slots[in_use];
    if (kind == removed_kind::file)
        ++next.files;
    else
        ++next.directories;
    switch_to(next);
}

void threads_removing(const threads_removals* live)
{
    removals_so_far next = slots[in_use];
    next.live = live;
    switch_to(next);
}

void threads_removed(uint64_t files, uint64_t directories)
{
    removals_so_far next = slots[in_use];
    next.files += files;
    next.directories += directories;
    next.live = nullptr;
    switch_to(next);
}

void forget_deletion()
{
    under_way = 0;
}

void tell_interruption_from_handler()
{
    if (under_way == 0)
        return;
    const removals_so_far& now = slots[in_use];
    uint64_t files = now.files;
    uint64_t directories = now.directories;
    if (now.live != nullptr) {
        files += now.live->files(now.live->context);
        directories += now.live->directories(now.live->context);
    }
    handler_line line;
    // After the transcript's open line on the same terminal, or a question
    // mirrored there, a line of its own.
    if ((column > 0 && isatty(1) && isatty(2)) || console::mirrored_line_open())
        line.put("\n");
    line.put("prunall: interrupted: ");
    line.put(files);
    line.put(" of ");
    line.put(counted_files);
    line.put(" files and ");
    line.put(directories);
    line.put(" of ");
    line.put(counted_directories);
    line.put(" directories removed; the rest is left\n");
    write_out(2, line.text, line.length);
}

} // namespace dos::feedback
