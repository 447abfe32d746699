// AT91SAM9263 system-controller timers: periodic interval timer (PIT),
// real-time timers (RTT0/RTT1) and watchdog (WDT): register offsets and bits.
#pragma once

#include <stdint.h>

namespace pit {
constexpr uint32_t PIT_MR = 0x00;
constexpr uint32_t PIT_SR = 0x04;
constexpr uint32_t PIT_PIVR = 0x08;
constexpr uint32_t PIT_PIIR = 0x0C;

constexpr uint32_t MR_PIV_MASK = 0xFFFFFu;
constexpr uint32_t MR_PITEN = 1u << 24;
constexpr uint32_t MR_PITIEN = 1u << 25;
constexpr uint32_t SR_PITS = 1u << 0;
constexpr uint32_t PICNT_SHIFT = 20;
// The counter runs at master clock / 16.
constexpr uint32_t kClockDivider = 16;
} // namespace pit

namespace rtt {
constexpr uint32_t RTT_MR = 0x00;
constexpr uint32_t RTT_AR = 0x04;
constexpr uint32_t RTT_VR = 0x08;
constexpr uint32_t RTT_SR = 0x0C;

constexpr uint32_t MR_RTPRES_MASK = 0xFFFFu;
constexpr uint32_t MR_ALMIEN = 1u << 16;
constexpr uint32_t MR_RTTINCIEN = 1u << 17;
constexpr uint32_t MR_RTTRST = 1u << 18;
constexpr uint32_t SR_ALMS = 1u << 0;
constexpr uint32_t SR_RTTINC = 1u << 1;
} // namespace rtt

namespace wdt {
constexpr uint32_t WDT_CR = 0x00;
constexpr uint32_t WDT_MR = 0x04;
constexpr uint32_t WDT_SR = 0x08;

constexpr uint32_t CR_WDRSTT = 1u << 0;
constexpr uint32_t CR_KEY = 0xA5u << 24;
constexpr uint32_t MR_WDV_MASK = 0xFFFu;
constexpr uint32_t MR_WDFIEN = 1u << 12;
constexpr uint32_t MR_WDRSTEN = 1u << 13;
constexpr uint32_t MR_WDDIS = 1u << 15;
constexpr uint32_t SR_WDUNF = 1u << 0;
constexpr uint32_t SR_WDERR = 1u << 1;
// Value after reset: WDV and WDD 0xFFF, reset enabled, halted in debug and idle.
constexpr uint32_t kResetMode = 0x3FFF2FFFu;
} // namespace wdt
