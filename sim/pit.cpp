#include "sim/pit.h"

#include "chip/system_timers.h"
#include "sim/clock_ticks.h"

namespace sim {

namespace {
double pitHz(const Pmc& pmc) { return pmc.masterClockHz() / pit::kClockDivider; }
} // namespace

Pit::Pit(Scheduler& scheduler, Pmc& pmc, InterruptLines& lines, unsigned source, uint32_t driverBit)
    : scheduler_(scheduler), pmc_(pmc), lines_(lines), source_(source), driverBit_(driverBit)
{
}

Pit::State Pit::now() const
{
    uint64_t elapsed = running_ ? ticksIn(scheduler_.now() - base_, pitHz(pmc_)) : 0;
    uint64_t count = baseCount_ + elapsed;
    return State{count % period(), basePeriods_ + count / period()};
}

uint64_t Pit::totalCounts() const
{
    return totalBase_ + (running_ ? ticksIn(scheduler_.now() - base_, pitHz(pmc_)) : 0);
}

void Pit::rebase()
{
    // Keeps the phase of the counter: the re-base happens at the last edge.
    State s = now();
    uint64_t elapsed = running_ ? ticksIn(scheduler_.now() - base_, pitHz(pmc_)) : 0;
    if (running_ && elapsed > 0)
        base_ += timeOfTicks(elapsed, pitHz(pmc_));
    else if (!running_)
        base_ = scheduler_.now();
    totalBase_ += elapsed;
    baseCount_ = s.count;
    basePeriods_ = s.periods;
}

uint32_t Pit::read(uint32_t offset)
{
    State s = now();
    uint32_t picnt = static_cast<uint32_t>((s.periods - periodsRead_) & 0xFFFu);
    uint32_t image = (picnt << pit::PICNT_SHIFT) | static_cast<uint32_t>(s.count);
    switch (offset) {
    case pit::PIT_MR: return mr_;
    case pit::PIT_SR: return s.periods != periodsRead_ ? pit::SR_PITS : 0u;
    case pit::PIT_PIVR:
        periodsRead_ = s.periods;
        updateInterrupt();
        schedule();
        return image;
    case pit::PIT_PIIR: return image;
    default: return 0;
    }
}

void Pit::write(uint32_t offset, uint32_t value)
{
    if (offset != pit::PIT_MR)
        return;
    rebase();
    mr_ = value & (pit::MR_PIV_MASK | pit::MR_PITEN | pit::MR_PITIEN);
    bool enable = (mr_ & pit::MR_PITEN) != 0;
    if (enable != running_) {
        running_ = enable;
        base_ = scheduler_.now();
    }
    // A shorter interval than the current count ends the period at the
    // counter's next wrap of its 20 bits; the model ends it at once.
    if (baseCount_ >= period()) {
        baseCount_ = 0;
        ++basePeriods_;
    }
    updateInterrupt();
    schedule();
}

void Pit::schedule()
{
    ++generation_;
    if (!running_ || (mr_ & pit::MR_PITIEN) == 0)
        return;
    // The end of the current period.
    uint64_t elapsed = ticksIn(scheduler_.now() - base_, pitHz(pmc_));
    uint64_t count = baseCount_ + elapsed;
    uint64_t toEnd = period() - count % period();
    Time at = timeOfTicks(elapsed + toEnd, pitHz(pmc_));
    if (at != kNever)
        scheduler_.at(base_ + at, this, 0, generation_);
}

void Pit::updateInterrupt()
{
    bool pending = now().periods != periodsRead_;
    lines_.set(source_, pending && (mr_ & pit::MR_PITIEN) != 0, driverBit_);
}

void Pit::onEvent(uint32_t, uint64_t arg)
{
    if (arg != generation_)
        return;
    updateInterrupt();
    schedule();
}

} // namespace sim
