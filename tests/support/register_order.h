// Register orders as the board-layer tests state them: writes with their
// values, reads by address only (what a read answered is the board's
// business, not part of the order).
#pragma once

#include "support/register_recorder.h"

#include <vector>

namespace testing_support {

inline RegisterAccess W(uint32_t address, uint32_t value) { return RegisterAccess{true, address, value}; }
inline RegisterAccess R(uint32_t address) { return RegisterAccess{false, address, 0}; }

inline bool sameOrder(const std::vector<RegisterAccess>& got, const std::vector<RegisterAccess>& want)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].write != want[i].write || got[i].address != want[i].address)
            return false;
        if (got[i].write && got[i].value != want[i].value)
            return false;
    }
    return true;
}

} // namespace testing_support
