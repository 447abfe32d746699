// AT91SAM9263 debug unit (DBGU): the console's serial port.
#pragma once

#include <stdint.h>

namespace dbgu {
constexpr uint32_t DBGU_CR = 0x00;
constexpr uint32_t DBGU_MR = 0x04;
constexpr uint32_t DBGU_IER = 0x08;
constexpr uint32_t DBGU_IDR = 0x0C;
constexpr uint32_t DBGU_IMR = 0x10;
constexpr uint32_t DBGU_SR = 0x14;
constexpr uint32_t DBGU_RHR = 0x18;
constexpr uint32_t DBGU_THR = 0x1C;
constexpr uint32_t DBGU_BRGR = 0x20;
constexpr uint32_t DBGU_CIDR = 0x40;
constexpr uint32_t DBGU_EXID = 0x44;

constexpr uint32_t CR_RSTRX = 1u << 2;
constexpr uint32_t CR_RSTTX = 1u << 3;
constexpr uint32_t CR_RXEN = 1u << 4;
constexpr uint32_t CR_RXDIS = 1u << 5;
constexpr uint32_t CR_TXEN = 1u << 6;
constexpr uint32_t CR_TXDIS = 1u << 7;
constexpr uint32_t CR_RSTSTA = 1u << 8;
constexpr uint32_t MR_PAR_NONE = 0x4u << 9;
constexpr uint32_t SR_RXRDY = 1u << 0;
constexpr uint32_t SR_TXRDY = 1u << 1;
constexpr uint32_t SR_OVRE = 1u << 5;
constexpr uint32_t SR_TXEMPTY = 1u << 9;

// DBGU pins: DRXD PC30, DTXD PC31, peripheral A.
constexpr unsigned kRxdLine = 30;
constexpr unsigned kTxdLine = 31;
constexpr uint32_t kChipId = 0x019607A0u; // AT91SAM9263
} // namespace dbgu
