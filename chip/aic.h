// AT91SAM9263 advanced interrupt controller (AIC): register offsets.
#pragma once

#include <stdint.h>

namespace aic {

constexpr uint32_t AIC_SMR0 = 0x000; // + 4 x source
constexpr uint32_t AIC_SVR0 = 0x080; // + 4 x source
constexpr uint32_t AIC_IVR = 0x100;
constexpr uint32_t AIC_FVR = 0x104;
constexpr uint32_t AIC_ISR = 0x108;
constexpr uint32_t AIC_IPR = 0x10C;
constexpr uint32_t AIC_IMR = 0x110;
constexpr uint32_t AIC_CISR = 0x114;
constexpr uint32_t AIC_IECR = 0x120;
constexpr uint32_t AIC_IDCR = 0x124;
constexpr uint32_t AIC_ICCR = 0x128;
constexpr uint32_t AIC_ISCR = 0x12C;
constexpr uint32_t AIC_EOICR = 0x130;
constexpr uint32_t AIC_SPU = 0x134;
constexpr uint32_t AIC_DCR = 0x138;
constexpr uint32_t AIC_FFER = 0x140;
constexpr uint32_t AIC_FFDR = 0x144;
constexpr uint32_t AIC_FFSR = 0x148;

// The source must stay below 32: smr(31) is 0x07C, while smr(32) would be 0x080, which is already
// the first vector register.
constexpr uint32_t smr(uint32_t source) { return AIC_SMR0 + 4u * source; }
// The CAN controller's source 12 gives 0x080 + 48 = 0x0B0; a source of 32 would land on AIC_IVR at
// 0x100.
constexpr uint32_t svr(uint32_t source) { return AIC_SVR0 + 4u * source; }

} // namespace aic
