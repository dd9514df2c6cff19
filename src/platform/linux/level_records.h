// Records kept for each level of a walk: those of the first levels in the
// program's own memory, as most trees need no more, and those below mapped a
// group of levels at a time as the walk first goes that deep. A walk may go
// over 16,000 levels deep, and what it keeps for so many would be tens of
// megabytes of address space if it were all reserved at the start: a limit
// on the address space (ulimit -v) that a small tree needs no more than a
// few megabytes of would then stop the program before it had looked at
// anything.
#pragma once

#include <new>
#include <stddef.h>
#include <sys/mman.h>

namespace dos::host {

template <class Record, unsigned COUNT, unsigned GROUP = 64> class level_records {
public:
    level_records() = default;
    level_records(const level_records&) = delete;
    level_records& operator=(const level_records&) = delete;

    // The record of level `index`, its group mapped (each record
    // value-initialised) if this is the first time the walk goes that deep;
    // nullptr when there is no memory for it.
    Record* reach(unsigned index)
    {
        if (index >= COUNT)
            return nullptr;
        if (index < GROUP)
            return &first_[index];
        Record*& group = groups_[index / GROUP];
        if (group == nullptr) {
            void* mapped = mmap(
                nullptr, sizeof(Record) * GROUP, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                return nullptr;
            group = static_cast<Record*>(mapped);
            for (unsigned i = 0; i < GROUP; ++i)
                new (&group[i]) Record();
        }
        return &group[index % GROUP];
    }

    // A record that reach has given before.
    Record& operator[](unsigned index)
    {
        return index < GROUP ? first_[index] : groups_[index / GROUP][index % GROUP];
    }

private:
    Record first_[GROUP] = {};
    // The groups mapped; the first one's place is left empty.
    Record* groups_[(COUNT + GROUP - 1) / GROUP] = {};
};

} // namespace dos::host
