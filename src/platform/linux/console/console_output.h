// Standard output's buffer: what the other console services and the signal
// handlers need of it.
#pragma once

namespace dos::console {

// Writes out what is pending. After a write error nothing more is written.
void flush_output();
// The same from a handler that ends the process: only async-signal-safe
// calls, and no report.
void flush_output_from_handler();

} // namespace dos::console
