#include "bsp/at91sam926x_mem.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/smc.h"

// Runs from the reset code before a stack exists: straight-line register
// writes and one read-modify-write, nothing else.
void BSP_StartUp(void)
{
    // EBI1 chip select 0: read setup 3; write and write-chip-select pulses
    // 5, read pulse 5, read-chip-select pulse 8; write cycle 7, read cycle
    // 9; 16-bit bus, 2 data-float cycles, read and write by chip select.
    const uint32_t ebi1 = at91::kSmc1Base + smc::cs(0);
    mmio::write32(ebi1 + smc::SMC_SETUP, 0x00030000u);
    mmio::write32(ebi1 + smc::SMC_PULSE, 0x08050505u);
    mmio::write32(ebi1 + smc::SMC_CYCLE, 0x00090007u);
    mmio::write32(ebi1 + smc::SMC_MODE, 0x00021000u);

    // EBI0 chip select 3, the NAND flash: no setup; write pulse 3,
    // write-chip-select pulse 4, read pulse 3, read-chip-select pulse 4;
    // cycles 5 and 5; 8-bit bus, read and write by the strobes.
    const uint32_t nand = at91::kSmc0Base + smc::cs(3);
    mmio::write32(nand + smc::SMC_SETUP, 0u);
    mmio::write32(nand + smc::SMC_PULSE, 0x04030403u);
    mmio::write32(nand + smc::SMC_CYCLE, 0x00050005u);
    mmio::write32(nand + smc::SMC_MODE, 3u);

    // Chip select 3 to the NAND flash logic.
    const uint32_t csa = at91::kMatrixBase + matrix::CCFG_EBI0CSA;
    mmio::write32(csa, mmio::read32(csa) | matrix::EBI0CSA_CS3A);
}
