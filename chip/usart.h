// AT91SAM9263 USART: register offsets and bit names.
#pragma once

#include <stdint.h>

namespace usart {

// Register offsets from the USART base.
constexpr uint32_t US_CR = 0x00;
constexpr uint32_t US_MR = 0x04;
constexpr uint32_t US_IER = 0x08;
constexpr uint32_t US_IDR = 0x0C;
constexpr uint32_t US_IMR = 0x10;
constexpr uint32_t US_CSR = 0x14;
constexpr uint32_t US_RHR = 0x18;
constexpr uint32_t US_THR = 0x1C;
// Without MR_OVER the baud rate is the selected clock / (16 x CD): 100 MHz with CD 25 gives 250000
// baud. MR_OVER replaces the 16 by 8, and CD 0 stops the generator.
constexpr uint32_t US_BRGR = 0x20;
// The time-out is counted in bit periods, so its length follows the baud rate; 0 switches it off.
constexpr uint32_t US_RTOR = 0x24;
constexpr uint32_t US_TTGR = 0x28;

// US_CR bits
constexpr uint32_t RSTRX = 1u << 2;
constexpr uint32_t RSTTX = 1u << 3;
constexpr uint32_t RXEN = 1u << 4;
constexpr uint32_t RXDIS = 1u << 5;
constexpr uint32_t TXEN = 1u << 6;
constexpr uint32_t TXDIS = 1u << 7;
// The error and break bits in US_CSR stay set until this is written; reading the status does not
// clear them.
constexpr uint32_t RSTSTA = 1u << 8;
constexpr uint32_t STTBRK = 1u << 9;
constexpr uint32_t STPBRK = 1u << 10;
constexpr uint32_t STTTO = 1u << 11;
constexpr uint32_t RETTO = 1u << 15;

// US_CSR / US_IER / US_IDR / US_IMR bits
constexpr uint32_t RXRDY = 1u << 0;
constexpr uint32_t TXRDY = 1u << 1;
constexpr uint32_t RXBRK = 1u << 2;
// Set when the current DMA receive counter reaches zero; RXBUFF waits until the next-buffer
// counter is zero as well.
constexpr uint32_t ENDRX = 1u << 3;
constexpr uint32_t ENDTX = 1u << 4;
constexpr uint32_t OVRE = 1u << 5;
constexpr uint32_t FRAME = 1u << 6;
constexpr uint32_t PARE = 1u << 7;
constexpr uint32_t TIMEOUT = 1u << 8;
// Unlike TXRDY, this also needs the shift register to be empty, so it tells when the last
// character has left the line.
constexpr uint32_t TXEMPTY = 1u << 9;
constexpr uint32_t TXBUFE = 1u << 11;
constexpr uint32_t RXBUFF = 1u << 12;

// US_MR fields
constexpr uint32_t MR_USART_MODE_MASK = 0xFu;
constexpr uint32_t MR_USART_MODE_NORMAL = 0x0u;
constexpr uint32_t MR_USART_MODE_RS485 = 0x1u;
constexpr uint32_t MR_USCLKS_SHIFT = 4;
constexpr uint32_t MR_USCLKS_MASK = 0x3u << MR_USCLKS_SHIFT;
// The field holds the character length less five: 3 means 8 bits.
constexpr uint32_t MR_CHRL_SHIFT = 6;
constexpr uint32_t MR_CHRL_MASK = 0x3u << MR_CHRL_SHIFT;
constexpr uint32_t MR_SYNC = 1u << 8;
constexpr uint32_t MR_PAR_SHIFT = 9;
constexpr uint32_t MR_PAR_MASK = 0x7u << MR_PAR_SHIFT;
// The parity and stop-bit values are unshifted and must be moved into their fields: MR_PAR_NONE <<
// MR_PAR_SHIFT is 0x800.
constexpr uint32_t MR_PAR_EVEN = 0x0u;
constexpr uint32_t MR_PAR_ODD = 0x1u;
constexpr uint32_t MR_PAR_SPACE = 0x2u;
constexpr uint32_t MR_PAR_MARK = 0x3u;
constexpr uint32_t MR_PAR_NONE = 0x4u;
constexpr uint32_t MR_NBSTOP_SHIFT = 12;
constexpr uint32_t MR_NBSTOP_MASK = 0x3u << MR_NBSTOP_SHIFT;
constexpr uint32_t MR_NBSTOP_1 = 0x0u;
constexpr uint32_t MR_NBSTOP_1_5 = 0x1u;
constexpr uint32_t MR_NBSTOP_2 = 0x2u;
constexpr uint32_t MR_MODE9 = 1u << 17;
constexpr uint32_t MR_OVER = 1u << 19;

// US_BRGR fields
constexpr uint32_t BRGR_CD_MASK = 0xFFFFu;

// US_RTOR fields
constexpr uint32_t RTOR_TO_MASK = 0xFFFFu;

} // namespace usart
