// The address spaces of the boot table on the one simulated processor: each
// has its object table and memory map. A task maps a memory region into one
// of its objects by number and reaches it at the object's virtual address.
#pragma once

#include "platform/integrity.h"

enum : Error {
    NoSuchAddressSpace = 0x1A0,
    NoSuchObject = 0x1A1,        // outside the table, or not a memory range
    ObjectInUse = 0x1A2,         // a region is mapped there already
    RegionDoesNotFit = 0x1A3,
};

// Address-space records of the boot table.
enum : Value {
    KernelAddressSpace = 0,
    IvfsServerAddressSpace = 1,
    UsbMassStorageAddressSpace = 2,
    PjfsServerAddressSpace = 3,
    ApplicationAddressSpace = 4, // "source"
};

// Maps the named region at the start of the object's memory range (a window
// or a free range); the virtual address out.
Error MapMemoryRegion(Value addressSpace, Value object, const char* region, Address* virtualAddress);

// The memory behind [virtualAddress, virtualAddress + length) of the address
// space, when all of it lies in one mapped region; else null.
void* AddressSpaceMemory(Value addressSpace, Address virtualAddress, Value length);

// The object's kind in the address space's table (1 empty, 3 memory range,
// 4 task, 7 linked by name, 10 value), 0 outside the table; a value object's
// value out.
Value AddressSpaceObjectKind(Value addressSpace, Value object, Value* value);
