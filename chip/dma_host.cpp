#include "chip/dma.h"

#include <cstring>
#include <vector>

// The linker defines these for the orphan section "dma_memory". One object of
// the section always exists here, so the symbols are defined even in a
// program that links no driver.
extern "C" {
extern uint8_t __start_dma_memory[];
extern uint8_t __stop_dma_memory[];
}

namespace {
__attribute__((section("dma_memory"), aligned(32), used)) uint8_t g_anchor[32];

// With the cache model on: the memory the bus masters see, and each line's
// contents as the CPU's view last loaded it.
bool g_cacheModel = false;
std::vector<uint8_t> g_memory;
std::vector<uint8_t> g_loaded;

// The offset of `p` in the range [begin, begin + size), or -1.
long offsetIn(const volatile void* p, const uint8_t* begin, size_t size)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(begin);
    if (begin == nullptr || a < b || a - b >= size)
        return -1;
    return static_cast<long>(a - b);
}

} // namespace

namespace dma {

uint32_t busAddress(const void* pointer)
{
    (void)g_anchor;
    long offset = offsetIn(pointer, __start_dma_memory, hostDmaSize());
    if (offset < 0 && g_cacheModel)
        offset = offsetIn(pointer, g_memory.data(), g_memory.size());
    if (offset < 0)
        return kInvalidBusAddress;
    return kSdramBase + static_cast<uint32_t>(offset);
}

uint8_t* hostPointer(uint32_t address, size_t length)
{
    size_t size = hostDmaSize();
    if (address < kSdramBase)
        return nullptr;
    size_t offset = address - kSdramBase;
    if (offset > size || length > size - offset)
        return nullptr;
    return (g_cacheModel ? g_memory.data() : __start_dma_memory) + offset;
}

void setCacheModel(bool on)
{
    g_cacheModel = on;
    if (on) {
        g_memory.assign(__start_dma_memory, __stop_dma_memory);
        g_loaded = g_memory;
    } else {
        g_memory.clear();
        g_loaded.clear();
    }
}

bool cacheModel() { return g_cacheModel; }

void cleanAndInvalidate(const volatile void* address, size_t length)
{
    size_t size = hostDmaSize();
    long offset = offsetIn(address, __start_dma_memory, size);
    if (!g_cacheModel || offset < 0 || length == 0)
        return;
    // The section starts on a line boundary (its buffers are aligned to 4 KB).
    size_t first = static_cast<size_t>(offset) / kCacheLineBytes * kCacheLineBytes;
    size_t end = static_cast<size_t>(offset) + length;
    if (end > size)
        end = size;
    uint8_t* view = __start_dma_memory;
    for (size_t line = first; line < end; line += kCacheLineBytes) {
        size_t n = line + kCacheLineBytes <= size ? kCacheLineBytes : size - line;
        if (std::memcmp(view + line, &g_loaded[line], n) != 0)
            std::memcpy(&g_memory[line], view + line, n); // clean: the whole line
        std::memcpy(view + line, &g_memory[line], n);      // invalidate: reloaded
        std::memcpy(&g_loaded[line], &g_memory[line], n);
    }
}

void* uncachedView(const void* pointer)
{
    long offset = offsetIn(pointer, __start_dma_memory, hostDmaSize());
    if (!g_cacheModel || offset < 0)
        return const_cast<void*>(pointer);
    return g_memory.data() + offset;
}

size_t hostDmaSize()
{
    return static_cast<size_t>(__stop_dma_memory - __start_dma_memory);
}

} // namespace dma
