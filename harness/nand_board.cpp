#include "harness/nand_board.h"

#include "chip/mmio.h"
#include "chip/nand.h"
#include "kernel/7731-kernel/src/nandflash_iodev.h"

namespace harness {

void setUpNandWindow()
{
    using namespace nand_window;
    uint32_t cs3 = kSmc0Base + 0x30;
    mmio::write32(cs3 + 0x00, 0);          // SETUP
    mmio::write32(cs3 + 0x04, 0x04030403); // PULSE
    mmio::write32(cs3 + 0x08, 0x00050005); // CYCLE
    mmio::write32(cs3 + 0x0C, 3);          // MODE: 8-bit, read and write by strobes
    uint32_t csa = kMatrixBase + CCFG_EBI0CSA;
    mmio::write32(csa, mmio::read32(csa) | EBI0CSA_CS3A);
}

void bootWithNand(SimulatedBoard& board)
{
    setUpNandWindow();
    board.boot(); // runs the boot module "nand flash driver"
}

} // namespace harness
