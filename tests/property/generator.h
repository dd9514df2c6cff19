// Cases drawn from a seed, the same on every machine. Most of them name a
// directory of their tree (spelled absolutely, relative to the drive's current
// directory, with "." and ".." detours, in lower case, with '/' or doubled
// separators) and answer yes, so that the deletion itself is exercised; the
// rest are refusals, the help screen and arbitrary bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "checker.h"
#include "run_case.h"

namespace prop {

// A small, fast generator with a fixed sequence for a seed.
class random {
public:
    explicit random(uint64_t seed)
        : state(seed)
    {
    }
    uint64_t next();
    unsigned below(unsigned n) { return n == 0 ? 0 : static_cast<unsigned>(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    uint64_t state;
};

enum class tree_size { any, small };

run_case generate(uint64_t seed, tree_size size = tree_size::any);

// The case with one call failing: a service that the fault-free run called,
// and one of the calls it made.
run_case with_fault(const run_case& c, const check_result& fault_free, uint64_t seed);

// Bytes for the decoder, with no structure at all.
std::vector<uint8_t> random_bytes(uint64_t seed, size_t max_size);

} // namespace prop
