// AT91SAM9263 reset controller (RSTC) and shutdown controller (SHDWC).
#pragma once

#include <stdint.h>

namespace rstc {
constexpr uint32_t RSTC_CR = 0x00;
constexpr uint32_t RSTC_SR = 0x04;
constexpr uint32_t RSTC_MR = 0x08;

constexpr uint32_t KEY = 0xA5u << 24;
constexpr uint32_t KEY_MASK = 0xFFu << 24;
constexpr uint32_t CR_PROCRST = 1u << 0;
constexpr uint32_t CR_PERRST = 1u << 2;
constexpr uint32_t CR_EXTRST = 1u << 3;
constexpr uint32_t MR_URSTEN = 1u << 0;
constexpr uint32_t MR_URSTIEN = 1u << 4;
constexpr uint32_t MR_ERSTL_SHIFT = 8;
constexpr uint32_t MR_ERSTL_MASK = 0xFu << MR_ERSTL_SHIFT;
constexpr uint32_t SR_URSTS = 1u << 0;
constexpr uint32_t SR_RSTTYP_SHIFT = 8;
constexpr uint32_t SR_NRSTL = 1u << 16;
constexpr uint32_t SR_SRCMP = 1u << 17;
} // namespace rstc

namespace shdwc {
constexpr uint32_t SHDW_CR = 0x00;
constexpr uint32_t SHDW_MR = 0x04;
constexpr uint32_t SHDW_SR = 0x08;

constexpr uint32_t KEY = 0xA5u << 24;
constexpr uint32_t CR_SHDW = 1u << 0;
constexpr uint32_t SR_WAKEUP0 = 1u << 0;
constexpr uint32_t SR_RTTWK = 1u << 16;
} // namespace shdwc
