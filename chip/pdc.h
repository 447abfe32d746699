// AT91SAM9263 peripheral DMA controller (PDC): register offsets from the
// peripheral's PDC block (USART base + 0x100) and transfer control bits.
#pragma once

#include <stdint.h>

namespace pdc {

constexpr uint32_t kBlockOffset = 0x100;

constexpr uint32_t PERIPH_RPR = 0x00;
constexpr uint32_t PERIPH_RCR = 0x04;
constexpr uint32_t PERIPH_TPR = 0x08;
constexpr uint32_t PERIPH_TCR = 0x0C;
constexpr uint32_t PERIPH_RNPR = 0x10;
constexpr uint32_t PERIPH_RNCR = 0x14;
constexpr uint32_t PERIPH_TNPR = 0x18;
constexpr uint32_t PERIPH_TNCR = 0x1C;
constexpr uint32_t PERIPH_PTCR = 0x20;
constexpr uint32_t PERIPH_PTSR = 0x24;

// PERIPH_PTCR / PERIPH_PTSR bits
constexpr uint32_t RXTEN = 1u << 0;
constexpr uint32_t RXTDIS = 1u << 1;
constexpr uint32_t TXTEN = 1u << 8;
constexpr uint32_t TXTDIS = 1u << 9;

constexpr uint32_t kCounterMask = 0xFFFFu;

} // namespace pdc
