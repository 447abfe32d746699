// The PJFS server stand-in: checks and keeps the configuration, mounts each
// disk by the volume record on its WLFS2 device, formats volumes, and
// registers its default client connection pair once it runs.
#include "platform/boot.h"
#include "platform/connections.h"
#include "platform/flash_layer.h"
#include "platform/host_internal.h"
#include "platform/host_pjfs.h"
#include "platform/pjfs.h"

#include <cstring>

struct PJFS_DiskDriver {
    const char* name;
};
const PJFS_DiskDriver PJFS_WLFS2_Driver = {"WLFS2"};

namespace {

constexpr unsigned kMaxDisks = 4;
PJFS_Disk* g_disks[kMaxDisks + 1];
PJFS_Client* g_client = nullptr;
bool g_resourcesRequested = false;
bool g_configured = false;
bool g_running = false;
Connection g_clientEnd = nullptr;
Connection g_serverEnd = nullptr;
bool g_failConfigure = false;

template <size_t N> bool terminated(const char (&text)[N])
{
    return strnlen(text, N) > 0 && strnlen(text, N) < N;
}

bool validDisk(const PJFS_Disk* disk)
{
    return disk->driver == &PJFS_WLFS2_Driver && terminated(disk->driveName) && terminated(disk->diskName) &&
           disk->deviceName != nullptr;
}

bool validClient(const PJFS_Client* client)
{
    auto start = reinterpret_cast<uintptr_t>(client->memoryStart);
    auto end = reinterpret_cast<uintptr_t>(client->memoryEnd);
    return client->memoryStart != nullptr && end > start && client->workerCount > 0 && client->workerPriority <= 255;
}

// Counts the entries of a list ending with a null entry, at most `limit`.
template <typename T> unsigned entries(T* const* list, unsigned limit)
{
    unsigned n = 0;
    while (list != nullptr && n <= limit && list[n] != nullptr)
        ++n;
    return n;
}

Error mount(PJFS_Disk* disk)
{
    Wlfs2Device* device = WLFS2_FindDevice(disk->deviceName);
    if (device == nullptr)
        return PJFS_NoDevice;
    Error e = WLFS2_CheckVolume(device, disk->driveName, nullptr);
    if (e == Success)
        return Success;
    return e == FlashDeviceNotFound ? Error(PJFS_NoDevice) : Error(PJFS_NoFileSystem);
}

PJFS_Disk* diskOfDrive(const char* drive)
{
    for (unsigned i = 0; g_disks[i] != nullptr; ++i)
        if (std::strncmp(g_disks[i]->driveName, drive, sizeof g_disks[i]->driveName) == 0)
            return g_disks[i];
    return nullptr;
}

Error startDefaultClient()
{
    if (g_clientEnd != nullptr)
        return Success;
    if (Error e = CreateConnection(&g_clientEnd, &g_serverEnd); e != Success)
        return e;
    const char* password = SystemResourcePassword();
    if (Error e = RegisterLinkableResource(g_clientEnd, "PJFSClientConnection", password); e != Success)
        return e;
    return RegisterLinkableResource(g_serverEnd, "PJFSServerConnection", password);
}

} // namespace

Error PJFS_Server_RequestResources(PJFS_Disk* const* disks, PJFS_Client* const* clients)
{
    unsigned diskCount = entries(disks, kMaxDisks);
    if (diskCount == 0 || diskCount > kMaxDisks || entries(clients, 1) != 1)
        return PJFS_BadConfiguration;
    for (unsigned i = 0; i < diskCount; ++i)
        if (!validDisk(disks[i]) || WLFS2_FindDevice(disks[i]->deviceName) == nullptr)
            return PJFS_NoDevice;
    g_resourcesRequested = true;
    return Success;
}

Error PJFS_Server_Configure(Value blockSize, Value cacheSize, Value, PJFS_Disk* const* disks,
                            PJFS_Client* const* clients, Value)
{
    unsigned diskCount = entries(disks, kMaxDisks);
    if (g_failConfigure) {
        g_failConfigure = false;
        return PJFS_BadConfiguration;
    }
    if (blockSize == 0 || cacheSize < blockSize || diskCount == 0 || diskCount > kMaxDisks ||
        entries(clients, 1) != 1 || !validClient(clients[0]))
        return PJFS_BadConfiguration;
    for (unsigned i = 0; i < diskCount; ++i)
        if (!validDisk(disks[i]))
            return PJFS_BadConfiguration;
    for (unsigned i = 0; i <= diskCount; ++i)
        g_disks[i] = i < diskCount ? disks[i] : nullptr;
    g_client = clients[0];
    g_configured = true;
    return Success;
}

Error PJFS_Server_Run(Value run)
{
    if (!g_configured)
        return PJFS_NotConfigured;
    if (run != 0)
        for (unsigned i = 0; g_disks[i] != nullptr; ++i)
            if (Error e = mount(g_disks[i]); e != Success)
                return e;
    if (g_client->connection == nullptr)
        if (Error e = startDefaultClient(); e != Success)
            return e;
    g_running = true;
    return Success;
}

Error PJFS_Server_FormatVolumes(PJFS_Volume* const* volumes)
{
    if (!g_configured)
        return PJFS_NotConfigured;
    for (unsigned i = 0; volumes != nullptr && volumes[i] != nullptr; ++i) {
        PJFS_Volume* volume = volumes[i];
        if (!terminated(volume->driveName) || !terminated(volume->volumeName) || volume->volumeCount != 1 ||
            volume->share == 0 || volume->share > 100)
            return PJFS_BadConfiguration;
        PJFS_Disk* disk = diskOfDrive(volume->driveName);
        Wlfs2Device* device = disk != nullptr ? WLFS2_FindDevice(disk->deviceName) : nullptr;
        if (device == nullptr)
            return PJFS_NoDevice;
        if (WLFS2_WriteVolume(device, volume->driveName, volume->volumeName) != Success)
            return PJFS_FormatFailed;
    }
    return Success;
}

namespace platform {
void failNextPjfsConfigure() { g_failConfigure = true; }
} // namespace platform

namespace platform::detail {
void resetPjfsServer()
{
    for (auto& disk : g_disks)
        disk = nullptr;
    g_client = nullptr;
    g_resourcesRequested = g_configured = g_running = false;
    g_clientEnd = g_serverEnd = nullptr;
    g_failConfigure = false;
}
} // namespace platform::detail
