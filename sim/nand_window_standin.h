// Stand-in for the static memory controller 0 and the bus matrix until their
// own models are on the board: their registers as plain words, enough for
// the NAND window to tell whether chip select 3 is given to the NAND flash
// logic and set up for an 8-bit chip.
#pragma once

#include "sim/bus.h"

#include <cstdint>
#include <vector>

namespace sim {

class WordRegisters : public Peripheral {
public:
    explicit WordRegisters(uint32_t size) : words_(size / 4, 0) {}
    uint32_t read(uint32_t offset) override { return words_[offset / 4]; }
    void write(uint32_t offset, uint32_t value) override { words_[offset / 4] = value; }

private:
    std::vector<uint32_t> words_;
};

class NandWindowStandIn {
public:
    explicit NandWindowStandIn(Bus& bus);
    // CCFG_EBI0CSA gives chip select 3 to the NAND flash logic and SMC0's
    // chip select 3 drives an 8-bit device by its read and write strobes
    // with a cycle set.
    bool windowSetUp();

private:
    WordRegisters smc0_;
    WordRegisters matrix_;
};

} // namespace sim
