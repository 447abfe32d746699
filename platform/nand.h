// The OS's NAND chip layer, as the drivers use it: a board interface found
// by name, the chip on it identified by its maker and device codes, and the
// chip's operations and geometry in a chip object the caller keeps.
//
// Page accesses come in selections: an access with `begin` non-zero selects
// the chip (under the layer's selection lock, shared by every chip object of
// the interface) and opens a page at byte `offset`; one with `begin` 0
// continues in the page already open at byte `offset`; `end` non-zero closes
// the selection, and for a write first programs the page. Byte offsets
// 2048-2111 reach the page's spare area.
#pragma once

#include "platform/integrity.h"

struct NandChip;

struct NandChipOperations {
    // 0, or 1 when the arguments do not fit the page or no access is open.
    Value (*pageRead)(NandChip* chip, Value block, Value page, Value offset, Value length, void* buffer,
                      Value begin, Value end);
    // 1 when the chip reports a program failure (only with `end`), or the
    // arguments do not fit the page; else 0.
    Value (*pageWrite)(NandChip* chip, Value block, Value page, Value offset, Value length, const void* buffer,
                       Value begin, Value end);
    // 1 when the chip reports an erase failure; else 0.
    Value (*blockErase)(NandChip* chip, Value block);
    // 1 when the bad-block marker (byte 2048) of page 0, or else of page 1,
    // is not 0xFF; 0 when both are 0xFF.
    Value (*badBlockTest)(NandChip* chip, Value block);
    Value (*pagesPerBlock)(NandChip* chip);
    Value (*bytesPerPage)(NandChip* chip);
};

// Filled by nand_initialize_by_name; all zero before.
struct NandChip {
    const NandChipOperations* operations; // null: no supported chip was found
    Value blocks;
    Value makerCode;
    Value deviceCode;
    // The layer's own: the board interface and the selection left open.
    const void* boardInterface;
    Value rowCycles;
    Value openAccess;
};

enum : Error {
    NandNoSuchInterface = 0x120,
    NandUnknownChip = 0x121,
};

// Finds the board interface of that name ("K9Fx NAND Flash Chip": the NAND
// window of EBI0 chip select 3), identifies its chip and fills the chip
// object; 0 on success.
Error nand_initialize_by_name(NandChip* chip, const char* interfaceName);
