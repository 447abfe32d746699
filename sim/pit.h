// The periodic interval timer: a 20-bit counter (CPIV) at master clock / 16
// that restarts at 0 after reaching PIV and then counts the period in the
// 12-bit PICNT; PITS is set at the end of each period. PIT_PIVR answers
// PICNT:CPIV and clears PITS and PICNT; PIT_PIIR answers the same without
// clearing anything. With PIV at its maximum, PIIR reads as a free-running
// 32-bit counter. The interrupt (system controller source) is PITS AND
// PITIEN.
// Simplified: clearing PITEN stops the counter at once (the chip counts on
// to the end of the period); a change of the master clock while the timer
// runs is not followed.
#pragma once

#include "sim/bus.h"
#include "sim/interrupt_lines.h"
#include "sim/pmc.h"
#include "sim/scheduler.h"

#include <cstdint>

namespace sim {

class Pit : public Peripheral, private EventTarget {
public:
    Pit(Scheduler& scheduler, Pmc& pmc, InterruptLines& lines, unsigned source, uint32_t driverBit);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    // Counts since the timer was first enabled (tests compare PIIR with it).
    uint64_t totalCounts() const;
    bool running() const { return running_; }

private:
    struct State {
        uint64_t count;   // counts in the current period (CPIV)
        uint64_t periods; // periods ended since power-up
    };
    State now() const;
    void rebase();
    void schedule();
    void updateInterrupt();
    void onEvent(uint32_t tag, uint64_t arg) override;
    uint64_t period() const { return (mr_ & 0xFFFFFu) + 1u; }

    Scheduler& scheduler_;
    Pmc& pmc_;
    InterruptLines& lines_;
    unsigned source_;
    uint32_t driverBit_;
    uint32_t mr_ = 0x000FFFFFu;
    bool running_ = false;
    Time base_ = 0;          // time of the last re-base
    uint64_t baseCount_ = 0; // CPIV at base_
    uint64_t basePeriods_ = 0;
    uint64_t totalBase_ = 0; // total counts at base_
    uint64_t periodsRead_ = 0; // periods at the last PIVR read
    uint64_t generation_ = 0;
};

} // namespace sim
