// The kernel's memory configuration as the OS reads it at start-up: the
// reserved memory regions (__ghstable_reservedmem), the memory regions of the
// kernel's ".mr_" linker sections, and the kernel memory layout from the
// start of SDRAM.
#pragma once

#include "platform/boot_tables.h"

extern const ReservedMemoryEntry __ghstable_reservedmem[];
extern const unsigned reservedMemoryCount;

extern const LinkerMemoryRegion kernelLinkerRegions[];
extern const unsigned kernelLinkerRegionCount;

extern const KernelLayoutPiece kernelMemoryLayout[];
extern const unsigned kernelMemoryLayoutCount;
