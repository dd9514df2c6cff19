// One INT 21h call, shared by every service of the DOS platform.
//
// The program is a .COM: CS, DS, ES and SS all hold the segment of its PSP,
// so a pointer's low 16 bits are its offset in that segment.
#pragma once

#include <stdint.h>

namespace dos {

struct registers {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
};

// Calls INT 21h with ax, bx, cx and dx (DS:DX for a pointer) and gives back
// what DOS left in them. True when DOS set the carry flag, i.e. the call
// failed and ax holds the error code.
bool int21(registers& r);

inline uint16_t offset_of(const void* pointer)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace dos
