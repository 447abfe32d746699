// AT91SAM9263 memory map: peripheral base addresses and peripheral identifiers.
#pragma once

#include <stdint.h>

namespace at91 {

// User peripherals
constexpr uint32_t kTwiBase = 0xFFF88000u;

constexpr uint32_t kTc0Base = 0xFFF7C000u; // timer counter block 0 (channels 0-2)
constexpr uint32_t kUsart0Base = 0xFFF8C000u;
constexpr uint32_t kUsart1Base = 0xFFF90000u;
constexpr uint32_t kUsart2Base = 0xFFF94000u;
constexpr uint32_t kSpi0Base = 0xFFFA4000u;
constexpr uint32_t kSpi1Base = 0xFFFA8000u;
constexpr uint32_t kCanBase = 0xFFFAC000u;

// System controller peripherals
constexpr uint32_t kSmc0Base = 0xFFFFE400u;
constexpr uint32_t kSmc1Base = 0xFFFFEA00u;
constexpr uint32_t kMatrixBase = 0xFFFFEC00u; // bus matrix with the chip configuration (CCFG) registers
constexpr uint32_t kDbguBase = 0xFFFFEE00u;
constexpr uint32_t kAicBase = 0xFFFFF000u;
constexpr uint32_t kPioaBase = 0xFFFFF200u;
constexpr uint32_t kPiobBase = 0xFFFFF400u;
constexpr uint32_t kPiocBase = 0xFFFFF600u;
constexpr uint32_t kPiodBase = 0xFFFFF800u;
constexpr uint32_t kPioeBase = 0xFFFFFA00u;
constexpr uint32_t kPmcBase = 0xFFFFFC00u;
constexpr uint32_t kRstcBase = 0xFFFFFD00u;
constexpr uint32_t kShdwcBase = 0xFFFFFD10u;
constexpr uint32_t kRtt0Base = 0xFFFFFD20u;
constexpr uint32_t kPitBase = 0xFFFFFD30u;
constexpr uint32_t kWdtBase = 0xFFFFFD40u;
constexpr uint32_t kRtt1Base = 0xFFFFFD50u;

// Peripheral identifiers (the AIC source numbers and the PMC_PCER bits).
namespace pid {
constexpr uint32_t kAic = 0;
constexpr uint32_t kSysc = 1;
constexpr uint32_t kPioa = 2;
constexpr uint32_t kPiob = 3;
constexpr uint32_t kPiocde = 4;
constexpr uint32_t kUs0 = 7;
constexpr uint32_t kUs1 = 8;
constexpr uint32_t kUs2 = 9;
constexpr uint32_t kCan = 12;
constexpr uint32_t kSpi0 = 14;
constexpr uint32_t kSpi1 = 15;
constexpr uint32_t kTc012 = 19;
} // namespace pid

// The kernel's interrupt vector of a peripheral: 5 + its identifier.
constexpr uint32_t vectorOfPeripheral(uint32_t peripheralId) { return 5u + peripheralId; }

} // namespace at91
