// The parallel count consumed as the listing layer hands it to the core:
// every entry one by one, depth first, a subdirectory walked only where the
// core's walk would go. Shared by the tests of the parallel walks and their
// benchmark.
#pragma once

#include <stdint.h>
#include <string.h>

#include "parallel_scan.h"

namespace parallel_test {

struct counted {
    uint64_t files = 0;
    uint64_t directories = 0;
    double bytes = 0;
    bool operator==(const counted&) const = default;
};

inline void consume_directory(engine::parallel_scan& scan, engine::scan_node* node, unsigned pattern_length,
    unsigned depth, const engine::walk_limits& limits, counted& c)
{
    // The listing layer gives no listing deeper than its levels go.
    if (depth >= limits.max_depth || !scan.listable(node)) {
        scan.done(node);
        return;
    }
    for (;;) {
        engine::scan_step step = scan.next(node);
        if (step.kind == engine::scan_step::end)
            break;
        if (step.kind == engine::scan_step::files) {
            // One entry each, the first with all the bytes: the same sum.
            for (uint64_t i = 0; i < step.count; ++i) {
                ++c.files;
                c.bytes += i == 0 ? static_cast<double>(step.bytes) : 0.0;
            }
            continue;
        }
        ++c.directories;
        unsigned child_length = pattern_length + static_cast<unsigned>(strlen(step.name)) + 1;
        // The core walks a subdirectory only when its pattern fits.
        if (child_length < limits.pattern_size)
            consume_directory(scan, step.node, child_length, depth + 1, limits, c);
    }
    scan.done(node);
}

// The whole count, from the root.
inline counted consume(engine::parallel_scan& scan, const engine::walk_limits& limits)
{
    counted c;
    consume_directory(scan, scan.root(), limits.pattern_length, 0, limits, c);
    return c;
}

} // namespace parallel_test
