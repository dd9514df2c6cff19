// The console and standard input and output, as the start-up and the end of
// the run need them, and what input and output need of each other.
#pragma once

namespace dos::console {

// Looks once at what standard input and output are, and sets Ctrl-C to
// leave the console's input mode as it was found.
void start();
// Writes out what is pending and gives the console back as it was found.
void finish();

// console_output.cpp
void start_output();
void flush_output();

} // namespace dos::console
