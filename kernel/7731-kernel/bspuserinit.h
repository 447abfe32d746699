// The board-driver initialisation tables: run in order by the OS, the first
// right after the board's own initialisation, the second (empty) after the
// device start. Each ends with a null entry.
#pragma once

#include "platform/boot_tables.h"

extern const BspUserInitFunction __ghstable_bspuserinit[];
extern const BspUserInitFunction __ghstable_bspuserinitdevice[];
