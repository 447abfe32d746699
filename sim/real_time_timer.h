// A real-time timer (RTT0, RTT1): a 32-bit counter incremented every RTPRES
// slow-clock periods (0 means 2^16), restarted by RTTRST; RTTINC is set at
// each increment and ALMS when the counter reaches the alarm value + 1;
// both are cleared by reading RTT_SR. Its interrupt (system controller
// source) is (ALMS AND ALMIEN) OR (RTTINC AND RTTINCIEN).
#pragma once

#include "sim/bus.h"
#include "sim/interrupt_lines.h"
#include "sim/scheduler.h"

#include <cstdint>

namespace sim {

class RealTimeTimer : public Peripheral, private EventTarget {
public:
    RealTimeTimer(Scheduler& scheduler, InterruptLines& lines, unsigned source, uint32_t driverBit);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    // A mode the boot loader left (tests of the bring-up).
    void setBootMode(uint32_t mode) { write(0x00, mode); }

private:
    double hz() const;
    uint64_t increments() const;
    void sync();
    void schedule();
    void updateInterrupt();
    void onEvent(uint32_t tag, uint64_t arg) override;

    Scheduler& scheduler_;
    InterruptLines& lines_;
    unsigned source_;
    uint32_t driverBit_;
    uint32_t mr_ = 0x00008000u;
    uint32_t ar_ = 0xFFFFFFFFu;
    uint32_t sr_ = 0;
    Time start_ = 0;
    uint64_t checked_ = 0; // increments already looked at
    uint64_t generation_ = 0;
};

} // namespace sim
