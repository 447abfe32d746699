// The kernel's task scheduler on the simulated board's clock: wake-ups of
// sleeping and newly ready tasks become simulator events, and the initial
// task's waits advance the simulation.
#pragma once

#include "sim/scheduler.h"

namespace harness {

// Gives the scheduler the board's clock. Only one board exists at a time.
void attachKernelTasks(sim::Scheduler& scheduler);
// Stops every task of the board's kernel and takes the clock away again.
void detachKernelTasks();

} // namespace harness
