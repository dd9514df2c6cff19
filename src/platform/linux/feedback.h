// What the Linux program tells its user beyond the DOS messages: the host's
// reason for a failure, on standard error, and a live line on the terminal
// while a long walk runs. The file and console services call these; the
// core knows nothing of them, and standard output keeps the DOS transcript.
#pragma once

#include <stdint.h>

namespace dos::feedback {

// --- Reasons (report.cpp) --------------------------------------------------

// Writes text to the descriptor fd as far as it goes: one that takes no more
// is given up, and the run goes on regardless (nowhere to tell it).
void write_out(int fd, const char* text, unsigned length);

// One line on standard error, as GNU tools give it: "prunall: " and the
// pieces added, a name quoted as those tools quote one, so that any name reads
// back as the shell would take it. Whatever the progress line or the
// transcript has left on the terminal's current line is put out of its way
// first. One line at a time.
class report_line {
public:
    report_line();
    report_line& text(const char* text);
    report_line& name(const char* name);
    // A name as a shell word: as it is where the shell would take it so
    // ("-old"), else quoted as name() quotes it ("'-old dir'").
    report_line& word(const char* name);
    // A number in decimal.
    report_line& number(uint64_t value);
    // The host's text for an errno value.
    report_line& error(int error);
    void send();
};

// A name quoted as report_line::name() quotes it, each character given to
// out in turn.
void quote_name(void (*out)(char), const char* name);

// "prunall: WHAT 'PATH': REASON" for an errno value.
void report_error(const char* what, const char* path, int error);
// "prunall: WHAT 'PATH': REASON".
void report(const char* what, const char* path, const char* reason);

// --- Before the question (files/before_question.cpp) ------------------------

// The question about the whole tree is about to be written, after the
// figures: a line on standard error when the scan could not read some
// directories, saying that the figures leave them out, and one when it
// found read-only files, saying whether each will be asked about.
void before_key_question();

// --- Removals told (removals_told.cpp) -------------------------------------

// Whether each removal is told on standard output (-v), as `rm -v` tells it.
enum class removals : uint8_t { untold, told };
void set_removals(removals which);
removals removals_chosen();
// What the deletion removed.
enum class removed_kind : uint8_t { file, directory };
// "removed 'PATH'" or "removed directory 'PATH'" on standard output, with
// the name quoted as the reasons quote it, when removals are told.
void removed(removed_kind kind, const char* path);

// --- An interrupted deletion (interruption.cpp) ----------------------------

// The deletion of a target begins, after its yes: from now on a signal that
// ends the run is told with how much went. The figures it is told against
// are the count's (progress.cpp).
void deletion_begins();
// The walk removed a file or a directory itself.
void count_removed(removed_kind kind);
// What the threads have removed so far in the run under way: relaxed loads
// of lock-free counters, which the signal handler makes too, each given the
// run's context.
struct threads_removals {
    const void* context;
    uint64_t (*files)(const void* context);
    uint64_t (*directories)(const void* context);
};
// The threads start removing, and count into live; then they have stopped,
// having removed files and directories, which count from now on as the
// walk's own. The handler never counts a removal twice or not at all
// between the two.
void threads_removing(const threads_removals* live);
void threads_removed(uint64_t files, uint64_t directories);
// From the handler of a signal that ends the run, during a deletion: one
// line on standard error, "prunall: interrupted: 83999 of 200000 files and
// 120 of 401 directories removed; the rest is left"; nothing otherwise.
void tell_interruption_from_handler();
// A new target: no deletion under way.
void forget_deletion();

// --- Progress (progress.cpp) -----------------------------------------------

// An entry that a listing gave: during the scan, it is counted.
void listed(bool directory, uint64_t size);
// A directory that a walk opened: a moment to look at the clock.
void opened();
// A file that the deletion removed.
void file_deleted();
// Files that the parallel deletion removed since it last told: a moment to
// look at the clock.
void files_deleted(uint64_t count);
// Whether the scan is running or has yet to start: it ends when the program
// first waits for an answer.
bool scanning();
// The program waits for an answer: the scan, if it was running, is over.
// The deletion that may follow starts its own clock.
void answer_awaited();
// A new target: its scan is to come, and counts from nothing.
void restart();
// What the scan counted: the files, and the directories below the target.
uint64_t counted_files_now();
uint64_t counted_directories_now();
// Takes the live line off the screen, if it is there: before any other
// output to the terminal, and at the end of the run.
void erase();
// The same from a signal handler: only async-signal-safe calls.
void erase_from_handler();
// From the handler of Ctrl-Z: the line taken off before the program stops,
// and drawn again once it continues in the foreground.
void hide_for_stop();
void show_after_stop();
// The program waits for an answer on the terminal, whose foreground it has
// again after the shell wrote there: the line it is on (the question) is
// written once more, if standard output is the terminal.
void draw_line_again();

// --- The console's part (console_output.cpp) ------------------------------

// Writes out what the console holds for standard output, so that what
// follows on the terminal comes after it.
void flush_console();
// Whether standard output is a terminal.
bool output_is_terminal();
// Characters on the terminal's current line after the last line end, as far
// as standard output and these reports have put them there.
extern unsigned column;
// Standard output put c on the terminal: the line's start is kept, for the
// progress line to write again with its own.
void shown_on_line(char c);

} // namespace dos::feedback
