// The shutdown controller (SHDWC): SHDW_CR with the key 0xA5 and SHDW
// asserts the SHDN output, which switches the board's supply off; SHDW_MR
// holds the wake-up mode; SHDW_SR reports the wake-up events and is cleared
// by reading. The supply holds the board up for a short while after SHDN
// (its output capacitors); then the board is off.
// Left out: the wake-up input and the RTT wake-up themselves (a powered-off
// board stays off in the model).
#pragma once

#include "sim/bus.h"
#include "sim/scheduler.h"

#include <cstdint>
#include <functional>

namespace sim {

class ShutdownController : public Peripheral {
public:
    explicit ShutdownController(Scheduler& scheduler) : scheduler_(scheduler) {}

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    // How long the supply holds up after SHDN.
    static constexpr Time kHoldUpNs = 2000000; // 2 ms

    bool shutdownAsserted() const { return asserted_; }
    Time shutdownTime() const { return assertedAt_; }
    bool poweredOff() const { return asserted_ && scheduler_.now() >= assertedAt_ + kHoldUpNs; }
    uint32_t mode() const { return mr_; }
    // Wake-up events the status shows until it is read (tests).
    void setWakeupStatus(uint32_t bits) { sr_ |= bits; }
    void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

private:
    Scheduler& scheduler_;
    uint32_t mr_ = 0x00000003u; // wake-up on any level change of WKUP0
    uint32_t sr_ = 0;
    bool asserted_ = false;
    Time assertedAt_ = 0;
    std::function<void()> listener_;
};

} // namespace sim
