// The Windows program's entry: the command line as UTF-16, so that no name
// is lost to a code page, made UTF-8 for the core, which takes its first
// word and ignores the rest, as PRUNALL.COM does.
#include <windows.h>

#include "calls.h"
#include "command.h"
#include "console.h"
#include "services.h"
#include "text.h"

// The C runtime is not to expand wild cards in the arguments: the program
// takes none, and "*" must reach it as typed.
extern "C" {
int _dowildcard = 0;
}

namespace {

char argument_text[2][dos::SEARCH_PATH_SIZE];

char* utf8_of(const wchar_t* text, char* out)
{
    const auto* units = reinterpret_cast<const char16_t*>(text);
    unsigned bytes = 0;
    dos::windows::to_utf8(units, dos::windows::length_of(units), out, dos::SEARCH_PATH_SIZE, &bytes);
    return out;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // A drive without a disk in it is an error to report, not a dialog box.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    dos::windows::win = dos::windows::real_calls();
    dos::console::start();
    char* arguments[3] = { nullptr, nullptr, nullptr };
    int count = argc > 2 ? 2 : argc;
    for (int i = 0; i < count; ++i)
        arguments[i] = utf8_of(argv[i], argument_text[i]);
    prunall::main(count, arguments);
}
