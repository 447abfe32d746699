// AT91SAM9263 serial peripheral interface (SPI0, SPI1).
#pragma once

#include <stdint.h>

namespace spi {
constexpr uint32_t SPI_CR = 0x00;
constexpr uint32_t SPI_MR = 0x04;
constexpr uint32_t SPI_RDR = 0x08;
constexpr uint32_t SPI_TDR = 0x0C;
constexpr uint32_t SPI_SR = 0x10;
constexpr uint32_t SPI_IER = 0x14;
constexpr uint32_t SPI_IDR = 0x18;
constexpr uint32_t SPI_IMR = 0x1C;
constexpr uint32_t SPI_CSR0 = 0x30;
constexpr uint32_t SPI_CSR3 = 0x3C;

constexpr uint32_t CR_SPIEN = 1u << 0;
constexpr uint32_t CR_SPIDIS = 1u << 1;
constexpr uint32_t CR_SWRST = 1u << 7;
constexpr uint32_t SR_RDRF = 1u << 0;
constexpr uint32_t SR_TDRE = 1u << 1;
constexpr uint32_t SR_MODF = 1u << 2;
constexpr uint32_t SR_OVRES = 1u << 3;
constexpr uint32_t SR_TXEMPTY = 1u << 9;
constexpr uint32_t SR_SPIENS = 1u << 16;
} // namespace spi
