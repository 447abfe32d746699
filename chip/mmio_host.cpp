#include "chip/mmio.h"

#include <cstdio>

namespace mmio {

namespace {
HostBus* g_bus = nullptr;
}

void setHostBus(HostBus* bus) { g_bus = bus; }
HostBus* hostBus() { return g_bus; }

uint32_t read32(uint32_t address)
{
    if (g_bus == nullptr) {
        std::fprintf(stderr, "mmio: read of 0x%08X with no bus installed\n", address);
        return 0;
    }
    return g_bus->read32(address);
}

void write32(uint32_t address, uint32_t value)
{
    if (g_bus == nullptr) {
        std::fprintf(stderr, "mmio: write of 0x%08X with no bus installed\n", address);
        return;
    }
    g_bus->write32(address, value);
}

uint8_t read8(uint32_t address)
{
    if (g_bus == nullptr) {
        std::fprintf(stderr, "mmio: byte read of 0x%08X with no bus installed\n", address);
        return 0;
    }
    return g_bus->read8(address);
}

void write8(uint32_t address, uint8_t value)
{
    if (g_bus == nullptr) {
        std::fprintf(stderr, "mmio: byte write of 0x%08X with no bus installed\n", address);
        return;
    }
    g_bus->write8(address, value);
}

void spendCycles(uint32_t cycles)
{
    if (g_bus != nullptr)
        g_bus->spendCycles(cycles);
}

} // namespace mmio
