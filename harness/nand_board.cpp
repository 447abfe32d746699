#include "harness/nand_board.h"

#include "bsp/at91sam926x_mem.h"

namespace harness {

void setUpNandWindow() { BSP_StartUp(); }

void bootWithNand(SimulatedBoard& board) { board.boot(); }

} // namespace harness
