// Timer counter block 0: three 16-bit channels in capture mode, counting
// edges of the selected internal clock (master clock / 2, 8, 32, 128 or the
// slow clock). CLKEN enables a channel's clock and a trigger (SWTRG) resets
// the counter to 0 and starts it; CLKDIS stops it. The counter wraps from
// 0xFFFF to 0 (COVFS); CPCS is set each time the counter reaches RC. Status
// bits 0-7 are cleared by reading TC_SR; the block's interrupt (one source
// for the three channels) is any channel's (SR AND IMR) != 0.
// Left out: waveform mode, the RC-compare trigger, captures into RA/RB,
// external clocks and triggers, and the block's chaining (TC_BCR/TC_BMR
// are kept as values only).
#pragma once

#include "sim/bus.h"
#include "sim/interrupt_lines.h"
#include "sim/pmc.h"
#include "sim/scheduler.h"

#include <cstdint>

namespace sim {

class TimerCounter : public Peripheral, private EventTarget {
public:
    TimerCounter(Scheduler& scheduler, Pmc& pmc, InterruptLines& lines, unsigned peripheralId);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    // The channel's counter now (what TC_CV reads) and whether it counts.
    uint32_t counter(unsigned channel) const;
    bool counting(unsigned channel) const { return channels_[channel].started; }

private:
    struct Channel {
        uint32_t cmr = 0, ra = 0, rb = 0, rc = 0, imr = 0;
        uint32_t events = 0; // status bits 0-7
        bool enabled = false;
        bool started = false;
        Time start = 0;        // time of the trigger
        uint64_t checked = 0;  // ticks since the trigger already looked at
        uint64_t generation = 0;
    };
    double clockHz(const Channel& c) const;
    uint64_t ticks(const Channel& c) const;
    void sync(Channel& c);
    void schedule(unsigned index);
    void updateInterrupt();
    void onEvent(uint32_t tag, uint64_t arg) override;

    Scheduler& scheduler_;
    Pmc& pmc_;
    InterruptLines& lines_;
    unsigned source_;
    Channel channels_[3];
    uint32_t bmr_ = 0;
};

} // namespace sim
