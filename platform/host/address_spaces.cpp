// The address spaces of the boot table on the one simulated processor: each
// user address space keeps its object table (with room for run-time objects)
// and its map; mapping a region into a memory-range object places the
// region at the start of that range.
#include "platform/address_space.h"
#include "platform/application.h"
#include "platform/boot.h"
#include "platform/host_internal.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned kMaxSpaces = 8;
constexpr unsigned kMaxObjects = 64;

struct SpaceObject {
    uint32_t kind = 0;
    uint32_t value = 0;
    // A memory range of the space's own map: where it lies, whether memory
    // backs it, and the region mapped there.
    uint32_t address = 0;
    uint32_t size = 0;
    bool backed = true;
    uint8_t* region = nullptr;
    uint32_t regionLength = 0;
};

struct Space {
    unsigned capacity = 0;
    SpaceObject objects[kMaxObjects];
};

Space g_spaces[kMaxSpaces];
unsigned g_spaceCount = 0;

SpaceObject* objectOf(Value space, Value object)
{
    if (space == 0 || space >= g_spaceCount || object >= g_spaces[space].capacity)
        return nullptr;
    return &g_spaces[space].objects[object];
}

} // namespace

Error MapMemoryRegion(Value addressSpace, Value object, const char* region, Address* virtualAddress)
{
    if (addressSpace == 0 || addressSpace >= g_spaceCount)
        return NoSuchAddressSpace;
    SpaceObject* target = objectOf(addressSpace, object);
    if (target == nullptr || target->kind != kObjectMemoryRegion || target->backed)
        return NoSuchObject;
    if (target->region != nullptr)
        return ObjectInUse;
    void* start = nullptr;
    Value length = 0;
    if (region == nullptr)
        return IllegalParameter;
    if (Error e = RequestMemoryRegion(region, &start, &length); e != Success)
        return e;
    if (length > target->size)
        return RegionDoesNotFit;
    target->region = static_cast<uint8_t*>(start);
    target->regionLength = length;
    if (virtualAddress != nullptr)
        *virtualAddress = target->address;
    return Success;
}

void* AddressSpaceMemory(Value addressSpace, Address virtualAddress, Value length)
{
    if (addressSpace == 0 || addressSpace >= g_spaceCount)
        return nullptr;
    const Space& space = g_spaces[addressSpace];
    for (unsigned i = 0; i < space.capacity; ++i) {
        const SpaceObject& o = space.objects[i];
        if (o.region == nullptr || virtualAddress < o.address)
            continue;
        Address offset = virtualAddress - o.address;
        if (offset <= o.regionLength && length <= o.regionLength - offset)
            return o.region + offset;
    }
    return nullptr;
}

Value AddressSpaceObjectKind(Value addressSpace, Value object, Value* value)
{
    SpaceObject* o = objectOf(addressSpace, object);
    if (o == nullptr)
        return 0;
    if (value != nullptr)
        *value = o->value;
    return o->kind;
}

namespace platform {

void buildAddressSpaces(const BootTableView& view)
{
    detail::resetAddressSpaces();
    g_spaceCount = view.spaceCount < kMaxSpaces ? view.spaceCount : kMaxSpaces;
    for (unsigned s = 1; s < g_spaceCount; ++s) {
        Space& space = g_spaces[s];
        space.capacity = std::min<unsigned>(view.spaces[s].objectCapacity, kMaxObjects);
        const BootObject* objects = view.objects(s);
        for (unsigned i = 0; i < space.capacity; ++i) {
            SpaceObject& o = space.objects[i];
            o.kind = i < view.spaces[s].objectCount ? objects[i].kind : kObjectEmpty;
            if (o.kind == kObjectValue)
                o.value = objects[i].parameter[0];
            if (o.kind == kObjectMemoryRegion && objects[i].parameter[0] == s) {
                const BootMapEntry& entry = view.map(s)[objects[i].parameter[1]];
                o.address = entry.address;
                o.size = entry.size;
                o.backed = entry.piece != kNoPiece;
            }
        }
    }
}

namespace detail {
void resetAddressSpaces()
{
    for (auto& space : g_spaces)
        space = Space{};
    g_spaceCount = 0;
}
} // namespace detail

} // namespace platform
