#include "sim/watchdog.h"

#include "chip/system_timers.h"
#include "sim/clock_ticks.h"

namespace sim {

Watchdog::Watchdog(Scheduler& scheduler, ResetController& rstc)
    : scheduler_(scheduler), rstc_(rstc), mr_(wdt::kResetMode)
{
    restart();
}

bool Watchdog::enabled() const { return (mr_ & wdt::MR_WDDIS) == 0; }

uint32_t Watchdog::read(uint32_t offset)
{
    switch (offset) {
    case wdt::WDT_MR: return mr_;
    case wdt::WDT_SR: {
        uint32_t sr = sr_;
        sr_ = 0;
        return sr;
    }
    default: return 0;
    }
}

void Watchdog::write(uint32_t offset, uint32_t value)
{
    if (offset == wdt::WDT_MR) {
        if (modeWritten_)
            return;
        modeWritten_ = true;
        mr_ = value;
        restart();
    } else if (offset == wdt::WDT_CR && (value & 0xFF000000u) == wdt::CR_KEY && (value & wdt::CR_WDRSTT)) {
        restart();
    }
}

void Watchdog::restart()
{
    ++generation_;
    if (!enabled())
        return;
    double periods = static_cast<double>(mr_ & wdt::MR_WDV_MASK) + 1.0;
    Time length = static_cast<Time>(periods * 128.0 / kSlowClockHz * 1e9);
    scheduler_.after(length, this, 0, generation_);
}

void Watchdog::onEvent(uint32_t, uint64_t arg)
{
    if (arg != generation_ || !enabled())
        return;
    sr_ |= wdt::SR_WDUNF;
    if (mr_ & wdt::MR_WDRSTEN)
        rstc_.watchdogUnderflow();
    restart();
}

} // namespace sim
