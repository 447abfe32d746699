// Bringing the NAND up on the simulated board until the board's own
// start-up and boot modules run in the harness: the chip-select set-up of
// the early start-up, then the board-driver table, then the NAND boot module.
#pragma once

#include "harness/simulated_board.h"

namespace harness {

// SMC0 chip select 3 and CCFG_EBI0CSA as the early start-up sets them.
void setUpNandWindow();
// setUpNandWindow, boot(), then the boot module "nand flash driver".
void bootWithNand(SimulatedBoard& board);

} // namespace harness
