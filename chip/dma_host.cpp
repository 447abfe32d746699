#include "chip/dma.h"

// The linker defines these for the orphan section "dma_memory". One object of
// the section always exists here, so the symbols are defined even in a
// program that links no driver.
extern "C" {
extern uint8_t __start_dma_memory[];
extern uint8_t __stop_dma_memory[];
}

namespace {
__attribute__((section("dma_memory"), aligned(32), used)) uint8_t g_anchor[32];
}

namespace dma {

uint32_t busAddress(const void* pointer)
{
    auto p = reinterpret_cast<uintptr_t>(pointer);
    auto begin = reinterpret_cast<uintptr_t>(__start_dma_memory);
    auto end = reinterpret_cast<uintptr_t>(__stop_dma_memory);
    (void)g_anchor;
    if (p < begin || p >= end)
        return kInvalidBusAddress;
    return kSdramBase + static_cast<uint32_t>(p - begin);
}

uint8_t* hostPointer(uint32_t address, size_t length)
{
    size_t size = hostDmaSize();
    if (address < kSdramBase)
        return nullptr;
    size_t offset = address - kSdramBase;
    if (offset > size || length > size - offset)
        return nullptr;
    return __start_dma_memory + offset;
}

size_t hostDmaSize()
{
    return static_cast<size_t>(__stop_dma_memory - __start_dma_memory);
}

} // namespace dma
