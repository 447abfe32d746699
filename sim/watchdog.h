// The watchdog timer: a 12-bit down-counter at slow clock / 128, running
// from power-up with WDV 0xFFF (16 s). WDT_MR can be written once after a
// reset; a second write is ignored. WDT_CR with the key and WDRSTT reloads
// the counter. At underflow the watchdog sets WDUNF and, with WDRSTEN,
// resets the chip through the reset controller.
// Left out: the WDD restart window (WDERR) and the fault interrupt; the
// watchdog is not halted while the processor idles.
#pragma once

#include "sim/bus.h"
#include "sim/reset_controller.h"
#include "sim/scheduler.h"

#include <cstdint>

namespace sim {

class Watchdog : public Peripheral, private EventTarget {
public:
    Watchdog(Scheduler& scheduler, ResetController& rstc);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    bool enabled() const;

private:
    void restart();
    void onEvent(uint32_t tag, uint64_t arg) override;

    Scheduler& scheduler_;
    ResetController& rstc_;
    uint32_t mr_;
    bool modeWritten_ = false;
    uint32_t sr_ = 0;
    uint64_t generation_ = 0;
};

} // namespace sim
