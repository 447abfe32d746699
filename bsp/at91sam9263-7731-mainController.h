// The controller board: memory size and translation, the MMU tables, the
// board's own initialisation and device start, the physical-access hooks.
#pragma once

#include "platform/flash_layer.h"
#include "platform/integrity.h"

#include <stdint.h>

// SDRAM size in KB of bank 0, sub-bank 0: 0, or 1 for any other bank.
Value BSP_GetMemoryBankSize(Value bank, Value subBank, Value* sizeKB);

// Builds the translation tables and switches on the MMU and caches.
void BSP_MMUAndCacheInitialization(void);

Address BSP_VirtualToPhysical(Address address);
Address BSP_PhysicalToVirtual(Address address);

// The OS's physical-access hooks: not performed on this board.
constexpr Error MemoryOperationNotPerformed = 195;
Error BSP_PhysicalSafeRead(Address address, void* buffer, Value length);
Error BSP_PhysicalSafeWrite(Address address, const void* buffer, Value length);
Error BSP_PhysicalFill(Address address, Value value, Value length);

// The board's initialisation and device start (console, LCD, USB).
void BSP_Initialize(void);
Error BSP_InitializeDevices(void);

// The OS's default flash ranges: the whole NAND chip as one flash
// file-system device. This system's flash layer takes its ranges from
// User_GetFlashDeviceRanges instead.
const FlashDeviceRange* BSP_GetFlashDeviceRanges(Value* count);

// The fast-interrupt line is not used: reaching it is a kernel panic.
[[noreturn]] void BSP_FastIntExceptionHandler(void);

// Kernel panic codes of the board layer.
enum : Value {
    kPanicMemorySizeMmu = 0x7731001,
    kPanicMemorySizeTranslation = 0x7731002,
    kPanicInterruptControllers = 0x7731003,
    kPanicTimers = 0x7731004,
    kPanicFastInterrupt = 0x7731005,
};
