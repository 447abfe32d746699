// DMX512/RDM serial ports "DmxDev1" and "DmxDev2".
#pragma once

#include "platform/integrity.h"

// Boot entry of the board-driver table: initialises ports 2 and 3 at
// 250000 bit/s; answers the result of the second.
Value initDmxDevice(void);

// Initialises one port (1 to 3) at the given bit rate: 0, or 1 for a port
// number out of range or a failed device registration.
Value dev_at91sam926x_dmx_init(Value port, Value baud);
