// The README's opening example is a real run: the tree it describes, given to
// the built prunall at a terminal with the answers it shows, puts on the
// screen exactly the lines the README shows, and ends with its status.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace host_test {
namespace {

// The lines of the README's first example between the command and the
// shell's next prompt, and the status that the prompt's `echo $?` shows.
struct readme_example {
    std::vector<std::string> screen;
    int status = -1;
};

readme_example example_of(const std::string& readme)
{
    std::istringstream in(readme);
    std::string line;
    readme_example example;
    bool in_run = false;
    while (std::getline(in, line)) {
        if (line == "$ prunall ./old-build") {
            in_run = true;
        } else if (in_run && line == "$ echo $?") {
            if (std::getline(in, line))
                example.status = std::stoi(line);
            break;
        } else if (in_run) {
            example.screen.push_back(line);
        }
    }
    return example;
}

// What the terminal showed, line by line, its CR LF line ends as lines.
std::vector<std::string> lines_of(const std::string& screen)
{
    std::vector<std::string> lines(1);
    for (char c : screen) {
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\r')
            lines.back() += c;
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

TEST(readme, opening_example_is_what_a_run_shows)
{
    readme_example example = example_of(file_text(PRUNALL_README));
    ASSERT_FALSE(example.screen.empty()) << "no example in " << PRUNALL_README;

    // 4 files of 1318 bytes in old-build and its 2 subdirectories, one of
    // them read-only.
    scratch where;
    build(where,
        { file("old-build/notes.txt", 118).with_mode(0444), file("old-build/Makefile", 400),
            file("old-build/obj/main.o", 600), file("old-build/obj/lib/util.o", 200) });
    terminal_run run(where, { "./old-build" });
    ASSERT_TRUE(run.wait_for(confirm()));
    ASSERT_TRUE(run.wait_for_key_mode(true));
    run.type("Y");
    ASSERT_TRUE(run.wait_for(confirm_read_only()));
    ASSERT_TRUE(run.wait_for_key_mode(false));
    run.type("y\r");
    result r = run.finish();
    EXPECT_EQ(lines_of(run.screen()), example.screen);
    EXPECT_EQ(r.status, example.status);
    EXPECT_EQ(listing(where.path()), std::vector<std::string> {});
}

} // namespace
} // namespace host_test
