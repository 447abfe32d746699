#include "support/register_recorder.h"

#include "platform/host.h"

#include <cstdio>

namespace testing_support {

std::string describe(const std::vector<RegisterAccess>& accesses)
{
    std::string text;
    char line[64];
    for (const RegisterAccess& a : accesses) {
        std::snprintf(line, sizeof line, "%s%s 0x%08X 0x%08X\n", a.interrupt ? "irq " : "", a.write ? "W" : "R",
                      a.address, a.value);
        text += line;
    }
    return text;
}

void PrintTo(const RegisterAccess& a, std::ostream* os) { *os << describe({a}); }

RegisterRecorder::RegisterRecorder(sim::Bus& bus) : bus_(bus), previous_(mmio::hostBus())
{
    mmio::setHostBus(this);
}

RegisterRecorder::~RegisterRecorder() { mmio::setHostBus(previous_); }

uint32_t RegisterRecorder::read32(uint32_t address)
{
    uint32_t value = bus_.read32(address);
    accesses_.push_back({false, address, value, platform::inInterrupt()});
    return value;
}

void RegisterRecorder::write32(uint32_t address, uint32_t value)
{
    accesses_.push_back({true, address, value, platform::inInterrupt()});
    bus_.write32(address, value);
}

std::vector<RegisterAccess> RegisterRecorder::within(uint32_t base, uint32_t size) const
{
    std::vector<RegisterAccess> out;
    for (const RegisterAccess& a : accesses_)
        if (a.address >= base && a.address - base < size)
            out.push_back(a);
    return out;
}

std::vector<RegisterAccess> RegisterRecorder::taskWrites(uint32_t base, uint32_t size) const
{
    std::vector<RegisterAccess> out;
    for (const RegisterAccess& a : within(base, size))
        if (a.write && !a.interrupt)
            out.push_back(a);
    return out;
}

} // namespace testing_support
