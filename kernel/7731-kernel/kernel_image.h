// The boot image as the OS's start-up sees it: the board's start-up calls,
// the boot tables, the boot table of the address spaces, the kernel
// program's main and the programs of the user address spaces.
#pragma once

#include "platform/boot_tables.h"

const KernelImage& kernelImage();
