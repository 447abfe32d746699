// The NAND flash on EBI0 chip select 3 as the processor reaches it: the
// window, the latch address lines of the SMC's NAND flash logic, and the
// command set and status bits of the Samsung large-page chips.
#pragma once

#include "chip/at91sam9263.h"
#include "chip/smc.h"

#include <stdint.h>

namespace nand {

// EBI0 chip select 3; with CCFG_EBI0CSA bit 3 set the SMC's NAND flash logic
// drives the chip's strobes for accesses to it.
constexpr uint32_t kWindowBase = 0x40000000u;
constexpr uint32_t kAleAddress = kWindowBase | (1u << 21); // address latch (A21)
constexpr uint32_t kCleAddress = kWindowBase | (1u << 22); // command latch (A22)
constexpr uint32_t kDataAddress = kWindowBase;
constexpr uint32_t kWindowSize = 1u << 23;

// Commands.
constexpr uint8_t CMD_READ = 0x00;
constexpr uint8_t CMD_READ_CONFIRM = 0x30;
constexpr uint8_t CMD_RANDOM_OUT = 0x05;
constexpr uint8_t CMD_RANDOM_OUT_CONFIRM = 0xE0;
constexpr uint8_t CMD_PROGRAM = 0x80;
constexpr uint8_t CMD_RANDOM_IN = 0x85;
constexpr uint8_t CMD_PROGRAM_CONFIRM = 0x10;
constexpr uint8_t CMD_ERASE = 0x60;
constexpr uint8_t CMD_ERASE_CONFIRM = 0xD0;
constexpr uint8_t CMD_READ_STATUS = 0x70;
constexpr uint8_t CMD_READ_ID = 0x90;
constexpr uint8_t CMD_RESET = 0xFF;

// Status register.
constexpr uint8_t STATUS_FAIL = 0x01;
constexpr uint8_t STATUS_READY = 0x40;
constexpr uint8_t STATUS_NOT_PROTECTED = 0x80;

// Geometry shared by the supported chips.
constexpr uint32_t kPagesPerBlock = 64;
constexpr uint32_t kDataBytesPerPage = 2048;
constexpr uint32_t kSpareBytesPerPage = 64;
constexpr uint32_t kColumnCycles = 2;

} // namespace nand

// Static memory controller 0's chip select 3 and the bus matrix's chip
// configuration of EBI0, as far as the NAND window needs them (chip/smc.h).
namespace nand_window {
constexpr uint32_t kSmc0Base = at91::kSmc0Base;
constexpr uint32_t kMatrixBase = at91::kMatrixBase;
constexpr uint32_t SMC_MODE_CS3 = smc::cs(3) + smc::SMC_MODE;
constexpr uint32_t SMC_CYCLE_CS3 = smc::cs(3) + smc::SMC_CYCLE;
constexpr uint32_t CCFG_EBI0CSA = matrix::CCFG_EBI0CSA;
constexpr uint32_t EBI0CSA_CS3A = matrix::EBI0CSA_CS3A;
constexpr uint32_t MODE_READ_WRITE_BY_STROBES = 0x3; // READ_MODE, WRITE_MODE
constexpr uint32_t MODE_DBW_MASK = 0x3000;           // 0: 8-bit bus
} // namespace nand_window
