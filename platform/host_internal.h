// Wiring between the host platform's own units.
#pragma once

namespace platform::detail {
void resetDevices();
void resetInterrupts();
void clearKernelMemory();
void resetMemoryMap();
void resetAddressSpaces();
void resetBoot();
void resetResources();
void resetFlashLayer();
void resetConnections();
void resetPjfsServer();
void resetTasks();
void resetNandChipLayer();
} // namespace platform::detail
