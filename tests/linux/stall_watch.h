// A guard against a hang that never fails a run for being slow: it tells a
// run that has stopped moving from one that moves slowly, on two loaded CPUs
// under a sanitizer as on fifteen idle ones.
#pragma once

#include <chrono>
#include <stdint.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace host_test {

// How long nothing may move before a run counts as hung. Every real run
// makes a system call, uses a tick of CPU time or writes a byte far more
// often than this, however loaded the machine.
constexpr auto STALL_PATIENCE = std::chrono::seconds(60);

// Watches a process and every process below it (or, with no root, every
// process below this one): its CPU time, its system calls of the read and
// write families, its context switches, and which processes there are. A
// caller that sees output tells it with progress().
class stall_watch {
public:
    explicit stall_watch(pid_t root = 0, std::chrono::seconds patience = STALL_PATIENCE);

    // False once nothing has moved for the whole patience. Cheap to call in
    // a loop: the processes are looked at once a second at most.
    bool moving();
    // The caller has seen the run move (output, a state it waited for).
    void progress();

private:
    using figures = std::vector<std::pair<pid_t, uint64_t>>;
    figures look() const;

    pid_t root_;
    std::chrono::seconds patience_;
    std::chrono::steady_clock::time_point last_move_;
    std::chrono::steady_clock::time_point last_look_;
    figures seen_;
};

} // namespace host_test
