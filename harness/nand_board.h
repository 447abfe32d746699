// The NAND on the simulated board: the window set up by the early start-up
// alone (for tests of the chip and its layer without a boot), or the whole
// boot, whose start-up sets the window up and whose first boot module starts
// "nand_task".
#pragma once

#include "harness/simulated_board.h"

namespace harness {

// The early start-up (BSP_StartUp): SMC0 chip select 3 and CCFG_EBI0CSA.
void setUpNandWindow();
void bootWithNand(SimulatedBoard& board);

} // namespace harness
