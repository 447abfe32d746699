#include "sim/timer_counter.h"

#include "chip/tc.h"
#include "sim/clock_ticks.h"

namespace sim {

namespace {
constexpr uint64_t kWrap = 0x10000u;

// First k in (from, from + span] with k = target (mod 2^16), as an offset
// from `from`; 0 when there is none.
uint64_t firstMatch(uint64_t from, uint64_t span, uint32_t target)
{
    uint64_t offset = (static_cast<uint64_t>(target) - from - 1) % kWrap + 1;
    return offset <= span ? offset : 0;
}
} // namespace

TimerCounter::TimerCounter(Scheduler& scheduler, Pmc& pmc, InterruptLines& lines, unsigned peripheralId)
    : scheduler_(scheduler), pmc_(pmc), lines_(lines), source_(peripheralId)
{
}

double TimerCounter::clockHz(const Channel& c) const
{
    switch (c.cmr & tc::CMR_TCCLKS_MASK) {
    case 0: return pmc_.masterClockHz() / 2;
    case 1: return pmc_.masterClockHz() / 8;
    case 2: return pmc_.masterClockHz() / 32;
    case 3: return pmc_.masterClockHz() / 128;
    case 4: return kSlowClockHz;
    default: return 0.0; // external clocks: nothing attached
    }
}

uint64_t TimerCounter::ticks(const Channel& c) const
{
    return c.started ? ticksIn(scheduler_.now() - c.start, clockHz(c)) : c.checked;
}

uint32_t TimerCounter::counter(unsigned channel) const
{
    return static_cast<uint32_t>(ticks(channels_[channel]) % kWrap);
}

void TimerCounter::sync(Channel& c)
{
    uint64_t now = ticks(c);
    if (now <= c.checked)
        return;
    uint64_t span = now - c.checked;
    if (firstMatch(c.checked, span, c.rc) != 0)
        c.events |= tc::SR_CPCS;
    if (firstMatch(c.checked, span, 0) != 0)
        c.events |= tc::SR_COVFS;
    c.checked = now;
}

uint32_t TimerCounter::read(uint32_t offset)
{
    if (offset == tc::TC_BMR)
        return bmr_;
    unsigned index = offset / tc::kChannelStride;
    if (index >= 3)
        return 0;
    Channel& c = channels_[index];
    sync(c);
    switch (offset % tc::kChannelStride) {
    case tc::TC_CMR: return c.cmr;
    case tc::TC_CV: return counter(index);
    case tc::TC_RA: return c.ra;
    case tc::TC_RB: return c.rb;
    case tc::TC_RC: return c.rc;
    case tc::TC_SR: {
        uint32_t sr = c.events | (c.enabled ? tc::SR_CLKSTA : 0u);
        c.events = 0;
        updateInterrupt();
        return sr;
    }
    case tc::TC_IMR: return c.imr;
    default: return 0;
    }
}

void TimerCounter::write(uint32_t offset, uint32_t value)
{
    if (offset == tc::TC_BMR) {
        bmr_ = value;
        return;
    }
    if (offset == tc::TC_BCR)
        return;
    unsigned index = offset / tc::kChannelStride;
    if (index >= 3)
        return;
    Channel& c = channels_[index];
    sync(c);
    switch (offset % tc::kChannelStride) {
    case tc::TC_CCR:
        if (value & tc::CCR_CLKDIS) {
            c.enabled = false;
        } else if (value & tc::CCR_CLKEN) {
            c.enabled = true;
        }
        if (!c.enabled && c.started) {
            // The counter holds its value.
            c.checked = ticks(c);
            c.started = false;
        }
        if ((value & tc::CCR_SWTRG) && c.enabled) {
            c.started = true;
            c.start = scheduler_.now();
            c.checked = 0;
        }
        break;
    case tc::TC_CMR: c.cmr = value; break;
    case tc::TC_RA: c.ra = value & 0xFFFFu; break;
    case tc::TC_RB: c.rb = value & 0xFFFFu; break;
    case tc::TC_RC: c.rc = value & 0xFFFFu; break;
    case tc::TC_IER: c.imr |= value & tc::SR_EVENTS; break;
    case tc::TC_IDR: c.imr &= ~value; break;
    default: break;
    }
    updateInterrupt();
    schedule(index);
}

void TimerCounter::schedule(unsigned index)
{
    Channel& c = channels_[index];
    ++c.generation;
    if (!c.started || c.imr == 0)
        return;
    // The next RC compare or wrap, whichever comes first.
    uint64_t toRc = (static_cast<uint64_t>(c.rc) - c.checked - 1) % kWrap + 1;
    uint64_t toWrap = kWrap - c.checked % kWrap;
    uint64_t next = c.checked + (toRc < toWrap ? toRc : toWrap);
    Time at = timeOfTicks(next, clockHz(c));
    if (at != kNever) // a stopped clock never gets there
        scheduler_.at(c.start + at, this, index, c.generation);
}

void TimerCounter::updateInterrupt()
{
    bool level = false;
    for (const Channel& c : channels_)
        level = level || (c.events & c.imr) != 0;
    lines_.set(source_, level);
}

void TimerCounter::onEvent(uint32_t tag, uint64_t arg)
{
    Channel& c = channels_[tag];
    if (arg != c.generation)
        return;
    sync(c);
    updateInterrupt();
    schedule(tag);
}

} // namespace sim
