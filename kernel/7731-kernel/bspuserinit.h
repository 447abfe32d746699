// The board-driver initialisation table: run in order by the OS right after
// the board's own initialisation.
#pragma once

#include "platform/integrity.h"

extern const BspUserInitFunction bspUserInitTable[];
extern const unsigned bspUserInitTableSize;
