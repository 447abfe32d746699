// The OS's memory map of named regions: the reserved regions of the kernel's
// table, placed by the OS, and the kernel's linker-section regions. Drivers
// find their regions by name (BSP_GetMemoryMap), the application through
// RequestMemoryRegion.
#include "platform/application.h"
#include "platform/boot.h"
#include "platform/host_internal.h"

#include <cstring>
#include <string>

namespace {

constexpr Value KB = 1024;
// SDRAM the OS places reserved regions in (on the host: memory the
// simulated bus knows, so DMA engines reach it), and the internal SRAM for
// regions fixed there.
constexpr size_t kPlacedPoolSize = 512 * KB;
constexpr Address kInternalSramStart = 0x00300000;
constexpr size_t kInternalSramSize = 80 * KB;
__attribute__((section("dma_memory"), aligned(4096))) uint8_t g_placedPool[kPlacedPoolSize];
__attribute__((section("dma_memory"), aligned(4096))) uint8_t g_internalSram[kInternalSramSize];

constexpr unsigned kMaxRegions = 32;
constexpr size_t kMaxRegionName = 32;
char g_names[kMaxRegions][kMaxRegionName];
BspMemoryMapEntry g_map[kMaxRegions];
unsigned g_count = 0;
size_t g_poolUsed = 0;

bool powerOfTwo(Value v) { return v != 0 && (v & (v - 1)) == 0; }

bool refuse(std::string* reason, const std::string& why)
{
    if (reason != nullptr)
        *reason = why;
    return false;
}

bool addRegion(const char* name, void* start, Value length, std::string* reason)
{
    size_t n = strnlen(name, kMaxRegionName);
    if (n == 0 || n == kMaxRegionName)
        return refuse(reason, "memory region name too long or empty");
    for (unsigned i = 0; i < g_count; ++i)
        if (std::strcmp(g_map[i].name, name) == 0)
            return refuse(reason, std::string("memory region ") + name + " reserved twice");
    if (g_count == kMaxRegions)
        return refuse(reason, "memory map full");
    std::memcpy(g_names[g_count], name, n + 1);
    g_map[g_count] = {g_names[g_count], reinterpret_cast<Address>(start), length};
    ++g_count;
    return true;
}

uint8_t* placeInPool(Value size, Value alignment)
{
    size_t offset = (g_poolUsed + alignment - 1) & ~size_t(alignment - 1);
    if (offset > kPlacedPoolSize || size > kPlacedPoolSize - offset)
        return nullptr;
    g_poolUsed = offset + size;
    return g_placedPool + offset;
}

uint8_t* placeFixed(Address first, Address last)
{
    if (first < kInternalSramStart || last >= kInternalSramStart + kInternalSramSize)
        return nullptr;
    return g_internalSram + (first - kInternalSramStart);
}

bool placeReserved(const ReservedMemoryEntry& entry, std::string* reason)
{
    std::string which = std::string("reserved region ") + (entry.name != nullptr ? entry.name : "(no name)");
    Value alignment = entry.startAlignmentMask + 1;
    if (!powerOfTwo(alignment) || entry.last < entry.first)
        return refuse(reason, which + ": bad alignment or range");
    Value size = static_cast<Value>(entry.last - entry.first + 1);
    uint8_t* start = nullptr;
    if (entry.fixedAddress != 0) {
        if ((entry.first & entry.startAlignmentMask) != 0)
            return refuse(reason, which + ": fixed address not aligned");
        start = placeFixed(entry.first, entry.last);
    } else {
        if (entry.first != 0)
            return refuse(reason, which + ": placed region with a first address");
        start = placeInPool(size, alignment);
    }
    if (start == nullptr)
        return refuse(reason, which + ": no memory for it");
    return entry.name == nullptr || addRegion(entry.name, start, size, reason);
}

bool endsWith(const char* text, const char* end)
{
    size_t a = std::strlen(text), b = std::strlen(end);
    return a >= b && std::strcmp(text + a - b, end) == 0;
}

bool placeLinkerRegion(const LinkerMemoryRegion& region, std::string* reason)
{
    if (region.section == nullptr || region.name == nullptr || std::strncmp(region.section, ".mr_", 4) != 0 ||
        !endsWith(region.section + 4, region.name))
        return refuse(reason, "linker region: section name does not name the region");
    if (region.size != 0 && region.start == nullptr)
        return refuse(reason, std::string("linker region ") + region.name + ": no section");
    return addRegion(region.name, region.start, region.size, reason);
}

} // namespace

const BspMemoryMapEntry* BSP_GetMemoryMap(Value* count)
{
    if (count != nullptr)
        *count = g_count;
    return g_map;
}

Error RequestMemoryRegion(const char* name, void** start, Value* length)
{
    if (name == nullptr || start == nullptr || length == nullptr)
        return IllegalParameter;
    for (unsigned i = 0; i < g_count; ++i) {
        if (std::strncmp(g_map[i].name, name, kMaxRegionName) == 0) {
            *start = reinterpret_cast<void*>(g_map[i].start);
            *length = g_map[i].length;
            return Success;
        }
    }
    return ResourceNotFound;
}

namespace platform {

bool placeMemoryRegions(const KernelImage& image, std::string* reason)
{
    detail::resetMemoryMap();
    for (unsigned i = 0; i < image.reservedMemoryCount; ++i)
        if (!placeReserved(image.reservedMemory[i], reason))
            return false;
    for (unsigned i = 0; i < image.linkerRegionCount; ++i)
        if (!placeLinkerRegion(image.linkerRegions[i], reason))
            return false;
    return true;
}

namespace detail {
void resetMemoryMap()
{
    g_count = 0;
    g_poolUsed = 0;
}
} // namespace detail

} // namespace platform
