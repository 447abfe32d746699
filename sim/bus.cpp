#include "sim/bus.h"

#include <cstdio>

namespace sim {

void Bus::map(uint32_t base, uint32_t size, Peripheral* peripheral, const char* name)
{
    for (const auto& w : windows_)
        if (uint64_t{base} < uint64_t{w.base} + w.size && uint64_t{w.base} < uint64_t{base} + size)
            overlapping_ = true; // the first mapped wins: no shortcut then
    windows_.push_back(Window{base, size, peripheral, name});
}

Bus::Window* Bus::find(uint32_t address)
{
    // Drivers touch one peripheral many times in a row: the last window hit
    // is tried first.
    if (!overlapping_ && last_ < windows_.size()) {
        Window& window = windows_[last_];
        if (address >= window.base && address - window.base < window.size)
            return &window;
    }
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        Window& window = windows_[i];
        if (address >= window.base && address - window.base < window.size) {
            last_ = i;
            return &window;
        }
    }
    return nullptr;
}

void Bus::spend(double ns)
{
    owedNs_ += ns;
    if (owedNs_ < 1.0)
        return;
    auto whole = static_cast<Time>(owedNs_);
    owedNs_ -= static_cast<double>(whole);
    struct Stretch {
        Bus& bus;
        Time outerEnd;
        Stretch(Bus& b, Time end) : bus(b), outerEnd(b.spendEnd_)
        {
            bus.spendEnd_ = end;
            ++bus.spendDepth_;
        }
        ~Stretch()
        {
            --bus.spendDepth_;
            bus.spendEnd_ = outerEnd;
        }
    } stretch(*this, scheduler_.now() + whole);
    scheduler_.runUntil(spendEnd_);
}

void Bus::beginAccess()
{
    ++accesses_;
    if (accessNs_ > 0.0)
        spend(accessNs_);
    if (beforeAccess_)
        beforeAccess_();
}

RegisterTrace& Bus::enableTrace(std::size_t capacity)
{
    trace_ = std::make_unique<RegisterTrace>(capacity);
    return *trace_;
}

void Bus::traceAccess(uint32_t address, uint32_t value, bool write, const Window* window)
{
    trace_->record(scheduler_.now(), address, value, write, context_ ? context_() : -1,
                   window != nullptr ? window->name : nullptr, window != nullptr ? window->peripheral : nullptr,
                   window != nullptr ? address - window->base : 0);
}

uint32_t Bus::read32(uint32_t address)
{
    beginAccess();
    Window* window = find(address);
    if (window == nullptr || (address & 3u) != 0) {
        char text[80];
        std::snprintf(text, sizeof text, "processor read of unmapped or unaligned 0x%08X", address);
        faults_.report(scheduler_.now(), text);
        if (trace_)
            traceAccess(address, 0, false, nullptr);
        return 0;
    }
    uint32_t value = window->peripheral->read(address - window->base);
    if (trace_)
        traceAccess(address, value, false, window);
    return value;
}

void Bus::write32(uint32_t address, uint32_t value)
{
    beginAccess();
    Window* window = find(address);
    if (window == nullptr || (address & 3u) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "processor write of 0x%08X to unmapped or unaligned 0x%08X", value,
                      address);
        faults_.report(scheduler_.now(), text);
        if (trace_)
            traceAccess(address, value, true, nullptr);
        return;
    }
    if (trace_)
        traceAccess(address, value, true, window);
    window->peripheral->write(address - window->base, value);
    if (afterWrite_)
        afterWrite_();
}

uint8_t Bus::read8(uint32_t address)
{
    beginAccess();
    Window* window = find(address);
    uint8_t value = 0;
    if (window == nullptr || !window->peripheral->read8(address - window->base, &value)) {
        char text[80];
        std::snprintf(text, sizeof text, "processor byte read of unmapped or 32-bit 0x%08X", address);
        faults_.report(scheduler_.now(), text);
        return 0;
    }
    return value;
}

void Bus::write8(uint32_t address, uint8_t value)
{
    beginAccess();
    Window* window = find(address);
    if (window == nullptr || !window->peripheral->write8(address - window->base, value)) {
        char text[96];
        std::snprintf(text, sizeof text, "processor byte write of 0x%02X to unmapped or 32-bit 0x%08X", value,
                      address);
        faults_.report(scheduler_.now(), text);
        return;
    }
    if (afterWrite_)
        afterWrite_();
}

} // namespace sim
