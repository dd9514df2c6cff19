// What the Linux program tells its user beyond the DOS messages: the host's
// reason for a failure, on standard error, and a live line on the terminal
// while a long walk runs. The file and console services call these; the
// core knows nothing of them, and standard output keeps the DOS transcript.
#pragma once

#include <stdint.h>

namespace dos::feedback {

// --- Reasons (report.cpp) --------------------------------------------------

// One line on standard error, as GNU tools give it: "prunall: WHAT 'PATH':
// REASON", or "prunall: WHAT: REASON" without a path. The path is quoted as
// those tools quote a name, so that any name reads back as the shell would
// take it. Whatever the progress line or the transcript has left on the
// terminal's current line is put out of its way first.
void report(const char* what, const char* path, const char* reason);
// The same with the host's text for an errno value.
void report_error(const char* what, const char* path, int error);

// --- Progress (progress.cpp) -----------------------------------------------

// An entry that a listing gave: during the scan, it is counted.
void listed(bool directory, uint64_t size);
// A directory that a walk opened: a moment to look at the clock.
void opened();
// A file that the deletion removed.
void file_deleted();
// The program waits for an answer: the scan, if it was running, is over.
// The deletion that may follow starts its own clock.
void answer_awaited();
// Takes the live line off the screen, if it is there: before any other
// output to the terminal, and at the end of the run.
void erase();
// The same from a signal handler: only async-signal-safe calls.
void erase_from_handler();

// --- The console's part (console.cpp) ----------------------------------------

// Writes out what the console holds for standard output, so that what
// follows on the terminal comes after it.
void flush_console();
// Whether standard output is a terminal.
bool output_is_terminal();
// Characters on the terminal's current line after the last line end, as far
// as standard output and these reports have put them there.
extern unsigned column;

} // namespace dos::feedback
