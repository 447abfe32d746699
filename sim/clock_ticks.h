// Ticks of a clock derived from the master clock (or the slow clock) over
// simulated time: how many edges of an f Hz clock fall in a stretch of time,
// and when the n-th edge comes.
#pragma once

#include "sim/time.h"

#include <cmath>
#include <cstdint>

namespace sim {

// Edges of an `hz` clock in (0, elapsed] nanoseconds after its start.
inline uint64_t ticksIn(Time elapsed, double hz)
{
    if (hz <= 0.0)
        return 0;
    return static_cast<uint64_t>(std::floor(static_cast<long double>(elapsed) * hz / 1e9L));
}

// Nanoseconds after the start at which `ticks` edges have come; a stopped
// clock (0 Hz) never gets there.
constexpr Time kNever = ~Time(0) / 2;
inline Time timeOfTicks(uint64_t ticks, double hz)
{
    if (hz <= 0.0)
        return kNever;
    Time t = static_cast<Time>(std::ceil(static_cast<long double>(ticks) * 1e9L / hz));
    while (ticksIn(t, hz) < ticks) // rounding of the product
        ++t;
    return t;
}

constexpr double kSlowClockHz = 32768.0;

} // namespace sim
