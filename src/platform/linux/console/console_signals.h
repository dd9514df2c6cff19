// The run's hold on the console: the signal handlers, set up before the first
// console service does anything, and what they share with the services.
#pragma once

namespace dos::console {

// The state that the handlers read (the output buffer, whether the terminal
// is in key mode) is stored in the order that they read it: no store is
// moved across this fence.
inline void signal_fence()
{
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

// Once, before the first console service does anything: the handlers stay
// for the whole run.
void prepare();

// Whether the program has been continued (SIGCONT: fg or bg, after Ctrl-Z or
// not) since this was last asked.
bool continued_since_asked();

} // namespace dos::console
