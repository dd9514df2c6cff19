// The test programs' main: each starts as from a bare shell, whatever its
// caller left open, ignored or set (a terminal multiplexer's or an editor's
// descriptors, a shell's `&` and `nohup`, a umask of 077, another
// language), so that no test's outcome depends on where the suite was
// started. The tests themselves set anything else they rely on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void start_as_from_a_bare_shell()
{
    // Descriptors left open count against the limits the tests set, and
    // would reach every program the tests start.
    close_range(3, ~0U, 0);
    // An ignored signal stays ignored in every program the tests start, and
    // there ends no run with Ctrl-C or a hang-up.
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now;
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            sigaction(signal, &fallback, nullptr);
    }
    // The trees are made with the modes that the tests name.
    umask(022);
    // The programs the tests start and read (strace, git, the file systems'
    // tools) speak one language.
    setenv("LC_ALL", "C", 1);
}

} // namespace

int main(int argc, char** argv)
{
    start_as_from_a_bare_shell();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
