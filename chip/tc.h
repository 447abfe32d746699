// AT91SAM9263 timer counter (TC): channel register offsets and bits.
#pragma once

#include <stdint.h>

namespace tc {
// Channel n at block base + 0x40 x n.
constexpr uint32_t TC_CCR = 0x00;
constexpr uint32_t TC_CMR = 0x04;
constexpr uint32_t TC_CV = 0x10;
constexpr uint32_t TC_RA = 0x14;
constexpr uint32_t TC_RB = 0x18;
constexpr uint32_t TC_RC = 0x1C;
constexpr uint32_t TC_SR = 0x20;
constexpr uint32_t TC_IER = 0x24;
constexpr uint32_t TC_IDR = 0x28;
constexpr uint32_t TC_IMR = 0x2C;
constexpr uint32_t TC_BCR = 0xC0;
constexpr uint32_t TC_BMR = 0xC4;
constexpr uint32_t kChannelStride = 0x40;

constexpr uint32_t CCR_CLKEN = 1u << 0;
constexpr uint32_t CCR_CLKDIS = 1u << 1;
constexpr uint32_t CCR_SWTRG = 1u << 2;

constexpr uint32_t CMR_TCCLKS_MASK = 0x7u;
constexpr uint32_t CMR_TIMER_CLOCK3 = 0x2u; // master clock / 32
constexpr uint32_t CMR_CPCTRG = 1u << 14;
constexpr uint32_t CMR_WAVE = 1u << 15;

constexpr uint32_t SR_COVFS = 1u << 0;
constexpr uint32_t SR_CPCS = 1u << 4;
constexpr uint32_t SR_CLKSTA = 1u << 16;
constexpr uint32_t SR_EVENTS = 0xFFu; // bits 0-7, cleared by reading
} // namespace tc
