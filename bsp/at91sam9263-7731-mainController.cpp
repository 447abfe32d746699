#include "bsp/at91sam9263-7731-mainController.h"

#include "chip/at91sam9263.h"
#include "chip/dma.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "platform/cpu.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"
#include "platform/mmu.h"

namespace {

constexpr uint32_t kMB = 1u << 20;
constexpr uint32_t kRegionSize = 32u * kMB;
constexpr uint32_t kSdramBase = 0x20000000u;
constexpr uint32_t kUncachedOffset = 0x80000000u;

// Descriptor attributes: access permission 01 (privileged read/write),
// domain 0.
constexpr uint32_t kSectionDevice = 0x412;
constexpr uint32_t kSectionCached = 0x41E;
constexpr uint32_t kCoarseTable = 0x11;
constexpr uint32_t kPageDevice = 0x552;
constexpr uint32_t kPageCached = 0x55E;

// The coarse table of the last megabyte: peripherals from 0xFFF78000 (entry
// 120), the exception vectors at 0xFFFF0000 (entry 240).
constexpr uint32_t kLastMB = 0xFFF00000u;
constexpr unsigned kFirstPeripheralPage = 120;
constexpr unsigned kVectorPage = 240;
constexpr unsigned kLastPage = 255;

// Control register bits, in the order they are switched on.
constexpr Value kControlMmuHighVectors = 0x2001;
constexpr Value kControlCaches = 0x1004;
constexpr Value kControlAlignmentWriteBuffer = 0x4000000A;

KERNEL_STATE uint32_t sdramEnd;

const FlashDeviceRange defaultFlashRanges[] = {
    {0, 0, kFlashLastBlockOfChip, kFlashRangeFileSystem, 0, "K9Fx NAND Flash Chip"},
};

void markRegion(uint32_t virtualAddress) { OS_MemoryRegions32MB[virtualAddress / kRegionSize] = 0xFFFFFFFFu; }

void mapSections(uint32_t virtualAddress, uint32_t physical, uint32_t count, uint32_t attributes)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t va = virtualAddress + i * kMB;
        OS_PageTable[va / kMB] = (physical + i * kMB) | attributes;
        markRegion(va);
    }
}

uint32_t bankSizeOrPanic(Value code)
{
    Value sizeKB = 0;
    if (BSP_GetMemoryBankSize(0, 0, &sizeKB) != 0)
        INTERRUPT_PanicHelper(0, code);
    return sizeKB * 1024u;
}

} // namespace

Value BSP_GetMemoryBankSize(Value bank, Value subBank, Value* sizeKB)
{
    if (bank != 0 || subBank != 0)
        return 1;
    // PIOD lines 16-31 all on peripheral A: the upper half of the data bus
    // is wired, a 32-bit SDRAM of 64 MB; else a 16-bit one of 32 MB.
    uint32_t absr = mmio::read32(at91::kPiodBase + pio::PIO_ABSR);
    *sizeKB = (absr >> 16) == 0 ? 0x10000u : 0x8000u;
    return 0;
}

void BSP_MMUAndCacheInitialization(void)
{
    uint32_t bytes = bankSizeOrPanic(kPanicMemorySizeMmu);
    memset(OS_PageTable, 0, sizeof OS_PageTable);
    memset(OS_PtVectorRemap, 0, sizeof OS_PtVectorRemap);
    memset(OS_LastSectorRemap, 0, sizeof OS_LastSectorRemap);

    mapSections(0x00300000u, 0x00300000u, 1, kSectionDevice); // internal SRAM
    mapSections(0x00700000u, 0x00700000u, 1, kSectionDevice); // LCD controller
    mapSections(0x00A00000u, 0x00A00000u, 1, kSectionDevice); // USB host
    mapSections(0x40000000u, 0x40000000u, 65, kSectionDevice); // NAND window
    mapSections(0x70000000u, 0x70000000u, 5, kSectionDevice); // EBI1 chip select 0
    mapSections(kSdramBase, kSdramBase, bytes / kMB, kSectionCached);
    mapSections(kSdramBase + kUncachedOffset, kSdramBase, bytes / kMB, kSectionDevice);

    OS_PageTable[kLastMB / kMB] = dma::busAddress(OS_PtVectorRemap) | kCoarseTable;
    markRegion(kLastMB);
    for (unsigned i = kFirstPeripheralPage; i < kLastPage; ++i)
        OS_PtVectorRemap[i] = (kLastMB + i * 4096u) | kPageDevice;
    OS_PtVectorRemap[kVectorPage] = kSdramBase | kPageCached;
    OS_PtVectorRemap[kLastPage] = (kLastMB + kLastPage * 4096u) | kPageDevice;

    markRegion(0);
    markRegion(0xFFFFFFFFu);

    ASP_FlushCaches(OS_PageTable, sizeof OS_PageTable);
    ASP_FlushCaches(OS_PtVectorRemap, sizeof OS_PtVectorRemap);

    CpuSetControl(CpuGetControl() | kControlMmuHighVectors);
    CpuSetControl(CpuGetControl() | kControlCaches);
    CpuSetControl(CpuGetControl() | kControlAlignmentWriteBuffer);
}

Address BSP_VirtualToPhysical(Address address)
{
    if (sdramEnd == 0)
        sdramEnd = kSdramBase + bankSizeOrPanic(kPanicMemorySizeTranslation);
    uint32_t a = static_cast<uint32_t>(address);
    uint32_t alias = a - kUncachedOffset;
    return alias < sdramEnd ? alias : address;
}

Address BSP_PhysicalToVirtual(Address address) { return address; }

Error BSP_PhysicalSafeRead(Address, void*, Value) { return MemoryOperationNotPerformed; }
Error BSP_PhysicalSafeWrite(Address, const void*, Value) { return MemoryOperationNotPerformed; }
Error BSP_PhysicalFill(Address, Value, Value) { return MemoryOperationNotPerformed; }

const FlashDeviceRange* BSP_GetFlashDeviceRanges(Value* count)
{
    *count = sizeof defaultFlashRanges / sizeof defaultFlashRanges[0];
    return defaultFlashRanges;
}

void BSP_FastIntExceptionHandler(void) { INTERRUPT_PanicHelper(0, kPanicFastInterrupt); }
