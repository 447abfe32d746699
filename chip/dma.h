// DMA-visible memory and the conversion of CPU pointers to bus addresses.
//
// Whatever a driver puts into a DMA pointer register (the PDC's RPR/RNPR/TPR/
// TNPR) passes dma::busAddress() first. Buffers that a DMA engine may reach are
// placed with DMA_MEMORY: on the target the linker puts that section in SDRAM;
// on the host it is the range the simulated bus knows as SDRAM, and any other
// address is a bus fault there.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define DMA_MEMORY __attribute__((section("dma_memory"), aligned(32)))

namespace dma {

// Physical start of SDRAM on the board (EBI0 chip select 1).
constexpr uint32_t kSdramBase = 0x20000000u;

// Returns the 32-bit bus address of a CPU pointer. On the host a pointer
// outside DMA memory yields kInvalidBusAddress, which no bus device maps, so
// the simulated DMA engine reports a bus fault instead of touching memory.
constexpr uint32_t kInvalidBusAddress = 0xFFFFFFF0u;

#if defined(BOARD_TARGET)
inline uint32_t busAddress(const void* pointer)
{
    // The kernel runs with SDRAM mapped one to one; the uncached alias
    // (address + 0x80000000) is folded back by the board layer before a
    // pointer reaches a driver, so the CPU address is the bus address.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
#else
uint32_t busAddress(const void* pointer);

// Host side of the conversion, used by the simulator: the CPU pointer for
// `length` bytes at bus address `address`, or nullptr when any of them lies
// outside DMA memory.
uint8_t* hostPointer(uint32_t address, size_t length);

// Bytes of DMA memory on the host (the size of the dma_memory section).
size_t hostDmaSize();

// The data cache model (ARM926EJ-S: write-back, 32-byte lines). While it is
// on, the memory the bus masters (the PDC) reach through hostPointer() is
// kept apart from the CPU's view of DMA memory (the dma_memory section the
// code's pointers point into), line by line, as if every line were held in
// the cache: what the PDC writes reaches the CPU's view only when the line
// is invalidated, and what the CPU writes reaches memory only when the line
// is cleaned. Turning it on makes memory equal to the CPU's view.
constexpr size_t kCacheLineBytes = 32;
void setCacheModel(bool on);
bool cacheModel();
// Cleans and invalidates every line that holds a byte of the range: a line
// the CPU wrote goes to memory whole (bytes the PDC wrote meanwhile in it
// are overwritten, as on the chip), then the CPU's view is reloaded from
// memory. Outside DMA memory, or with the model off, nothing happens.
// Simplified: a line counts as written when its bytes differ from those it
// was last loaded with (a write of the same values is not seen).
void cleanAndInvalidate(const volatile void* address, size_t length);
// The CPU's uncached view of DMA memory: a pointer that reaches memory
// directly, past the cache (the target's SDRAM alias). The identity with the
// model off or outside DMA memory. busAddress() accepts it too.
void* uncachedView(const void* pointer);
#endif

} // namespace dma
