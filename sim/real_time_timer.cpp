#include "sim/real_time_timer.h"

#include "chip/system_timers.h"
#include "sim/clock_ticks.h"

namespace sim {

RealTimeTimer::RealTimeTimer(Scheduler& scheduler, InterruptLines& lines, unsigned source, uint32_t driverBit)
    : scheduler_(scheduler), lines_(lines), source_(source), driverBit_(driverBit)
{
}

double RealTimeTimer::hz() const
{
    uint32_t prescaler = mr_ & rtt::MR_RTPRES_MASK;
    return kSlowClockHz / (prescaler == 0 ? 65536.0 : static_cast<double>(prescaler));
}

uint64_t RealTimeTimer::increments() const { return ticksIn(scheduler_.now() - start_, hz()); }

void RealTimeTimer::sync()
{
    uint64_t now = increments();
    if (now <= checked_)
        return;
    sr_ |= rtt::SR_RTTINC;
    uint64_t alarmAt = static_cast<uint64_t>(ar_) + 1; // counter value, from 0 at start
    if (alarmAt > checked_ && alarmAt <= now)
        sr_ |= rtt::SR_ALMS;
    checked_ = now;
}

uint32_t RealTimeTimer::read(uint32_t offset)
{
    sync();
    switch (offset) {
    case rtt::RTT_MR: return mr_;
    case rtt::RTT_AR: return ar_;
    case rtt::RTT_VR: return static_cast<uint32_t>(increments());
    case rtt::RTT_SR: {
        uint32_t sr = sr_;
        sr_ = 0;
        updateInterrupt();
        return sr;
    }
    default: return 0;
    }
}

void RealTimeTimer::write(uint32_t offset, uint32_t value)
{
    sync();
    if (offset == rtt::RTT_MR) {
        mr_ = value & (rtt::MR_RTPRES_MASK | rtt::MR_ALMIEN | rtt::MR_RTTINCIEN);
        if (value & rtt::MR_RTTRST) {
            start_ = scheduler_.now();
            checked_ = 0;
        }
    } else if (offset == rtt::RTT_AR) {
        ar_ = value;
    }
    updateInterrupt();
    schedule();
}

void RealTimeTimer::schedule()
{
    ++generation_;
    uint64_t next = 0;
    if (mr_ & rtt::MR_RTTINCIEN)
        next = checked_ + 1;
    else if ((mr_ & rtt::MR_ALMIEN) && static_cast<uint64_t>(ar_) + 1 > checked_)
        next = static_cast<uint64_t>(ar_) + 1;
    if (next != 0)
        scheduler_.at(start_ + timeOfTicks(next, hz()), this, 0, generation_); // the slow clock never stops
}

void RealTimeTimer::updateInterrupt()
{
    bool level = ((sr_ & rtt::SR_ALMS) && (mr_ & rtt::MR_ALMIEN)) ||
                 ((sr_ & rtt::SR_RTTINC) && (mr_ & rtt::MR_RTTINCIEN));
    lines_.set(source_, level, driverBit_);
}

void RealTimeTimer::onEvent(uint32_t, uint64_t arg)
{
    if (arg != generation_)
        return;
    sync();
    updateInterrupt();
    schedule();
}

} // namespace sim
