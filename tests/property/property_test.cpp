// The properties of checker.h over a few hundred cases from fixed seeds, with
// and without a failing call, over two trees whose totals wrap, and over
// arbitrary bytes fed to the decoder.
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

TEST(generated_runs, keep_every_property)
{
    runs all("generated runs");
    for (uint64_t seed = 1; seed <= GENERATED; ++seed) {
        run_case c = generate(seed);
        check_result fault_free = all.expect_holds(c, seed_name("generated", seed));
        all.expect_holds(with_fault(c, fault_free, seed), seed_name("generated with a failing call", seed));
    }
}

TEST(generated_runs, keep_every_property_with_each_call_failing_in_turn)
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

TEST(generated_runs, decode_from_their_own_encoding)
{
    for (uint64_t seed = 1; seed <= GENERATED; ++seed) {
        run_case c = generate(seed);
        std::vector<uint8_t> bytes = encode(c);
        EXPECT_TRUE(decode(bytes.data(), bytes.size()) == c) << seed_name("generated", seed) << "\n"
                                                             << describe(c);
    }
}

// Trees too large for the generator, whose 16-bit totals wrap to zero: a
// root of 65,536 empty files, declined, and a directory of 65,535 empty
// subdirectories, which with itself makes 65,536 directories, deleted.
// "F12": a letter and a number. (Built with +=: GCC 12 warns wrongly about a
// literal added in front of a temporary string.)
std::string numbered(char letter, unsigned number)
{
    std::string name(1, letter);
    name += std::to_string(number);
    return name;
}

TEST(wrapped_totals, keep_every_property)
{
    runs all("wrapped totals");
    run_case root;
    root.drive_mask = 1u << 0 | 1u << 2; // A: and C:
    root.current_drive = 2;
    for (unsigned f = 0; f < 65536; ++f)
        root.entries.push_back({ -1, numbered('F', f), 0x20, 0 });
    root.argument = raw_tokens("A:");
    root.keys = { 'n' };
    all.expect_holds(root, "a root of 65,536 empty files");

    run_case directory;
    directory.drive_mask = 1u << 2;
    directory.current_drive = 2;
    directory.entries.push_back({ -3, "TEMP", 0x10, 0 });
    for (unsigned d = 0; d < 255; ++d) {
        int parent = static_cast<int>(directory.entries.size());
        directory.entries.push_back({ 0, numbered('D', d), 0x10, 0 });
        for (unsigned s = 0; s < 256; ++s)
            directory.entries.push_back({ parent, numbered('S', s), 0x10, 0 });
    }
    directory.argument = raw_tokens("C:\\TEMP");
    directory.keys = { 'y' };
    all.expect_holds(directory, "65,536 directories");
}

TEST(decoded_bytes, keep_every_property)
{
    runs all("decoded bytes");
    for (uint64_t seed = 1; seed <= DECODED; ++seed) {
        std::vector<uint8_t> bytes = random_bytes(seed, DECODED_SIZE);
        all.expect_holds(decode(bytes.data(), bytes.size()), seed_name("random bytes", seed));
    }
}

} // namespace
