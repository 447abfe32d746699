// The kernel's task scheduler on the simulated board's clock: wake-ups of
// sleeping and newly ready tasks become simulator events, and the initial
// task's waits advance the simulation.
#pragma once

#include "sim/bus.h"
#include "sim/scheduler.h"

namespace harness {

// Gives the scheduler the board's clock. Only one board exists at a time.
// While the initial task's own code takes time on the bus (a register
// access, an interrupt handler's entry), it is running, not waiting: a wake-
// up that falls there is served once that stretch is over, so a created task
// never runs inside the initial task's register call.
void attachKernelTasks(sim::Scheduler& scheduler, sim::Bus& bus);
// Stops every task of the board's kernel and takes the clock away again.
void detachKernelTasks();

} // namespace harness
