// Signals, and the end of the run. A signal that ends the process (Ctrl-C,
// SIGTERM, a hang-up) first writes out what is pending, gives the terminal
// back and, during a deletion, tells how much of it went; then it ends the
// process by the host's own handling, which prints nothing more. Ctrl-Z
// gives the terminal back while the program is stopped and takes key mode
// again on `fg` if the program was waiting for a key; every continuation is
// noted, for the question the program waits at to be drawn again once it
// has the terminal. A signal that the caller ignored stays ignored; a closed
// pipe is a write error like any other, not the end of the run.
#include "console_signals.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "console_output.h"
#include "feedback.h"
#include "key_mode.h"
#include "question_mirror.h"
#include "services.h"

namespace dos::console {

namespace {

bool prepared;
volatile sig_atomic_t continued;

constexpr int ENDING_SIGNALS[] = { SIGINT, SIGQUIT, SIGTERM, SIGHUP };

extern "C" void end_in_cooked_mode(int signal)
{
    int error = errno;
    feedback::erase_from_handler();
    leave_key_mode_from_handler();
    flush_output_from_handler();
    feedback::tell_interruption_from_handler();
    // The host's own handling of the signal, which ends the process as soon
    // as this handler returns.
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // A host that delivers the signal only once the handler returns sees
    // errno as the interrupted code left it.
    errno = error;
    raise(signal);
}

extern "C" void stop_in_cooked_mode(int)
{
    int error = errno;
    // What is pending is a message being printed: it goes out at its end,
    // once the program continues.
    feedback::hide_for_stop();
    suspend_key_mode();
    struct sigaction stop { };
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction handler;
    sigaction(SIGTSTP, &stop, &handler);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued (in a process group that cannot be stopped, at once).
    sigaction(SIGTSTP, &handler, nullptr);
    resume_key_mode();
    feedback::show_after_stop();
    errno = error;
}

extern "C" void note_continued(int)
{
    continued = 1;
}

// Installs handler for signal unless the caller ignored it.
void handle_unless_ignored(int signal, struct sigaction& action, void (*handler)(int))
{
    struct sigaction previous;
    sigaction(signal, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN)
        return;
    action.sa_handler = handler;
    sigaction(signal, &action, nullptr);
}

} // namespace

void prepare()
{
    if (prepared)
        return;
    prepared = true;
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    // A handler is not interrupted by another one.
    struct sigaction action { };
    sigemptyset(&action.sa_mask);
    for (int signal : ENDING_SIGNALS)
        sigaddset(&action.sa_mask, signal);
    sigaddset(&action.sa_mask, SIGTSTP);
    action.sa_flags = SA_RESTART;
    for (int signal : ENDING_SIGNALS)
        handle_unless_ignored(signal, action, end_in_cooked_mode);
    handle_unless_ignored(SIGTSTP, action, stop_in_cooked_mode);
    handle_unless_ignored(SIGCONT, action, note_continued);
}

handlers_held::handlers_held()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal : ENDING_SIGNALS)
        sigaddset(&held, signal);
    sigaddset(&held, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

handlers_held::~handlers_held()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool continued_since_asked()
{
    bool was = continued != 0;
    continued = 0;
    return was;
}

} // namespace dos::console

namespace dos {

void terminate(int status)
{
    console::prepare();
    console::mirror_closing_row();
    feedback::erase();
    console::leave_key_mode();
    console::flush_output();
    _exit(status & 0xFF);
}

} // namespace dos
