// When the runs go through a wrapper (PRUNALL_HOST_WRAPPER), every test is
// skipped on a machine where the wrapper cannot work, which it tells by its
// exit status 125: a run there would test nothing the plain runs do not.
#include <gtest/gtest.h>
#include <stdio.h>

#include "harness.h"

namespace host_test {
namespace {

constexpr int WRAPPER_UNUSABLE = 125;

class wrapper_check : public testing::Environment {
public:
    void SetUp() override
    {
        if (wrapper().empty())
            return;
        scratch where;
        result r = run_prunall(where, {}, "");
        if (r.status != WRAPPER_UNUSABLE)
            return;
        // A skip here runs no test, but the summary counts them as passed:
        // the line that ctest takes for a skip is written out as well.
        printf("[  SKIPPED ] the wrapper %s cannot work here: %s\n", wrapper().c_str(), r.err.c_str());
        GTEST_SKIP() << "the wrapper " << wrapper() << " cannot work here: " << r.err;
    }
};

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new wrapper_check);

} // namespace
} // namespace host_test
