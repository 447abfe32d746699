#include "sim/reset_controller.h"

#include "chip/rstc.h"
#include "sim/clock_ticks.h"

namespace sim {

namespace {
// The processor and peripheral resets take a few slow-clock periods.
constexpr double kSoftwareResetSlowClocks = 3.0;
constexpr uint32_t kTypeWatchdog = 2;
constexpr uint32_t kTypeSoftware = 3;
} // namespace

uint32_t ResetController::read(uint32_t offset)
{
    switch (offset) {
    case rstc::RSTC_SR: {
        uint32_t sr = resetType_ << rstc::SR_RSTTYP_SHIFT;
        if (scheduler_.now() >= nrstLowUntil_)
            sr |= rstc::SR_NRSTL;
        if (scheduler_.now() < softwareResetUntil_)
            sr |= rstc::SR_SRCMP;
        return sr;
    }
    case rstc::RSTC_MR: return mr_;
    default: return 0;
    }
}

void ResetController::write(uint32_t offset, uint32_t value)
{
    if ((value & rstc::KEY_MASK) != rstc::KEY)
        return;
    if (offset == rstc::RSTC_MR) {
        mr_ = value & (rstc::MR_URSTEN | rstc::MR_URSTIEN | rstc::MR_ERSTL_MASK);
        return;
    }
    if (offset != rstc::RSTC_CR)
        return;
    ResetOrder o;
    o.time = scheduler_.now();
    o.control = value;
    o.mode = mr_;
    order(o);
}

void ResetController::watchdogUnderflow()
{
    ResetOrder o;
    o.time = scheduler_.now();
    o.source = ResetOrder::Source::Watchdog;
    o.mode = mr_;
    order(o);
}

void ResetController::order(const ResetOrder& o)
{
    if (o.external()) {
        uint32_t erstl = (mr_ & rstc::MR_ERSTL_MASK) >> rstc::MR_ERSTL_SHIFT;
        double cycles = static_cast<double>(1u << (erstl + 1));
        nrstLowUntil_ = o.time + static_cast<Time>(cycles / kSlowClockHz * 1e9);
    }
    if (o.processor() || o.peripherals() || o.external()) {
        Time length = static_cast<Time>(kSoftwareResetSlowClocks / kSlowClockHz * 1e9);
        softwareResetUntil_ = (o.external() ? nrstLowUntil_ : o.time) + length;
        resetType_ = o.source == ResetOrder::Source::Watchdog ? kTypeWatchdog : kTypeSoftware;
    }
    orders_.push_back(o);
    if (listener_)
        listener_(o);
}

} // namespace sim
