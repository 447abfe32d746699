// Placement of the kernel's zero-initialised static state.
//
// Driver records and buffers that start at zero are marked KERNEL_STATE. On
// the target that is ordinary zeroed data, cleared by the boot. On the host
// the statics live in one section that the simulated board clears at every
// boot, so each boot of a test starts from the same zero state as the chip.
// Only statics whose start value is zero may carry the mark.
#pragma once

#if defined(BOARD_TARGET)
#define KERNEL_STATE
#else
#define KERNEL_STATE __attribute__((section("kernel_state")))
#endif
