// The kernel's WLFS2 flash layer, as this system uses it: the flash-range
// table the board provides, the flash devices built from its entries of
// kind 2 ("WLFSDev%d"), the formatter command and what the file-system
// server needs of a device.
//
// This is a stand-in for the OS vendor's layer and keeps no file system: a
// formatted device carries a format record in the first good block of its
// range, and the file-system server's volume format adds a volume record
// next to it.
#pragma once

#include "platform/flash_ranges.h"
#include "platform/integrity.h"

// Board-driver table entry: registers one flash device per range of kind 2.
Value CreateWlfs2Devices(void);
// Boot module "WLFS2": starts the flash layer on the devices.
Value WLFS2Init(Address argument);

// The formatter, run as a command: wlfs2_format(argc, argv) formats the
// device named by the last argument; 0 on success.
int wlfs2_format(int argc, char** argv);

enum : Error {
    FlashDeviceNotFound = 0x180,
    FlashNotFormatted = 0x181,   // the device holds no format record
    FlashNoVolume = 0x182,       // formatted, but no volume record
    FlashNoGoodBlock = 0x183,
    FlashIOError = 0x184,
};

struct Wlfs2Device;
Wlfs2Device* WLFS2_FindDevice(const char* name);
// 0 when the device holds a format record and a volume record for the
// drive (and the volume, unless null); else the reason.
Error WLFS2_CheckVolume(Wlfs2Device* device, const char* drive, const char* volume);
Error WLFS2_WriteVolume(Wlfs2Device* device, const char* drive, const char* volume);
