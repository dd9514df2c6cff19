// The run's hold on the console: the signal handlers, set up before the first
// console service does anything, and what they share with the services.
#pragma once

#include <signal.h>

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

// Holds the handlers of the signals that end or stop the run off for a
// stretch in which what the terminal shows and the state that they read of
// it change together; a signal that comes meanwhile is taken at its end.
class handlers_held {
public:
    handlers_held();
    ~handlers_held();
    handlers_held(const handlers_held&) = delete;
    handlers_held& operator=(const handlers_held&) = delete;

private:
    sigset_t previous_;
};

// Whether the program has been continued (SIGCONT: fg or bg, after Ctrl-Z or
// not) since this was last asked.
bool continued_since_asked();

} // namespace dos::console
