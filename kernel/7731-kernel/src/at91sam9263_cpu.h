// "CpuDev": the boot-pin word from the strap links, and reset and
// power-off orders through the reset and shutdown controllers. Also the
// board-variant reader of the flash layer and the replaceable boot-table
// entry.
#pragma once

#include "platform/integrity.h"

// Boot-pin word: bit 0 strap link A (PB12-PB13) fitted, bit 1 link B
// (PB14-PB18) fitted.
Value GetCpuBootPinConfig(void);
// Board variant 0-7 from PB21 (bit 0), PB22 (bit 1), PB23 (bit 2).
Value GetHardwarePinConfig(void);

Error cpuCreate(IODeviceVector* device);
Error cpuReadRegister(IODeviceVector* device, Value reg, Value* value);
Error cpuWriteRegister(IODeviceVector* device, Value reg, Value value);

// Calls the OS's boot-table set-up; a definition elsewhere replaces it.
void ForceInBootTable(void);

// Board-driver table entry: fills and registers "CpuDev".
void cpuDeviceInit(void);
