// The guard words of the raw NAND device's write-type commands that the
// application's client writes to register 6 before the command. The
// mark-bad word is the driver's own.
#pragma once

#include <stdint.h>

constexpr uint32_t NANDFLASH_WRITE_GUARD_WORD = 0x3A5C96E1u;
constexpr uint32_t NANDFLASH_ERASE_GUARD_WORD = 0xC4E1B207u;
