#include "support/register_recorder.h"

#include "platform/host.h"

#include <cstdio>

namespace testing_support {

std::string describe(const RegisterAccess& a)
{
    char text[64];
    if (a.write)
        std::snprintf(text, sizeof text, "%sW %08X := %08X", a.interrupt ? "irq " : "", a.address, a.value);
    else
        std::snprintf(text, sizeof text, "%sR %08X (%08X)", a.interrupt ? "irq " : "", a.address, a.value);
    return text;
}

std::string describe(const std::vector<RegisterAccess>& accesses)
{
    std::string out;
    for (const auto& a : accesses)
        out += describe(a) + "\n";
    return out;
}

void PrintTo(const RegisterAccess& a, std::ostream* os) { *os << describe(a); }

RegisterRecorder::RegisterRecorder(sim::Bus& bus, const sim::Scheduler* scheduler)
    : bus_(bus), scheduler_(scheduler), previous_(mmio::hostBus())
{
    mmio::setHostBus(this);
}

RegisterRecorder::~RegisterRecorder() { mmio::setHostBus(previous_); }

void RegisterRecorder::tick()
{
    ++count_;
    if (hook_ && count_ == hookAt_) {
        auto hook = std::move(hook_);
        hook_ = nullptr;
        hook();
    }
}

void RegisterRecorder::record(bool write, uint32_t address, uint32_t value)
{
    accesses_.push_back(
        RegisterAccess{write, address, value, scheduler_ ? scheduler_->now() : 0, platform::inInterrupt()});
}

uint32_t RegisterRecorder::read32(uint32_t address)
{
    tick();
    uint32_t value = bus_.read32(address);
    record(false, address, value);
    return value;
}

void RegisterRecorder::write32(uint32_t address, uint32_t value)
{
    tick();
    record(true, address, value);
    bus_.write32(address, value);
}

std::vector<RegisterAccess> RegisterRecorder::writes() const
{
    std::vector<RegisterAccess> out;
    for (const auto& a : accesses_)
        if (a.write)
            out.push_back(a);
    return out;
}

std::vector<RegisterAccess> RegisterRecorder::within(uint32_t base, uint32_t size) const
{
    std::vector<RegisterAccess> out;
    for (const auto& a : accesses_)
        if (a.address >= base && a.address - base < size)
            out.push_back(a);
    return out;
}

std::vector<RegisterAccess> RegisterRecorder::taskWrites(uint32_t base, uint32_t size) const
{
    std::vector<RegisterAccess> out;
    for (const auto& a : within(base, size))
        if (a.write && !a.interrupt)
            out.push_back(a);
    return out;
}

bool RegisterRecorder::sameOrder(const std::vector<RegisterAccess>& got, const std::vector<RegisterAccess>& want)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].write != want[i].write || got[i].address != want[i].address)
            return false;
        if (got[i].write && got[i].value != want[i].value)
            return false;
    }
    return true;
}

} // namespace testing_support
