// The PJFS file-system server as the control service configures and starts
// it: one disk, one client and one volume, each list of record pointers
// ending with a null entry.
//
// A stand-in for the OS vendor's server: it checks the configuration, mounts
// its disks (a volume record on a WLFS2 device) and registers its default
// client connection pair; it serves no file requests.
#pragma once

#include "platform/resource_manager.h"

struct PJFS_DiskDriver;
// The server's driver for a WLFS2 flash device.
extern const PJFS_DiskDriver PJFS_WLFS2_Driver;

struct PJFS_Disk {
    char driveName[8];
    char diskName[32];
    const PJFS_DiskDriver* driver;
    Value word;
    const char* deviceName;
    Value zero[4];
};

struct PJFS_Client {
    Connection connection; // 0: the server creates its default pair
    Value words[2];
    void* memoryStart;
    void* memoryEnd;
    Value words2[2];
    Value workerPriority;
    Value workerCount;
};

struct PJFS_Volume {
    char driveName[8];
    Value words[2];
    Value volumeCount;
    char volumeName[32];
    Value share;          // per cent of the disk
    uint64_t size[2];     // filled by the server
};

enum : Error {
    PJFS_BadConfiguration = 0x190,
    PJFS_NotConfigured = 0x191,
    PJFS_NoDevice = 0x192,
    PJFS_NoFileSystem = 0x193,  // the disk holds no file system: a format can help
    PJFS_FormatFailed = 0x194,
};

Error PJFS_Server_RequestResources(PJFS_Disk* const* disks, PJFS_Client* const* clients);
Error PJFS_Server_Configure(Value blockSize, Value cacheSize, Value flags, PJFS_Disk* const* disks,
                            PJFS_Client* const* clients, Value options);
// Mounts the disks (run != 0), then starts the server; 0 on success.
Error PJFS_Server_Run(Value run);
// Formats the volumes in order, stopping at the first that fails.
Error PJFS_Server_FormatVolumes(PJFS_Volume* const* volumes);
