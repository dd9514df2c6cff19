// The set of directories the deletion must walk itself, by their places in
// the walk: open addressing in a table of fixed size, which holds every
// place once it overflows.
#include "parallel_scan.h"

#include <stdlib.h>
#include <string.h>

namespace engine {

bool problem_set::init(unsigned capacity)
{
    // Resetting first leaves the set overflowed, so if the allocation below fails, holds answers
    // true for every number.
    reset();
    unsigned slots = 16;
    // A power of two, as slot_of's mask needs: a capacity of 100 gives 256 slots, which take 128
    // nonzero numbers.
    while (slots < capacity * 2u && slots < (1u << 30))
        slots *= 2;
    slots_ = static_cast<uint64_t*>(calloc(slots, sizeof(uint64_t)));
    if (slots_ == nullptr)
        return false;
    capacity_ = slots;
    overflowed_ = false;
    return true;
}

void problem_set::reset()
{
    free(slots_);
    slots_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    has_zero_ = false;
    overflowed_ = true;
}

static unsigned slot_of(uint64_t place, unsigned capacity)
{
    return static_cast<unsigned>((place * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}

void problem_set::add(uint64_t place)
{
    if (overflowed_)
        return;
    if (place == 0) {
        has_zero_ = true;
        return;
    }
    if ((size_ + 1) * 2 > capacity_) {
        overflowed_ = true;
        return;
    }
    for (unsigned i = slot_of(place, capacity_);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i] == place)
            return;
        if (slots_[i] == 0) {
            slots_[i] = place;
            ++size_;
            return;
        }
    }
}

bool problem_set::holds(uint64_t place) const
{
    if (overflowed_)
        return true;
    if (place == 0)
        return has_zero_;
    for (unsigned i = slot_of(place, capacity_);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i] == place)
            return true;
        if (slots_[i] == 0)
            return false;
    }
}

} // namespace engine
