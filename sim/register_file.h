// A block of plain read/write configuration registers with their reset
// values: the static memory controllers' timings and the bus matrix's chip
// configuration. The model keeps what is written; the timings do not change
// how the simulated memories answer.
#pragma once

#include "sim/bus.h"

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace sim {

class RegisterFile : public Peripheral {
public:
    // `size` bytes of registers, all 0 except the listed reset values.
    RegisterFile(uint32_t size, std::initializer_list<std::pair<uint32_t, uint32_t>> resetValues);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    uint32_t value(uint32_t offset) const { return words_[offset / 4]; }

private:
    std::vector<uint32_t> words_;
};

} // namespace sim
