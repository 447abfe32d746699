// The board's interrupt path on the simulated board: the AIC's nIRQ output
// as the processor's interrupt input, the kernel's interrupt-controller
// framework as the unit that dispatches it, and the interrupt part of the
// board's initialisation.
#pragma once

#include "sim/board.h"

namespace harness {

// Connects the AIC model's nIRQ to the processor and puts the framework's
// dispatch in front of it.
void installBoardInterrupts(sim::Board& board);

// The interrupt part of the board's own initialisation, which every new
// simulated board runs until the board bring-up exists: the controllers registered
// (`AT91SAM926X_InterruptControllerInit`; a non-zero answer is a kernel
// panic), `PrepareInterruptControllers`, priority 256 for every vector from
// 5 on, 257 for the system-controller vector 6 (enabled), and eight
// AIC_EOICR writes ending any level left stacked.
void runInterruptBringUp();

} // namespace harness
