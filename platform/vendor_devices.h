// The OS vendor's board drivers and boot modules that this board's boot
// configuration names but that are not the board's own code. On this board
// they have nothing to drive on the simulated hardware (no SD card slot, no
// Ethernet PHY model, no USB model): each starts, answers 0 and leaves the
// rest of the boot to run.
#pragma once

#include "platform/boot_tables.h"

// Board-driver table entries.
Value CreateSDIOCardDevices(void);

// Boot modules.
Value USBServerInit(Address argument);
Value EthernetPhyPollInit(Address argument);
Value SDIOCardIOInit(Address argument);
Value SocketEmulationInit(Address argument);
Value SystemResourcesInit(Address argument);
Value LateKernelRangeClear(Address argument);
