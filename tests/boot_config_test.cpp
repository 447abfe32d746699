// The boot configuration as the OS reads it: the boot table of the address
// spaces checked from its words, the regions placed at their sizes and
// alignments, the address spaces' objects, and refusals of tables that do
// not fit together.
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/boottable.h"
#include "kernel/7731-kernel/kernel_image.h"
#include "kernel/7731-kernel/memory_regions.h"
#include "platform/address_space.h"
#include "platform/application.h"
#include "platform/boot.h"
#include "platform/host.h"
#include "support/dmx_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t KB = 1024;

platform::BootTableView readKernelTable()
{
    platform::BootTableView view;
    std::string reason;
    EXPECT_TRUE(platform::readBootTable(bootTable(), bootTableSize(), &view, &reason)) << reason;
    return view;
}

const BootMapEntry& entryOf(const platform::BootTableView& view, unsigned space, unsigned object)
{
    const BootObject& o = view.objects(space)[object];
    EXPECT_EQ(o.kind, kObjectMemoryRegion) << "space " << space << " object " << object;
    EXPECT_EQ(o.parameter[0], space);
    return view.map(space)[o.parameter[1]];
}

TEST(BootTable, AddressSpaceRecordsAsConfigured)
{
    platform::BootTableView view = readKernelTable();
    ASSERT_EQ(view.spaceCount, 5u);
    struct Row {
        uint32_t flags, mapCount, capacity, objects;
    } rows[] = {{0, 43, 50, 50}, {0x21, 18, 37, 17}, {1, 18, 37, 17}, {0x21, 20, 39, 19}, {1, 27, 47, 27}};
    for (unsigned s = 0; s < 5; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(view.spaces[s].flags, rows[s].flags);
        EXPECT_EQ(view.spaces[s].mapCount, rows[s].mapCount);
        EXPECT_EQ(view.spaces[s].objectCapacity, rows[s].capacity);
        EXPECT_EQ(view.spaces[s].objectCount, rows[s].objects);
        if (s > 0) {
            EXPECT_EQ(view.spaces[s].objectCapacity - view.spaces[s].objectCount, kFreeObjectSlots);
        }
    }
    for (unsigned i = 0; i < 50; ++i)
        EXPECT_EQ(view.objects(0)[i].kind, kObjectEmpty);
    uint32_t end;
    std::memcpy(&end, static_cast<const uint8_t*>(bootTable()) + bootTableSize() - 4, 4);
    EXPECT_EQ(end, 0x600DBEEFu);
}

TEST(BootTable, StandardObjectsAndEmptyIndicesInEveryUserSpace)
{
    platform::BootTableView view = readKernelTable();
    const uint32_t pools[] = {0, 3 * 1024 * KB, 64 * KB, 320 * KB, 3 * 1024 * KB};
    for (unsigned s = 1; s < 5; ++s) {
        SCOPED_TRACE(s);
        const BootObject* o = view.objects(s);
        for (unsigned i : {0u, 4u, 6u, 7u, 8u})
            EXPECT_EQ(o[i].kind, kObjectEmpty) << i;
        ASSERT_EQ(o[1].kind, kObjectMemoryRegion);
        EXPECT_EQ(o[1].parameter[0], 0u) << "a pool is a physical piece";
        EXPECT_EQ(view.map(0)[o[1].parameter[1]].size, pools[s]);
        EXPECT_EQ(o[2].kind, kObjectLinked);
        EXPECT_STREQ(view.text(o[2].parameter[0]), "StandardTick");
        EXPECT_EQ(o[5].kind, kObjectLinked);
        EXPECT_STREQ(view.text(o[5].parameter[0]), "HighResTimer");
        ASSERT_EQ(o[3].kind, kObjectTask);
        EXPECT_EQ(view.tasks[o[3].parameter[0]].addressSpace, s);
    }
}

TEST(BootTable, InitialTasksAt255WithTheirStacks)
{
    platform::BootTableView view = readKernelTable();
    const char* names[] = {"ivfsserver_module.Initial", "usb_mass_storage_module.Initial", "pjfs_server.Initial",
                           "source.Initial"};
    const uint32_t stacks[] = {4 * KB, 4 * KB, 4 * KB, 40 * KB};
    const uint32_t heaps[] = {3 * 1024 * KB, 64 * KB, 320 * KB, 3 * 1024 * KB};
    ASSERT_EQ(view.taskCount, 4u);
    for (unsigned t = 0; t < 4; ++t) {
        const BootInitialTask& task = view.tasks[t];
        SCOPED_TRACE(names[t]);
        EXPECT_EQ(task.addressSpace, t + 1);
        EXPECT_STREQ(view.text(task.name), names[t]);
        EXPECT_EQ(task.entry, 0x10000u);
        EXPECT_EQ(task.priority, 255u);
        EXPECT_EQ(task.weight, 255u);
        EXPECT_EQ(task.maximumPriority, 255u);
        EXPECT_EQ(task.maximumWeight, 255u);
        const BootMapEntry& stack = view.map(t + 1)[task.stackMapEntry];
        EXPECT_EQ(stack.flags, kMapInitialStack);
        EXPECT_EQ(stack.size, stacks[t]);
        // The heap is the data piece right after the stack.
        EXPECT_EQ(view.map(t + 1)[task.stackMapEntry + 1].size, heaps[t]);
        EXPECT_EQ(view.map(t + 1)[0].address, 0x10000u) << "text linked at 0x10000";
        EXPECT_EQ(view.map(t + 1)[0].attributes, kMapText);
    }
}

TEST(BootTable, SharedLibrariesAtTheSameAddressesEverywhere)
{
    platform::BootTableView view = readKernelTable();
    struct Lib {
        const char* name;
        uint32_t text;
    } libs[] = {{"libINTEGRITY.so", 0x017E0000}, {"libc.so", 0x01780000}, {"libscxx.so", 0x01680000}};
    ASSERT_EQ(view.libraryCount, 3u);
    for (unsigned l = 0; l < 3; ++l) {
        const BootSharedLibrary& library = view.libraries[l];
        EXPECT_STREQ(view.text(library.name), libs[l].name);
        EXPECT_EQ(library.none[0], 0xFFFFFFFFu);
        EXPECT_EQ(library.none[1], 0xFFFFFFFFu);
        for (unsigned s = 1; s < 5; ++s) {
            bool mapped = false;
            for (unsigned e = 0; e < view.spaces[s].mapCount; ++e)
                if (view.map(s)[e].piece == library.textPiece) {
                    mapped = true;
                    EXPECT_EQ(view.map(s)[e].address, libs[l].text) << libs[l].name << " in " << s;
                }
            EXPECT_EQ(mapped, l != 2 || s == 4) << libs[l].name << " in space " << s << " (libscxx.so: source only)";
        }
    }
}

TEST(BootTable, FreeRangesFollowInMapOrder)
{
    platform::BootTableView view = readKernelTable();
    struct Space {
        unsigned first, last;
        uint32_t firstAddress;
    } spaces[] = {{}, {9, 16, 0x4F000}, {9, 16, 0x1B000}, {11, 18, 0xBD000}, {17, 26, 0xD86000}};
    for (unsigned s = 1; s < 5; ++s) {
        SCOPED_TRACE(s);
        std::vector<unsigned> freeEntries;
        for (unsigned e = 0; e < view.spaces[s].mapCount; ++e)
            if (view.map(s)[e].piece == kNoPiece && view.map(s)[e].attributes != kMapWindow)
                freeEntries.push_back(e);
        ASSERT_EQ(freeEntries.size(), spaces[s].last - spaces[s].first + 1);
        for (unsigned i = spaces[s].first; i <= spaces[s].last; ++i) {
            const BootObject& o = view.objects(s)[i];
            EXPECT_EQ(o.kind, kObjectMemoryRegion) << i;
            EXPECT_EQ(o.parameter[1], freeEntries[i - spaces[s].first]) << i;
        }
        EXPECT_EQ(entryOf(view, s, spaces[s].first).address, spaces[s].firstAddress);
    }
    EXPECT_EQ(entryOf(view, 1, 10).address, 0x399000u);
    EXPECT_EQ(entryOf(view, 2, 10).address, 0x31000u);
    EXPECT_EQ(entryOf(view, 4, 17).size, 9192 * KB);
}

TEST(BootTable, ApplicationWindowsValuesAndServerRegions)
{
    platform::BootTableView view = readKernelTable();
    struct Window {
        unsigned object;
        uint32_t address, size;
    } windows[] = {{13, 0xA9000, 4 * KB}, {14, 0xAA000, 4 * KB}, {15, 0xAB000, 4 * KB}, {16, 0xD66000, 128 * KB}};
    for (const Window& w : windows) {
        const BootMapEntry& e = entryOf(view, 4, w.object);
        EXPECT_EQ(e.address, w.address) << w.object;
        EXPECT_EQ(e.size, w.size) << w.object;
        EXPECT_EQ(e.attributes, kMapWindow) << w.object;
        EXPECT_EQ(e.piece, kNoPiece) << w.object;
    }
    const BootObject* source = view.objects(4);
    EXPECT_EQ(source[9].kind, kObjectEmpty);
    for (unsigned i = 10; i <= 12; ++i)
        EXPECT_EQ(source[i].kind, kObjectValue) << i;
    EXPECT_EQ(source[10].parameter[0], 1u);
    EXPECT_EQ(source[11].parameter[0], 0u);
    EXPECT_EQ(source[12].parameter[0], 1u);

    const BootMapEntry& ramDisk = entryOf(view, 3, 9);
    EXPECT_EQ(ramDisk.address, 0xC0000u);
    EXPECT_EQ(ramDisk.size, 896 * KB);
    const BootMapEntry& clientMem = entryOf(view, 3, 10);
    EXPECT_EQ(clientMem.address, 0x1A0000u);
    EXPECT_EQ(clientMem.size, 72 * KB);
    EXPECT_NE(ramDisk.piece, kNoPiece);
    EXPECT_NE(clientMem.piece, kNoPiece);
}

TEST(BootTable, PhysicalPiecesFollowTheKernelLayoutInsideThe32MBImage)
{
    platform::BootTableView view = readKernelTable();
    // The kernel layout from the start of SDRAM, each piece at its alignment.
    uint64_t address = 0x20000000;
    std::vector<uint64_t> pools;
    for (unsigned i = 0; i < kernelMemoryLayoutCount; ++i) {
        const KernelLayoutPiece& piece = kernelMemoryLayout[i];
        address = (address + piece.alignment - 1) / piece.alignment * piece.alignment;
        if (std::strncmp(piece.name, "MemRegion", 9) == 0)
            pools.push_back(address);
        if (std::strcmp(piece.name, "first-level translation table") == 0) {
            EXPECT_EQ(address % (16 * KB), 0u);
        }
        address += piece.size;
    }
    ASSERT_EQ(pools.size(), 4u);
    const BootMapEntry* pieces = view.map(0);
    for (unsigned p = 0; p < 4; ++p) {
        EXPECT_EQ(pieces[p].address, pools[p]) << "MemRegion" << p;
        EXPECT_EQ(pieces[p].flags, kMapZeroFilled);
    }
    uint64_t previousEnd = pools[0];
    for (unsigned p = 0; p < view.spaces[0].mapCount; ++p) {
        EXPECT_GE(pieces[p].address, previousEnd) << "piece " << p << " overlaps";
        previousEnd = uint64_t(pieces[p].address) + pieces[p].size;
    }
    EXPECT_LE(previousEnd, 0x20000000u + 32 * 1024 * KB);
}

// ---------------------------------------------------------------------------
// Refusals: copies of the table with one fault each.

struct Fault {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const platform::BootTableView&)> apply;
    const char* reason;
};

template <typename T> T* at(std::vector<uint8_t>& words, const void* inOriginal, const platform::BootTableView& view)
{
    return reinterpret_cast<T*>(words.data() + (static_cast<const uint8_t*>(inOriginal) - view.base));
}

TEST(BootTable, TablesThatDoNotFitTogetherAreRefused)
{
    platform::BootTableView original = readKernelTable();
    std::vector<Fault> faults = {
        {"a free range in the kernel's reserved object range",
         [](auto& w, const auto& v) { *at<BootObject>(w, &v.objects(4)[4], v) = v.objects(4)[17]; },
         "reserved object range"},
        {"a value object at reserved index 8",
         [](auto& w, const auto& v) { *at<BootObject>(w, &v.objects(1)[8], v) = v.objects(4)[10]; },
         "reserved object range"},
        {"the clock's name at the timer's index",
         [](auto& w, const auto& v) { *at<BootObject>(w, &v.objects(3)[5], v) = v.objects(3)[2]; },
         "reserved object range"},
        {"no end word", [](auto& w, const auto&) { w[w.size() - 1] = 0; }, "end word"},
        {"map beyond the table",
         [](auto& w, const auto& v) { at<BootAddressSpace>(w, &v.spaces[2], v)->map = 0x7FFFFFF0; },
         "outside the table"},
        {"map count beyond the table",
         [](auto& w, const auto& v) { at<BootAddressSpace>(w, &v.spaces[4], v)->mapCount = 0x10000000; },
         "outside the table"},
        {"more objects than room",
         [](auto& w, const auto& v) { at<BootAddressSpace>(w, &v.spaces[3], v)->objectCapacity = 10; },
         "more objects than room"},
        {"a region object naming a map entry that does not exist",
         [](auto& w, const auto& v) { at<BootObject>(w, &v.objects(4)[14], v)->parameter[1] = 27; },
         "no such map entry"},
        {"a region object of another address space",
         [](auto& w, const auto& v) { at<BootObject>(w, &v.objects(4)[14], v)->parameter[0] = 3; },
         "another address space"},
        {"an unknown object kind", [](auto& w, const auto& v) { at<BootObject>(w, &v.objects(2)[9], v)->kind = 6; },
         "unknown kind"},
        {"a name outside the table",
         [](auto& w, const auto& v) { at<BootInitialTask>(w, &v.tasks[1], v)->name = 0xFFFFFF00; },
         "name outside"},
        {"a task stack that is not a stack",
         [](auto& w, const auto& v) { at<BootInitialTask>(w, &v.tasks[0], v)->stackMapEntry = 0; },
         "not a stack"},
        {"a map entry on a piece that does not exist",
         [](auto& w, const auto& v) { at<BootMapEntry>(w, &v.map(1)[0], v)->piece = 43; }, "no such physical piece"},
        {"a map entry larger than its piece",
         [](auto& w, const auto& v) { at<BootMapEntry>(w, &v.map(2)[0], v)->size = 0x100000; }, "larger than"},
        {"overlapping map entries",
         [](auto& w, const auto& v) { at<BootMapEntry>(w, &v.map(3)[1], v)->address = 0x10000; }, "overlaps"},
        {"a library text longer than its piece",
         [](auto& w, const auto& v) { at<BootSharedLibrary>(w, &v.libraries[0], v)->textLength = 0x100000; },
         "text outside"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::vector<uint8_t> words(original.base, original.base + original.size);
        fault.apply(words, original);
        std::string reason;
        EXPECT_FALSE(platform::readBootTable(words.data(), words.size(), nullptr, &reason));
        EXPECT_NE(reason.find(fault.reason), std::string::npos) << reason;
    }
    std::string reason;
    EXPECT_FALSE(platform::readBootTable(original.base, 16, nullptr, &reason)) << "cut short";
    EXPECT_FALSE(platform::readBootTable(original.base, original.size - 2, nullptr, &reason)) << "not words";
}

TEST(BootTable, ARefusedTableStopsTheBootInTheOs)
{
    platform::resetKernel();
    platform::clearConsole();
    platform::BootTableView original = readKernelTable();
    std::vector<uint8_t> words(original.base, original.base + original.size);
    *at<BootObject>(words, &original.objects(4)[6], original) = original.objects(4)[17];

    // The image's tables with a faulty boot table, and no board to drive.
    KernelImage image = kernelImage();
    const BspUserInitFunction none[] = {nullptr};
    image.startUp = nullptr;
    image.mmuAndCacheInitialization = nullptr;
    image.initialize = nullptr;
    image.initializeDevices = nullptr;
    image.targetName = nullptr;
    image.bspUserInit = none;
    image.bootTable = words.data();
    image.bootTableSize = words.size();
    bool started = false;
    static bool* mainRan;
    mainRan = &started;
    image.main = [] {
        *mainRan = true;
        return 0;
    };
    EXPECT_THROW(platform::bootKernelImage(image), platform::KernelPanic);
    EXPECT_FALSE(started);
    EXPECT_NE(platform::consoleText().find("object 6 lies in the kernel's reserved object range"), std::string::npos)
        << platform::consoleText();
    EXPECT_EQ(platform::consoleText().find("Initializing boot modules:"), std::string::npos);
    platform::resetKernel();
}

// ---------------------------------------------------------------------------
// Regions and address spaces after a boot.

class BootedImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        board.boot();
        ASSERT_FALSE(board.stopped()) << board.console();
    }
    harness::SimulatedBoard board;
};

TEST_F(BootedImage, ReservedRegionsAtTheirSizesAndAlignments)
{
    struct Region {
        const char* name;
        Value size, alignment;
    } regions[] = {
        {"_dmxbuf0", 4 * KB, 4 * KB},
        {"_dmxbuf1", 4 * KB, 4 * KB},
        {"_dmxbuf2", 4 * KB, 4 * KB},
        {"ehciMemory", 16 * KB, 4 * KB},
        {"__ghs_usb_memory", 4 * KB, 32},
        {"__ghs_tcpip_buffers", 48 * KB, 4 * KB},
        {"__ghs_EmacbSRAM", 24 * KB, 4 * KB},
        {"__ghs_EmacbDRAM", 26240, 4 * KB},
        {"_nandflashbuf", 128 * KB, 4 * KB},
        {"twibuf0", 4 * KB, 4 * KB},
        {"_flashbuf", 128 * KB, 4 * KB},
    };
    std::vector<std::pair<uintptr_t, uintptr_t>> spans;
    for (const Region& r : regions) {
        void* start = nullptr;
        Value length = 0;
        ASSERT_EQ(RequestMemoryRegion(r.name, &start, &length), Success) << r.name;
        EXPECT_EQ(length, r.size) << r.name;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % r.alignment, 0u) << r.name;
        spans.push_back({reinterpret_cast<uintptr_t>(start), reinterpret_cast<uintptr_t>(start) + length});
    }
    for (size_t a = 0; a < spans.size(); ++a)
        for (size_t b = a + 1; b < spans.size(); ++b)
            EXPECT_TRUE(spans[a].second <= spans[b].first || spans[b].second <= spans[a].first)
                << regions[a].name << " overlaps " << regions[b].name;

    // The attribute words and the fixed SRAM reservation, from the table.
    const ReservedMemoryEntry& sram = __ghstable_reservedmem[7];
    EXPECT_EQ(sram.first, 0x00300000u);
    EXPECT_EQ(sram.last, 0x00305FFFu);
    EXPECT_NE(sram.fixedAddress, 0u);
    const Value attributes[] = {0x507, 0x507, 0x507, 3, 7, 3, 0x407, 0x407, 0x407};
    ASSERT_EQ(reservedMemoryCount, 9u);
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_EQ(__ghstable_reservedmem[i].attributes, attributes[i]) << i;
    EXPECT_EQ(__ghstable_reservedmem[4].name, nullptr) << "the OHCI memory is reserved without a name";
    EXPECT_EQ(__ghstable_reservedmem[4].last + 1, 128 * KB);
    EXPECT_EQ(__ghstable_reservedmem[4].startAlignmentMask, 255u);

    // The zero-sized linker regions exist too.
    for (const char* name : {"_download", "core"}) {
        void* start = nullptr;
        Value length = 1;
        EXPECT_EQ(RequestMemoryRegion(name, &start, &length), Success) << name;
        EXPECT_EQ(length, 0u) << name;
    }
}

TEST_F(BootedImage, TheApplicationReadsTheFrameWindowAtItsMappedAddress)
{
    Address address = 0;
    ASSERT_EQ(MapMemoryRegion(ApplicationAddressSpace, 14, "_dmxbuf1", &address), Success);
    testing_support::DmxPort port(board, "DmxDev1", "_dmxbuf1");
    port.configure(1, 16, 1);
    auto frame = testing_support::dmxFrame(64);
    testing_support::sendFrames(port.controller(), frame, 3);
    testing_support::closeLastFrame(port.controller());
    testing_support::runUntilSent(board, port.controller());
    const auto* window = static_cast<const uint8_t*>(AddressSpaceMemory(ApplicationAddressSpace, 0xAA000, 16));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(window, window + 16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));
}

TEST_F(BootedImage, DmxRegionZeroExistsThoughItsPortNeverStarts)
{
    void* start = nullptr;
    Value length = 0;
    EXPECT_EQ(RequestMemoryRegion("_dmxbuf0", &start, &length), Success);
    EXPECT_EQ(length, 4 * KB);
    IODevice device = nullptr;
    EXPECT_NE(RequestIODevice("DmxDev0", &device), Success);
    EXPECT_EQ(RequestIODevice("DmxDev1", &device), Success);
}

TEST_F(BootedImage, ApplicationMapsTheDmxRegionsIntoObjects14And15)
{
    Address address = 0;
    ASSERT_EQ(MapMemoryRegion(ApplicationAddressSpace, 14, "_dmxbuf1", &address), Success);
    EXPECT_EQ(address, 0xAA000u);
    ASSERT_EQ(MapMemoryRegion(ApplicationAddressSpace, 15, "_dmxbuf2", &address), Success);
    EXPECT_EQ(address, 0xAB000u);
    ASSERT_EQ(MapMemoryRegion(ApplicationAddressSpace, 17, "_nandflashbuf", &address), Success);
    EXPECT_EQ(address, 0xD86000u);

    void* kernelView = nullptr;
    Value length = 0;
    ASSERT_EQ(RequestMemoryRegion("_dmxbuf1", &kernelView, &length), Success);
    EXPECT_EQ(AddressSpaceMemory(ApplicationAddressSpace, 0xAA000, 4096), kernelView);
    EXPECT_EQ(AddressSpaceMemory(ApplicationAddressSpace, 0xAAFFF, 1), static_cast<uint8_t*>(kernelView) + 4095);
    EXPECT_EQ(AddressSpaceMemory(ApplicationAddressSpace, 0xAAFFF, 2), nullptr) << "runs past the region";
    EXPECT_EQ(AddressSpaceMemory(ApplicationAddressSpace, 0xA9000, 1), nullptr) << "window 13 has nothing mapped";
    EXPECT_EQ(AddressSpaceMemory(ApplicationAddressSpace, 0xAA000, 0xFFFFFFFF), nullptr);
    EXPECT_EQ(AddressSpaceMemory(PjfsServerAddressSpace, 0xAA000, 1), nullptr) << "another space's mapping";

    EXPECT_EQ(MapMemoryRegion(ApplicationAddressSpace, 14, "_dmxbuf2", &address), ObjectInUse);
    EXPECT_EQ(MapMemoryRegion(ApplicationAddressSpace, 13, "_nandflashbuf", &address), RegionDoesNotFit);
    EXPECT_EQ(MapMemoryRegion(ApplicationAddressSpace, 1, "_dmxbuf0", &address), NoSuchObject) << "the pool";
    EXPECT_EQ(MapMemoryRegion(ApplicationAddressSpace, 10, "_dmxbuf0", &address), NoSuchObject) << "a value";
    EXPECT_EQ(MapMemoryRegion(ApplicationAddressSpace, 47, "_dmxbuf0", &address), NoSuchObject);
    EXPECT_EQ(MapMemoryRegion(ApplicationAddressSpace, 16, "_nosuch", &address), ResourceNotFound);
    EXPECT_EQ(MapMemoryRegion(9, 14, "_dmxbuf0", &address), NoSuchAddressSpace);

    Value value = 7;
    EXPECT_EQ(AddressSpaceObjectKind(ApplicationAddressSpace, 11, &value), kObjectValue);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(AddressSpaceObjectKind(ApplicationAddressSpace, 30, nullptr), kObjectEmpty) << "a free run-time slot";
    EXPECT_EQ(AddressSpaceObjectKind(ApplicationAddressSpace, 47, nullptr), 0u);
}

} // namespace

namespace {

// The devices in the order the boot registers them, and where the
// board-driver table begins.
std::vector<std::string> registrations(size_t* tableStart)
{
    std::vector<std::string> devices;
    *tableStart = SIZE_MAX;
    for (const std::string& step : platform::bootTrace()) {
        if (step == "bspuserinit 1")
            *tableStart = devices.size();
        if (step.rfind("device ", 0) == 0)
            devices.push_back(step.substr(7));
    }
    return devices;
}

TEST_F(BootedImage, DevicesRegisterInTheBoardDriverTablesOrder)
{
    size_t tableStart = 0;
    std::vector<std::string> devices = registrations(&tableStart);
    const std::vector<std::string> order = {"NfIodev0", "DmxDev1", "DmxDev2", "GpioDev0", "CanDev0", "CpuDev", "WLFSDev0"};
    std::vector<std::string> fromTable(devices.begin() + static_cast<long>(std::min(tableStart, devices.size())),
                                       devices.end());
    std::vector<std::string> expected;
    for (const std::string& name : order)
        if (std::find(fromTable.begin(), fromTable.end(), name) != fromTable.end())
            expected.push_back(name);
    EXPECT_EQ(fromTable, expected);
    for (const char* name : {"DmxDev1", "DmxDev2", "GpioDev0", "CanDev0"})
        EXPECT_NE(std::find(fromTable.begin(), fromTable.end(), name), fromTable.end()) << name;
    // "TwiDev0" is the board initialisation's own, before the table runs.
    auto twi = std::find(devices.begin(), devices.end(), "TwiDev0");
    ASSERT_NE(twi, devices.end());
    EXPECT_LT(static_cast<size_t>(twi - devices.begin()), tableStart);

    const std::vector<std::string>& trace = platform::bootTrace();
    auto step = [&](const std::string& name) {
        return std::find(trace.begin(), trace.end(), name) - trace.begin();
    };
    EXPECT_LT(step("BSP_Initialize"), step("bspuserinit 1"));
    EXPECT_LT(step("bspuserinit 1"), step("banner"));
    EXPECT_LT(step("banner"), step("address spaces"));
    EXPECT_LT(step("address spaces"), step("boot module Resource Manager"));
    EXPECT_LT(step("boot module Resource Manager"), step("boot module WLFS2"));
    EXPECT_LT(step("boot module WLFS2"), step("boot module Late KernelRange Clear"));
    // The initial task of every user address space is started before the
    // boot modules run; the kernel's own initial task ends through main.
    for (const char* task : {"ivfsserver_module.Initial", "usb_mass_storage_module.Initial", "pjfs_server.Initial",
                             "source.Initial"}) {
        EXPECT_LT(step(std::string("initial task ") + task), step("boot module Resource Manager")) << task;
    }
    EXPECT_LT(step("boot module Late KernelRange Clear"), step("main"));
    EXPECT_EQ(trace.back(), "kernel initial task ended with 0");
    EXPECT_NE(board.console().find("Initializing boot modules:\n"), std::string::npos);
}

} // namespace

namespace {

// The whole image from reset, with the board layer's own steps: the order of
// the start-up and of every device registration.
TEST(WholeImageBoot, StartUpOrderFromResetToTheKernelsMain)
{
    harness::SimulatedBoard board;
    board.bootWholeImage();
    ASSERT_FALSE(board.stopped()) << board.console();
    const std::vector<std::string>& trace = platform::bootTrace();
    std::vector<std::string> steps;
    for (const std::string& step : trace)
        if (step.rfind("bspuserinit ", 0) != 0 && step.rfind("boot module ", 0) != 0 &&
            step.rfind("initial task ", 0) != 0 && step.rfind("resource ", 0) != 0)
            steps.push_back(step);
    const std::vector<std::string> expected = {
        "BSP_StartUp", "BSP_MMUAndCacheInitialization", "BSP_Initialize", "device TwiDev0",
        "device NfIodev0", "device DmxDev1", "device DmxDev2", "device GpioDev0", "device CanDev0",
        "device CpuDev", "device WLFSDev0", "debug Ethernet", "BSP_InitializeDevices", "banner", "address spaces",
        "main",
        "kernel initial task ended with 0",
    };
    EXPECT_EQ(steps, expected);
    EXPECT_NE(board.console().find("Kernel started on AT91SAM9263-QELIII @ "), std::string::npos) << board.console();
    auto at = [&](const std::string& name) { return std::find(trace.begin(), trace.end(), name) - trace.begin(); };
    EXPECT_LT(at("device TwiDev0"), at("bspuserinit 1")) << "TwiDev0 exists before the table runs";
    EXPECT_LT(at("boot module nand flash driver"), at("boot module Resource Manager"));
    // The debug Ethernet starts on the network table as the board's
    // initialisation left it.
    const NetDevsEntry& identity = platform::debugEthernetIdentity();
    EXPECT_EQ(std::vector<uint8_t>(identity.etherAddress, identity.etherAddress + 6),
              std::vector<uint8_t>(NetDevs[0].etherAddress, NetDevs[0].etherAddress + 6));
    EXPECT_EQ(identity.ipAddress, NetDevs[0].ipAddress);
    EXPECT_EQ(identity.netmask, NetDevs[0].netmask);
    EXPECT_EQ(trace.size() - static_cast<size_t>(at("bspuserinit 8")), trace.size() - static_cast<size_t>(at("device WLFSDev0")) + 1)
        << "the WLFS2 devices come from the table's last entry";
}

} // namespace
