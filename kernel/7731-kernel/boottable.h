// The boot table of the address spaces (the OS's ".boottable"): little-endian
// 32-bit words, read and checked by the OS at start-up.
#pragma once

#include "platform/boot_tables.h"

const void* bootTable();
size_t bootTableSize();
