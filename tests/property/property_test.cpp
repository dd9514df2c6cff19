// The properties of checker.h over a few hundred cases from fixed seeds, with
// and without a failing call, and over arbitrary bytes fed to the decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "checker.h"
#include "generator.h"

namespace {

using namespace prop;

constexpr uint64_t GENERATED = 1000;
constexpr uint64_t SWEPT = 12;
constexpr unsigned SWEEP_POSITIONS = 25;
constexpr uint64_t DECODED = 300;
constexpr size_t DECODED_SIZE = 600;

// A violation is reported in full the first few times; after that only the
// case's name, so that one fault met by many cases stays readable.
class runs {
public:
    explicit runs(const char* title)
        : title(title)
    {
    }

    check_result expect_holds(const run_case& c, const std::string& name)
    {
        check_result r = check(c);
        ++ends[r.end];
        if (!r.violations.empty()) {
            if (++failures <= 3)
                ADD_FAILURE() << name << "\n" << report(c, r);
            else
                ADD_FAILURE() << name << ": " << r.violations.front();
        }
        return r;
    }

    // How the runs ended: shows at a glance whether the cases still reach the
    // deletion and not only refusals.
    ~runs()
    {
        std::printf("%s:", title);
        for (auto& [end, count] : ends)
            std::printf(" %s %u;", ending_name(end), count);
        std::printf("\n");
    }

private:
    const char* title;
    std::map<ending, unsigned> ends;
    unsigned failures = 0;
};

std::string seed_name(const char* kind, uint64_t seed)
{
    return std::string(kind) + " seed " + std::to_string(seed);
}

TEST(GeneratedRuns, KeepEveryProperty)
{
    runs all("generated runs");
    for (uint64_t seed = 1; seed <= GENERATED; ++seed) {
        run_case c = generate(seed);
        check_result fault_free = all.expect_holds(c, seed_name("generated", seed));
        all.expect_holds(with_fault(c, fault_free, seed), seed_name("generated with a failing call", seed));
    }
}

TEST(GeneratedRuns, KeepEveryPropertyWithEachCallFailingInTurn)
{
    runs all("each call failing");
    for (uint64_t seed = 1; seed <= SWEPT; ++seed) {
        run_case c = generate(1000 + seed, tree_size::small);
        check_result fault_free = all.expect_holds(c, seed_name("swept", seed));
        for (int which = 0; which < sim::SERVICE_COUNT; ++which) {
            unsigned calls = fault_free.calls[which];
            for (unsigned nth = 1; nth <= calls && nth <= SWEEP_POSITIONS; ++nth) {
                run_case faulty = c;
                faulty.fault
                    = { true, static_cast<sim::service>(which), nth, FAULT_ERRORS[nth % FAULT_ERROR_COUNT] };
                all.expect_holds(faulty,
                    seed_name("swept", seed) + ", call " + std::to_string(nth) + " of "
                        + sim::service_name(faulty.fault.which) + " failing");
            }
        }
    }
}

TEST(GeneratedRuns, DecodeFromTheirOwnEncoding)
{
    for (uint64_t seed = 1; seed <= GENERATED; ++seed) {
        run_case c = generate(seed);
        std::vector<uint8_t> bytes = encode(c);
        EXPECT_TRUE(decode(bytes.data(), bytes.size()) == c) << seed_name("generated", seed) << "\n"
                                                             << describe(c);
    }
}

TEST(DecodedBytes, KeepEveryProperty)
{
    runs all("decoded bytes");
    for (uint64_t seed = 1; seed <= DECODED; ++seed) {
        std::vector<uint8_t> bytes = random_bytes(seed, DECODED_SIZE);
        all.expect_holds(decode(bytes.data(), bytes.size()), seed_name("random bytes", seed));
    }
}

} // namespace
