// The OS's high-resolution timer on the board's time stamp and alarm. It
// keeps one alarm armed at all times: for its client's deadline when there
// is one, else the longest the board's alarm holds, so the time stamp is
// brought up to date on every alarm (far more often than the once per 2^32
// counts it needs). It never asks for less than 2 counts (half a count is
// below the alarm's resolution and 0 would arm a full counter wrap) nor for
// more than the 16-bit TC0 counter holds at two counts per tick.
//
// The OS calls the board's alarm setter with interrupts disabled. The
// stand-in masks the alarm's vector (24, timer counter block 0) around a
// client's call: that interrupt is the one that shares the timer's state
// and the time stamp's writer side.
#include "platform/host.h"
#include "platform/host_board.h"
#include "platform/kernel_state.h"
#include "platform/timers.h"

namespace {

constexpr Value kAlarmVector = 24;

class AlarmMasked {
public:
    AlarmMasked() : masked_(!platform::inInterrupt())
    {
        if (masked_)
            DisableVector(kAlarmVector);
    }
    ~AlarmMasked()
    {
        if (masked_)
            EnableVector(kAlarmVector);
    }
    AlarmMasked(const AlarmMasked&) = delete;
    AlarmMasked& operator=(const AlarmMasked&) = delete;

private:
    bool masked_;
};

struct TimerState {
    Value started;
    Value armed;
    uint64_t deadline;
    platform::HighResCallback callback;
    void* data;
    platform::HighResTimerStatistics statistics;
};

KERNEL_STATE TimerState timer;
KERNEL_STATE Boolean interruptsEnabled;

uint64_t now()
{
    uint64_t stamp = 0;
    TheHighResTimerDriver.GetTimestamp(&stamp);
    return stamp;
}

void setAlarm(uint64_t delay)
{
    if (delay < platform::kHighResShortestAlarm)
        delay = platform::kHighResShortestAlarm;
    if (delay > platform::kHighResLongestAlarm)
        delay = platform::kHighResLongestAlarm;
    auto d = static_cast<uint32_t>(delay);
    auto& s = timer.statistics;
    if (s.alarmsSet == 0 || d < s.shortestDelay)
        s.shortestDelay = d;
    if (d > s.longestDelay)
        s.longestDelay = d;
    ++s.alarmsSet;
    TheHighResTimerDriver.SetAlarm(d);
}

void rearm()
{
    if (timer.callback == nullptr) {
        setAlarm(platform::kHighResLongestAlarm);
        return;
    }
    uint64_t t = now();
    setAlarm(timer.deadline > t ? timer.deadline - t : 0);
}

// Runs the client whose deadline has come; answers true when one ran.
bool runDue()
{
    if (timer.callback == nullptr || now() < timer.deadline)
        return false;
    platform::HighResCallback callback = timer.callback;
    timer.callback = nullptr;
    callback(timer.data);
    return true;
}

} // namespace

HighResTimerDriverRecord TheHighResTimerDriver;

Value HighResTimerInitialize(void)
{
    if (TheHighResTimerDriver.GetTimestamp == nullptr || TheHighResTimerDriver.SetAlarm == nullptr)
        return 1;
    timer.started = 1;
    rearm();
    return 0;
}

void INTERRUPT_HighResTimerInterrupt(void)
{
    ++timer.statistics.interrupts;
    while (runDue()) {
    }
    rearm();
}

Boolean ASP_InterruptsEnabled(void) { return interruptsEnabled; }

namespace platform {

void setInterruptsEnabled(bool enabled) { interruptsEnabled = enabled ? 1 : 0; }

bool highResTimerSchedule(uint64_t stamp, HighResCallback callback, void* data)
{
    if (timer.started == 0)
        return false;
    AlarmMasked masked;
    timer.deadline = stamp;
    timer.callback = callback;
    timer.data = data;
    rearm();
    return true;
}

HighResTimerStatistics highResTimerStatistics() { return timer.statistics; }

} // namespace platform
