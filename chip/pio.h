// AT91SAM9263 parallel I/O controller (PIO A-E): register offsets.
#pragma once

#include <stdint.h>

namespace pio {

// Many of these registers come in threes: ones written to the first or second switch those lines
// on or off and zeros change nothing, so no read-modify-write is needed; the third reads the state
// back.
constexpr uint32_t PIO_PER = 0x00;
constexpr uint32_t PIO_PDR = 0x04;
constexpr uint32_t PIO_PSR = 0x08;
constexpr uint32_t PIO_OER = 0x10;
constexpr uint32_t PIO_ODR = 0x14;
constexpr uint32_t PIO_OSR = 0x18;
constexpr uint32_t PIO_IFER = 0x20;
constexpr uint32_t PIO_IFDR = 0x24;
constexpr uint32_t PIO_IFSR = 0x28;
constexpr uint32_t PIO_SODR = 0x30;
constexpr uint32_t PIO_CODR = 0x34;
constexpr uint32_t PIO_ODSR = 0x38;
constexpr uint32_t PIO_PDSR = 0x3C;
constexpr uint32_t PIO_IER = 0x40;
constexpr uint32_t PIO_IDR = 0x44;
constexpr uint32_t PIO_IMR = 0x48;
constexpr uint32_t PIO_ISR = 0x4C;
constexpr uint32_t PIO_MDER = 0x50;
constexpr uint32_t PIO_MDDR = 0x54;
constexpr uint32_t PIO_MDSR = 0x58;
// The disable register comes before the enable register here, the reverse of the pairs above.
constexpr uint32_t PIO_PUDR = 0x60;
constexpr uint32_t PIO_PUER = 0x64;
constexpr uint32_t PIO_PUSR = 0x68;
constexpr uint32_t PIO_ASR = 0x70;
constexpr uint32_t PIO_BSR = 0x74;
constexpr uint32_t PIO_ABSR = 0x78;
constexpr uint32_t PIO_OWER = 0xA0;
constexpr uint32_t PIO_OWDR = 0xA4;
constexpr uint32_t PIO_OWSR = 0xA8;

// n must stay below 32, the width of the shifted word; line(13) is 0x2000.
constexpr uint32_t line(unsigned n) { return 1u << n; }

} // namespace pio
