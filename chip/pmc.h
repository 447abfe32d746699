// AT91SAM9263 power management controller and clock generator (PMC/CKGR).
#pragma once

#include <stdint.h>

namespace pmc {

// Offsets from the PMC base.
constexpr uint32_t PMC_SCER = 0x00;
constexpr uint32_t PMC_SCDR = 0x04;
constexpr uint32_t PMC_SCSR = 0x08;
constexpr uint32_t PMC_PCER = 0x10;
constexpr uint32_t PMC_PCDR = 0x14;
constexpr uint32_t PMC_PCSR = 0x18;
constexpr uint32_t CKGR_MOR = 0x20;
constexpr uint32_t CKGR_MCFR = 0x24;
constexpr uint32_t CKGR_PLLAR = 0x28;
constexpr uint32_t CKGR_PLLBR = 0x2C;
constexpr uint32_t PMC_MCKR = 0x30;
constexpr uint32_t PMC_PCK0 = 0x40;
constexpr uint32_t PMC_PCK1 = 0x44;
constexpr uint32_t PMC_IER = 0x60;
constexpr uint32_t PMC_IDR = 0x64;
constexpr uint32_t PMC_SR = 0x68;
constexpr uint32_t PMC_IMR = 0x6C;

// CKGR_PLLxR fields
constexpr uint32_t PLL_DIV_MASK = 0xFFu;
// The field holds the multiplier less one: with DIV 4 and MUL 47, pllFrequency() gives 4091915 x
// 48 = 196411920 Hz.
constexpr uint32_t PLL_MUL_SHIFT = 16;
constexpr uint32_t PLL_MUL_MASK = 0x7FFu << PLL_MUL_SHIFT;

// PMC_MCKR fields
constexpr uint32_t MCKR_CSS_MASK = 0x3u;
// With the slow or main clock selected, CalculatePLLSettings() records 0 for both clocks, so a
// caller must not divide by them unchecked.
constexpr uint32_t MCKR_CSS_SLOW = 0x0u;
constexpr uint32_t MCKR_CSS_MAIN = 0x1u;
constexpr uint32_t MCKR_CSS_PLLA = 0x2u;
constexpr uint32_t MCKR_CSS_PLLB = 0x3u;
// The prescaler is a power of two, applied as a right shift: PRES 2 divides the selected clock by
// 4.
constexpr uint32_t MCKR_PRES_SHIFT = 2;
constexpr uint32_t MCKR_PRES_MASK = 0x7u << MCKR_PRES_SHIFT;
// Also used as a shift count, on the already prescaled clock: MDIV 1 makes the master clock half
// the processor clock.
constexpr uint32_t MCKR_MDIV_SHIFT = 8;
constexpr uint32_t MCKR_MDIV_MASK = 0x3u << MCKR_MDIV_SHIFT;

// PMC_SR bits
constexpr uint32_t SR_MOSCS = 1u << 0;
constexpr uint32_t SR_LOCKA = 1u << 1;
constexpr uint32_t SR_LOCKB = 1u << 2;
constexpr uint32_t SR_MCKRDY = 1u << 3;

// CKGR_MOR bits
constexpr uint32_t MOR_MOSCEN = 1u << 0;

// The board's main oscillator.
constexpr uint32_t kMainOscillatorHz = 16367660u;

} // namespace pmc
