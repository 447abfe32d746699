// The WLFS2 flash layer stand-in: flash devices from the board's ranges of
// kind 2, the formatter, and the format and volume records the file-system
// server checks when it mounts a disk.
#include "platform/boot.h"
#include "platform/console.h"
#include "platform/flash_layer.h"
#include "platform/host_flash.h"
#include "platform/host_internal.h"
#include "platform/nand.h"

#include <cstdio>
#include <cstring>

struct Wlfs2Device {
    IODeviceVector vector;
    char name[16];
    Value firstBlock;
    Value lastBlock;
};

namespace {

constexpr unsigned kMaxDevices = 4;
Wlfs2Device g_devices[kMaxDevices];
unsigned g_deviceCount = 0;
bool g_started = false;
// The NAND chip behind the board interface, through the OS's NAND chip
// layer: what the flash layer uses unless a test plugs in a chip of its own.
class ChipLayerMedium : public platform::FlashMedium {
public:
    bool open(const char* boardInterface)
    {
        chip_ = NandChip{};
        return boardInterface != nullptr && nand_initialize_by_name(&chip_, boardInterface) == Success &&
               chip_.operations != nullptr && chip_.blocks != 0;
    }
    unsigned blocks() override { return chip_.blocks; }
    bool isBad(unsigned block) override { return chip_.operations->badBlockTest(&chip_, block) != 0; }
    bool readPage(unsigned block, unsigned page, uint8_t* data) override
    {
        return chip_.operations->pageRead(&chip_, block, page, 0, platform::kFlashPageSize, data, 1, 1) == 0;
    }
    bool programPage(unsigned block, unsigned page, const uint8_t* data) override
    {
        return chip_.operations->pageWrite(&chip_, block, page, 0, platform::kFlashPageSize, data, 1, 1) == 0;
    }
    bool eraseBlock(unsigned block) override { return chip_.operations->blockErase(&chip_, block) == 0; }

private:
    NandChip chip_{};
};

ChipLayerMedium g_chipLayer;
const char* g_boardInterface = nullptr;
bool g_chipOpened = false;
bool g_chipTried = false;
bool g_chipLayerEnabled = false;
platform::FlashMedium* g_testMedium = nullptr;
platform::FlashMedium* g_medium = nullptr;

// The chip is identified on the first use of a device (in the task that
// uses it), not at boot.
void openMedium()
{
    if (g_testMedium != nullptr) {
        g_medium = g_testMedium;
        return;
    }
    if (!g_chipLayerEnabled) {
        g_medium = nullptr;
        return;
    }
    if (!g_chipTried) {
        g_chipTried = true;
        g_chipOpened = g_chipLayer.open(g_boardInterface);
    }
    g_medium = g_chipOpened ? &g_chipLayer : nullptr;
}

// Page 0 of the first good block of a formatted device.
struct FormatRecord {
    char magic[8];
    uint32_t firstBlock;
    uint32_t lastBlock;
};
constexpr char kFormatMagic[8] = "WLFS2FM";

// Page 1 of the same block, written by the file-system server's format.
struct VolumeRecord {
    char magic[8];
    char drive[8];
    char volume[32];
};
constexpr char kVolumeMagic[8] = "PJFSVOL";

uint8_t g_page[platform::kFlashPageSize];

Value lastBlockOf(const Wlfs2Device& device)
{
    Value chipLast = g_medium->blocks() - 1;
    return device.lastBlock == kFlashLastBlockOfChip || device.lastBlock > chipLast ? chipLast : device.lastBlock;
}

// The first good block of the device's range, or -1.
long firstGoodBlock(const Wlfs2Device& device)
{
    for (Value b = device.firstBlock; b <= lastBlockOf(device); ++b)
        if (!g_medium->isBad(b))
            return static_cast<long>(b);
    return -1;
}

bool usable(const Wlfs2Device* device)
{
    if (device == nullptr || !g_started)
        return false;
    openMedium();
    return g_medium != nullptr;
}

Error formatDevice(Wlfs2Device& device)
{
    if (!usable(&device))
        return FlashDeviceNotFound;
    for (Value b = device.firstBlock; b <= lastBlockOf(device); ++b)
        if (!g_medium->isBad(b) && !g_medium->eraseBlock(b))
            return FlashIOError;
    long block = firstGoodBlock(device);
    if (block < 0)
        return FlashNoGoodBlock;
    FormatRecord record{};
    std::memcpy(record.magic, kFormatMagic, sizeof record.magic);
    record.firstBlock = device.firstBlock;
    record.lastBlock = lastBlockOf(device);
    std::memset(g_page, 0xFF, sizeof g_page);
    std::memcpy(g_page, &record, sizeof record);
    return g_medium->programPage(static_cast<unsigned>(block), 0, g_page) ? Error(Success) : Error(FlashIOError);
}

bool equalName(const char* stored, size_t room, const char* name)
{
    return strnlen(name, room) < room && std::strncmp(stored, name, room) == 0;
}

} // namespace

Value CreateWlfs2Devices(void)
{
    Value count = 0;
    const FlashDeviceRange* ranges = User_GetFlashDeviceRanges(&count);
    for (Value i = 0; ranges != nullptr && i < count && g_deviceCount < kMaxDevices; ++i) {
        const FlashDeviceRange& range = ranges[i];
        if (range.kind != kFlashRangeFileSystem || range.instance > 99)
            continue;
        Wlfs2Device& device = g_devices[g_deviceCount];
        device = Wlfs2Device{};
        std::snprintf(device.name, sizeof device.name, "WLFSDev%u", static_cast<unsigned>(range.instance));
        device.firstBlock = range.firstBlock;
        device.lastBlock = range.lastBlock;
        g_boardInterface = range.boardInterface;
        if (RegisterIODeviceVector(&device.vector, device.name) == Success)
            ++g_deviceCount;
    }
    return 0;
}

Value WLFS2Init(Address)
{
    g_started = true;
    return 0;
}

Wlfs2Device* WLFS2_FindDevice(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (unsigned i = 0; i < g_deviceCount; ++i)
        if (std::strncmp(g_devices[i].name, name, sizeof g_devices[i].name) == 0)
            return &g_devices[i];
    return nullptr;
}

Error WLFS2_CheckVolume(Wlfs2Device* device, const char* drive, const char* volume)
{
    if (!usable(device))
        return FlashDeviceNotFound;
    long block = firstGoodBlock(*device);
    if (block < 0)
        return FlashNoGoodBlock;
    if (!g_medium->readPage(static_cast<unsigned>(block), 0, g_page))
        return FlashIOError;
    FormatRecord format;
    std::memcpy(&format, g_page, sizeof format);
    if (std::memcmp(format.magic, kFormatMagic, sizeof format.magic) != 0 || format.firstBlock != device->firstBlock)
        return FlashNotFormatted;
    if (!g_medium->readPage(static_cast<unsigned>(block), 1, g_page))
        return FlashIOError;
    VolumeRecord record;
    std::memcpy(&record, g_page, sizeof record);
    if (std::memcmp(record.magic, kVolumeMagic, sizeof record.magic) != 0 ||
        !equalName(record.drive, sizeof record.drive, drive) ||
        (volume != nullptr && !equalName(record.volume, sizeof record.volume, volume)))
        return FlashNoVolume;
    return Success;
}

Error WLFS2_WriteVolume(Wlfs2Device* device, const char* drive, const char* volume)
{
    if (!usable(device))
        return FlashDeviceNotFound;
    if (drive == nullptr || volume == nullptr)
        return IllegalParameter;
    VolumeRecord record{};
    if (strnlen(drive, sizeof record.drive) == sizeof record.drive ||
        strnlen(volume, sizeof record.volume) == sizeof record.volume)
        return IllegalParameter;
    long block = firstGoodBlock(*device);
    if (block < 0)
        return FlashNoGoodBlock;
    if (!g_medium->readPage(static_cast<unsigned>(block), 0, g_page))
        return FlashIOError;
    if (std::memcmp(g_page, kFormatMagic, sizeof kFormatMagic) != 0)
        return FlashNotFormatted;
    std::memcpy(record.magic, kVolumeMagic, sizeof record.magic);
    std::strncpy(record.drive, drive, sizeof record.drive - 1);
    std::strncpy(record.volume, volume, sizeof record.volume - 1);
    std::memset(g_page, 0xFF, sizeof g_page);
    std::memcpy(g_page, &record, sizeof record);
    return g_medium->programPage(static_cast<unsigned>(block), 1, g_page) ? Error(Success) : Error(FlashIOError);
}

// Options before the device name ("-n", "-B-", "-a") select the vendor
// formatter's modes; the stand-in formats the whole range whatever they say.
int wlfs2_format(int argc, char** argv)
{
    if (argc < 2 || argv == nullptr || argv[argc - 1] == nullptr)
        return 1;
    Wlfs2Device* device = WLFS2_FindDevice(argv[argc - 1]);
    if (device == nullptr)
        return 1;
    return formatDevice(*device) == Success ? 0 : 1;
}

namespace platform {

void setFlashMedium(FlashMedium* medium) { g_testMedium = medium; }
void useNandChipLayerForFlash(bool use) { g_chipLayerEnabled = use; }

namespace detail {
void resetFlashLayer()
{
    for (auto& device : g_devices)
        device = Wlfs2Device{};
    g_deviceCount = 0;
    g_started = false;
    g_boardInterface = nullptr;
    g_chipOpened = g_chipTried = false;
    g_chipLayerEnabled = false;
    g_medium = nullptr;
}
} // namespace detail

} // namespace platform
