// The OS vendor's board drivers that the board layer starts: the console
// serial port and the USB host and device controllers; and the OS's own
// boot-table set-up.
#pragma once

#include "platform/integrity.h"

// Starts the console on serial port `port` (0: the debug unit) at `baud`.
Error dev_at91sam926x_serial_init(Value port, Value baud);
Error AT91SAM926X_InitializeUSBHost(void);
Error AT91SAM926X_InitializeUSBDevice(void);
void SetupBootTables(void);
