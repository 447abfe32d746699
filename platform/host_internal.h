// Wiring between the host platform's own units.
#pragma once

namespace platform::detail {
void resetDevices();
void resetInterrupts();
void clearKernelMemory();
void resetTasks();
void resetNandChipLayer();
} // namespace platform::detail
