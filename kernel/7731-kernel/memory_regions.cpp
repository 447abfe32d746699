#include "kernel/7731-kernel/memory_regions.h"

#include "chip/dma.h"

// Attribute words of the reserved regions, as this system configures them.
namespace {

constexpr Value KB = 1024;

constexpr ReservedMemoryEntry placed(Value attributes, Value size, Value alignment, const char* name)
{
    return {attributes, 0, 0, size - 1, 0, 0, alignment - 1, alignment - 1, name, {}};
}

constexpr ReservedMemoryEntry fixedAt(Value attributes, Address first, Address last, Value alignment,
                                      const char* name)
{
    return {attributes, 0, first, last, 0, 1, alignment - 1, alignment - 1, name, {}};
}

} // namespace

const ReservedMemoryEntry __ghstable_reservedmem[] = {
    // __ghsentry_reservedmem_dmxbuf0buffers: the port "DmxDev0", which is not started
    placed(0x507, 4 * KB, 4 * KB, "_dmxbuf0"),
    // __ghsentry_reservedmem_dmxbuf1buffers, __ghsentry_reservedmem_dmxbuf2buffers
    placed(0x507, 4 * KB, 4 * KB, "_dmxbuf1"),
    placed(0x507, 4 * KB, 4 * KB, "_dmxbuf2"),
    // __ghsentry_reservedmem_ehci: USB host
    placed(3, 16 * KB, 4 * KB, "ehciMemory"),
    // __ghsentry_reservedmem_ohci_usb: USB host, reserved without a name
    placed(7, 128 * KB, 256, nullptr),
    // __ghsentry_reservedmem_usb
    placed(3, 4 * KB, 32, "__ghs_usb_memory"),
    // __ghsentry_reservedmem_bsptcpipbuffers
    placed(0x407, 48 * KB, 4 * KB, "__ghs_tcpip_buffers"),
    // __ghsentry_reservedmem_EmacbSRamReservation: in the internal SRAM
    fixedAt(0x407, 0x00300000, 0x00305FFF, 4 * KB, "__ghs_EmacbSRAM"),
    // __ghsentry_reservedmem_EmacbDRamReservation
    placed(0x407, 26240, 4 * KB, "__ghs_EmacbDRAM"),
};
const unsigned reservedMemoryCount = sizeof __ghstable_reservedmem / sizeof __ghstable_reservedmem[0];

// The ".mr_" sections. On the host the transfer buffers lie in the memory
// the simulated bus knows as SDRAM; "twibuf0", which no DMA engine reaches,
// lies with the kernel's zeroed state instead (cleared at every boot), where
// the data cache model's CPU view and memory are one.
#if defined(BOARD_TARGET)
#define MEMORY_REGION_SECTION(name) __attribute__((section(name), aligned(4096)))
#define CPU_ONLY_REGION_SECTION(name) __attribute__((section(name), aligned(4096)))
#else
#define MEMORY_REGION_SECTION(name) __attribute__((section("dma_memory"), aligned(4096)))
#define CPU_ONLY_REGION_SECTION(name) __attribute__((section("kernel_state"), aligned(4096)))
#endif

namespace {
MEMORY_REGION_SECTION(".mr_rwec__nandflashbuf") uint8_t nandflashbuf[128 * KB];
CPU_ONLY_REGION_SECTION(".mr_rwec__twibuf0") uint8_t twibuf0[4 * KB];
MEMORY_REGION_SECTION(".mr___flashbuf") uint8_t flashbuf[128 * KB];
} // namespace

const LinkerMemoryRegion kernelLinkerRegions[] = {
    {".mr_rwec__nandflashbuf", "_nandflashbuf", nandflashbuf, sizeof nandflashbuf},
    {".mr_rwec__twibuf0", "twibuf0", twibuf0, sizeof twibuf0},
    {".mr___flashbuf", "_flashbuf", flashbuf, sizeof flashbuf},
    {".mr_rwe__download", "_download", nullptr, 0},
    {".mr__core", "core", nullptr, 0},
};
const unsigned kernelLinkerRegionCount = sizeof kernelLinkerRegions / sizeof kernelLinkerRegions[0];

// From the start of SDRAM (0x20000000), in order. The sizes of code and data
// follow from the build; the image is linked for 32 MB of RAM.
const KernelLayoutPiece kernelMemoryLayout[] = {
    {"exception vectors", 4 * KB, 4 * KB},
    {"kernel code", 448 * KB, 4 * KB},
    {"read-only data", 96 * KB, 4 * KB},
    {"data and zeroed data", 256 * KB, 4 * KB},
    {"special zeroed data", 32 * KB, 4 * KB},
    {"first-level translation table", 16 * KB, 16 * KB},
    {"second-level table 0", 1 * KB, 1 * KB},
    {"second-level table 1", 1 * KB, 1 * KB},
    {".mr___flashbuf", 128 * KB, 4 * KB},
    {"kernel heap", 1408 * KB, 4 * KB},
    {"kernel stack", 16 * KB, 4 * KB},
    {"kernel interrupt stack", 16 * KB, 4 * KB},
    {"fast interrupt stack", 2 * KB, 1 * KB},
    {"debug buffer", 64 * KB, 4 * KB},
    {".mr_rwec__nandflashbuf", 128 * KB, 4 * KB},
    {".mr_rwec__twibuf0", 4 * KB, 4 * KB},
    {"MemRegion0", 3 * 1024 * KB, 4 * KB},
    {"MemRegion1", 64 * KB, 4 * KB},
    {"MemRegion2", 320 * KB, 4 * KB},
    {"MemRegion3", 3 * 1024 * KB, 4 * KB},
};
const unsigned kernelMemoryLayoutCount = sizeof kernelMemoryLayout / sizeof kernelMemoryLayout[0];
