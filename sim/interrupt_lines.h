// The interrupt request lines of the 32 peripheral sources, as levels. The
// peripherals drive them; the interrupt controller reads them.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

class InterruptLines {
public:
    // A source drives its line; several devices may share one source
    // (PIOC/D/E), so each names itself with a bit of `driver`.
    void set(unsigned source, bool level, uint32_t driver = 1);
    bool level(unsigned source) const { return (levels_ >> source) & 1u; }
    uint32_t levels() const { return levels_; }
    void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    uint32_t drivers_[32] = {};
    uint32_t levels_ = 0;
    std::function<void()> listener_;
};

} // namespace sim
