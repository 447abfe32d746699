#include "kernel/7731-kernel/bspuserinit.h"

#include "kernel/7731-kernel/src/at91sam926x_dmx.h"

// Entries in boot order. The raw NAND device and the shutdown controller
// come before the DMX ports, the GPIO, CAN and CPU devices after them.
static Value __ghsentry_bspuserinit_DmxDevice(void) { return initDmxDevice(); }

const BspUserInitFunction bspUserInitTable[] = {
    __ghsentry_bspuserinit_DmxDevice,
};

const unsigned bspUserInitTableSize = sizeof bspUserInitTable / sizeof bspUserInitTable[0];
