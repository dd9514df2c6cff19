// The descriptors the parallel walks start with: what the soft limit on
// open files leaves after 64 for the rest of the program (half of it when
// it is small), at most 4,096, or what the caller asks for.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "directory_handles.h"

namespace parallel_test {
namespace {

struct budget_case {
    rlim_t soft;
    unsigned budget;
};

const budget_case BUDGETS[] = {
    { 8, 4 },
    { 20, 10 },
    { 128, 64 },
    { 129, 65 },
    { 200, 136 },
    { 1024, 960 },
    { 4160, 4096 },
    { 5000, 4096 },
};

TEST(descriptor_budget, is_what_the_soft_limit_leaves)
{
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    for (const budget_case& c : BUDGETS) {
        if (c.soft > own.rlim_max)
            continue;
        rlimit soft = own;
        soft.rlim_cur = c.soft;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &soft), 0);
        unsigned budget = engine::descriptor_cache::budget_for(0);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
        EXPECT_EQ(budget, c.budget) << "soft limit " << c.soft;
    }
    EXPECT_EQ(engine::descriptor_cache::budget_for(7), 7u);
}

} // namespace
} // namespace parallel_test
