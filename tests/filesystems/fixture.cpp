/*
 * Checks the listing left by a stopped run in separate passes, so that each misplaced entry is
 * reported by name, and then, for one thread, against the exact list.
 */
#include "fixture.h"

#include <algorithm>

namespace fs_test {

namespace {

bool holds(const entries& list, const std::string& entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

} // namespace

void expect_stopped_at(
    const entries& left, const entries& before, const entries& order, const stop_at& at, int threads)
{
    for (const std::string& entry : at.must_stay)
        EXPECT_TRUE(holds(left, entry)) << entry << " is gone";
    for (const std::string& entry : at.gone)
        EXPECT_FALSE(holds(left, entry)) << entry << " is still there";
    for (const std::string& entry : left)
        EXPECT_TRUE(holds(before, entry)) << entry << " is new";
    // Several threads delete in no fixed order, so only the passes above can hold for them.
    if (threads != 1)
        return;
    entries expected;
    for (const std::string& entry : left_after_stop(before, "tree", order, at.stop))
        if (!holds(at.gone, entry))
            expected.push_back(entry);
    EXPECT_EQ(left, expected);
}

} // namespace fs_test
