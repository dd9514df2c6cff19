// What a test program keeps of the caller that started it: nothing that a
// test could depend on. Run once more from a caller that leaves much behind
// (tests/linux/CMakeLists.txt).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

namespace {

TEST(bare_start, leaves_no_descriptor_of_the_caller_open)
{
    DIR* open_ones = opendir("/proc/self/fd");
    ASSERT_NE(open_ones, nullptr);
    std::string own = std::to_string(dirfd(open_ones));
    for (dirent* entry; (entry = readdir(open_ones)) != nullptr;) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "0" && name != "1" && name != "2" && name != own)
            ADD_FAILURE() << "descriptor " << name << " is open";
    }
    closedir(open_ones);
}

TEST(bare_start, leaves_no_signal_ignored)
{
    for (int signal : { SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGPIPE }) {
        struct sigaction now;
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_NE(now.sa_handler, SIG_IGN) << strsignal(signal);
    }
}

TEST(bare_start, makes_files_with_the_modes_named)
{
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mask, 022u);
}

TEST(bare_start, speaks_one_language)
{
    const char* language = getenv("LC_ALL");
    ASSERT_NE(language, nullptr);
    EXPECT_STREQ(language, "C");
}

} // namespace
