// The OS's translation tables and its map of 32 MB regions, which the
// board's MMU set-up fills: the first-level table (.pagetable, 4096 1 MB
// entries, 16 KB aligned), the coarse table of the last megabyte
// (.ptvectorremap, 256 4 KB entries) and the OS's spare coarse table
// (.lastsectorremap), and one word per 32 MB of the address space.
#pragma once

#include "platform/integrity.h"

constexpr unsigned kFirstLevelEntries = 4096;
constexpr unsigned kCoarseEntries = 256;
constexpr unsigned kRegions32MB = 128;

extern Value OS_PageTable[kFirstLevelEntries];
extern Value OS_PtVectorRemap[kCoarseEntries];
extern Value OS_LastSectorRemap[kCoarseEntries];
extern Value OS_MemoryRegions32MB[kRegions32MB];
