// AT91SAM9263 static memory controllers (SMC0, SMC1) and the chip
// configuration register of EBI0 in the bus matrix.
#pragma once

#include <stdint.h>

namespace smc {
// Chip select n at controller base + 0x10 x n.
constexpr uint32_t SMC_SETUP = 0x00;
constexpr uint32_t SMC_PULSE = 0x04;
constexpr uint32_t SMC_CYCLE = 0x08;
constexpr uint32_t SMC_MODE = 0x0C;
constexpr uint32_t cs(unsigned n) { return 0x10u * n; }
} // namespace smc

namespace matrix {
constexpr uint32_t CCFG_EBI0CSA = 0x120;
constexpr uint32_t CCFG_EBI1CSA = 0x124;
constexpr uint32_t EBI0CSA_CS3A = 1u << 3; // chip select 3 to the NAND flash logic
} // namespace matrix
