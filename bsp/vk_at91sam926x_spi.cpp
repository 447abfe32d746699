#include "bsp/vk_at91sam926x_spi.h"

#include "bsp/at91sam926x.h"
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/spi.h"

namespace {

constexpr uint32_t kBusyWaitPasses = 0x100000;
// Processor cycles of one pass of the busy-wait loop (load, add, store,
// compare, branch of a volatile counter on the ARM926EJ-S).
constexpr uint32_t kBusyWaitPassCycles = 5;

void spiWrite(uint32_t offset, uint32_t value) { mmio::write32(at91::kSpi0Base + offset, value); }

void toPeripheralB(uint32_t pioBase, uint32_t lines)
{
    mmio::write32(pioBase + pio::PIO_ASR, 0);
    mmio::write32(pioBase + pio::PIO_BSR, lines);
    mmio::write32(pioBase + pio::PIO_PDR, lines);
}

void busyWait(uint32_t passes)
{
    for (volatile uint32_t i = 0; i < passes; i = i + 1) {
    }
    mmio::spendCycles(passes * kBusyWaitPassCycles);
}

} // namespace

uint32_t AT91SAM926X_SpiInit(void)
{
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kSpi0);
    spiWrite(spi::SPI_CR, spi::CR_SWRST);
    // Master, mode-fault detection off, fixed peripheral select, no chip
    // select chosen.
    spiWrite(spi::SPI_MR, 0x000F0011u);

    toPeripheralB(at91::kPioaBase, 0x3F); // PA0-PA5
    toPeripheralB(at91::kPiobBase, 0x800); // PB11
    toPeripheralB(at91::kPiodBase, 0x3); // PD0, PD1

    uint32_t mck = GetMasterClock();
    // SPI mode 0, 8 bits; chip select 0: delay before clock 0x1A, between
    // transfers 1; chip select 3: 0x0A and 0x28.
    spiWrite(spi::SPI_CSR0, ((mck / 33000000u) << 8) | 0x011A0002u);
    spiWrite(spi::SPI_CSR3, ((mck / 920000u) << 8) | 0x280A0002u);

    spiWrite(spi::SPI_CR, spi::CR_SPIEN);
    // The controller reports itself enabled a few clock cycles after SPIEN.
    // The wait is bounded: a controller that never reports it (its clock
    // off) must not hang the boot, and nothing on this board uses SPI0.
    for (uint32_t polls = 0; polls < kBusyWaitPasses; ++polls)
        if (mmio::read32(at91::kSpi0Base + spi::SPI_SR) & spi::SR_SPIENS)
            break;
    busyWait(kBusyWaitPasses);
    (void)mmio::read32(at91::kSpi0Base + spi::SPI_SR);
    return mmio::read32(at91::kSpi0Base + spi::SPI_RDR);
}
