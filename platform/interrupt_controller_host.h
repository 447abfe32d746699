// Host-only control of the interrupt-controller framework: what the
// simulated board connects to it. Driver code never includes this header.
#pragma once

#include "platform/host.h"
#include "platform/interrupt_controller.h"

#include <functional>

namespace platform {

// The processor's IRQ input (the AIC's nIRQ output on the simulated board).
// Without one no interrupt is ever taken.
void setProcessorIrqLine(std::function<bool()> asserted);

// The framework's dispatch as the interrupt-controller unit in front of the
// processor: takePending() runs the root's method 2 (and the cascaded
// controller's), endOfInterrupt() the methods 3 and the level changes.
InterruptController& interruptControllerFramework();

// Interrupts that found nothing to serve: the root's spurious vector, or a
// cascaded controller without a pending line.
unsigned long long spuriousInterrupts();

// The vector's level (0-31), or 0 for a vector of no controller.
Value vectorLevel(Value vector);

} // namespace platform
