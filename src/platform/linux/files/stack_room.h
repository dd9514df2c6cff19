// Room on the program's own stack for the levels the walks go down to.
#pragma once

namespace dos::host {

// Whether the stack has room for the frames of a walk `levels` deep (as far
// as the stack's own limit lets it go), growing it ahead when it has not
// been that deep before; false when the address space has no room for it
// now.
bool stack_room_for(unsigned levels);

// How many levels the stack should have room for before threads take
// their own: as many as a quarter of the address space still free holds,
// for a walk no deeper than `deepest`; `deepest` when the address space has
// no limit.
unsigned levels_before_threads(unsigned deepest);

} // namespace dos::host
