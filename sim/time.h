// Simulated time: nanoseconds since the board was powered.
#pragma once

#include <cstdint>

namespace sim {

using Time = uint64_t;

constexpr Time kNs = 1;
constexpr Time kUs = 1000;
constexpr Time kMs = 1000 * kUs;
constexpr Time kS = 1000 * kMs;

} // namespace sim
