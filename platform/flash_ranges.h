// The flash-range table the board hands to the kernel's flash layer: which
// blocks of a NAND board interface form a flash file-system device and which
// are a raw area.
#pragma once

#include "platform/integrity.h"

// One range (24 bytes, little-endian, on the target).
struct FlashDeviceRange {
    Value reserved;             // not read by the flash layer
    Value firstBlock;
    Value lastBlock;            // kFlashLastBlockOfChip: the chip's last block
    Value kind;                 // kFlashRangeFileSystem or kFlashRangeRaw
    Value instance;             // a file-system range is named "WLFSDev%d" from it
    const char* boardInterface; // the NAND board interface's name
};

constexpr Value kFlashLastBlockOfChip = 0xFFFFFFFFu;
constexpr Value kFlashRangeRaw = 1;
constexpr Value kFlashRangeFileSystem = 2;

// Provided by the board: the flash ranges; *count receives their number.
const FlashDeviceRange* User_GetFlashDeviceRanges(Value* count);
