// Host-only: the processor's side of interrupt dispatch as the simulated
// board times it. Driver code never includes this header.
#pragma once

#include <functional>

namespace platform {

// Called by the dispatcher between taking a vector from the controller and
// calling its handler: the processor's exception entry and the context
// save, during which the simulated board lets the interrupt latency pass.
// Interrupts stay masked meanwhile. An empty function: no latency.
void setInterruptEntry(std::function<void()> entry);

// The vector whose handler runs now, or -1 in task context.
int currentVector();

} // namespace platform
