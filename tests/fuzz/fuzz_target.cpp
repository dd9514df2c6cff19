// libFuzzer's entry: the input is a case in the byte format of run_case.cpp;
// a violated property prints the case and aborts, so that libFuzzer keeps the
// input.
#include <cstdio>
#include <cstdlib>

#include "checker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    prop::run_case c = prop::decode(data, size);
    prop::check_result result = prop::check(c);
    if (!result.violations.empty()) {
        std::fputs(prop::report(c, result).c_str(), stderr);
        std::abort();
    }
    return 0;
}
