// The records the application exchanges with "CanDev0", laid out as the bus
// task has them: the 24-byte frame record and the 28-byte driver message,
// little-endian. Kept apart from the kernel's own definitions so that a
// layout change in the driver shows against what the application expects.
#pragma once

#include <cstdint>

namespace application {

#pragma pack(push, 1)
struct CanRecord {
    uint32_t type;
    uint32_t id;
    uint32_t mask;
    uint8_t size;
    uint8_t data[8];
    uint8_t reserved[3];
};
struct CanMessage {
    uint32_t type;
    CanRecord obj;
};
#pragma pack(pop)
static_assert(sizeof(CanRecord) == 24 && sizeof(CanMessage) == 28, "CanDev0 record layouts");

} // namespace application
