// Stand-in for the CPU unit's board-variant reader until that unit is in the
// kernel: the strap lines PIOB 21-23 read with their pull-ups on and every
// other PIOB pull-up off. (The CPU unit also disables SPI1 first.) A weak
// definition, so the CPU unit's own replaces it.
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "platform/integrity.h"

__attribute__((weak)) Value GetHardwarePinConfig(void)
{
    constexpr uint32_t straps = pio::line(21) | pio::line(22) | pio::line(23);
    mmio::write32(at91::kPiobBase + pio::PIO_IDR, straps);
    mmio::write32(at91::kPiobBase + pio::PIO_PUDR, ~straps);
    mmio::write32(at91::kPiobBase + pio::PIO_PUER, straps);
    mmio::write32(at91::kPiobBase + pio::PIO_ODR, straps);
    mmio::write32(at91::kPiobBase + pio::PIO_PER, straps);
    return (mmio::read32(at91::kPiobBase + pio::PIO_PDSR) >> 21) & 7u;
}
