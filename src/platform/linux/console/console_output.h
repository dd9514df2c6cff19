// Standard output's buffer: what the other console services and the signal
// handlers need of it.
#pragma once

namespace dos::console {

// Writes out what is pending. After a write error nothing more is written.
void flush_output();
// The same from a handler that ends the process: only async-signal-safe
// calls, and no report.
void flush_output_from_handler();
// What the terminal of standard input gave, and echoed, as a line that
// answers a question: where standard output is not that terminal, it gets
// the line too, so that a log holds each answer as the screen shows it.
void log_typed_line(const char* text, unsigned length);

} // namespace dos::console
