// The reasons that the count finds are held until the count is done: on a
// console they would otherwise split its "Scanning...Done" line.
#pragma once

namespace dos::windows {

// Writes the reasons held, in the order they came, and holds no more.
void tell_held_reasons();

} // namespace dos::windows
