// The task-level calls that share state with the alarm interrupt, walked
// with the TC0 alarm forced at every register access: the time-stamp read
// and the high-resolution timer's client call (which arms the alarm and
// writes the time stamp's slots).
#include "bsp/at91sam926x.h"
#include "harness/forced_interrupts.h"
#include "platform/host_board.h"

#include "chip/tc.h"

#include <gtest/gtest.h>

namespace {

constexpr Value kAlarmVector = 24;

// The alarm's compare comes one TC0 tick from now, whatever the alarm was
// set to: the event starts at the timer itself.
harness::ForcedEvent alarmCompare()
{
    return harness::ForcedEvent{"TC0 alarm",
                                [](harness::SimulatedBoard& board) {
                                    sim::TimerCounter& tc = board.board().system().tc0();
                                    tc.write(tc::TC_RC, (tc.counter(0) + 1) & 0xFFFF);
                                },
                                kAlarmVector, 5 * sim::kUs};
}

void startTimer(harness::SimulatedBoard& board)
{
    CalculatePLLSettings();
    ASSERT_EQ(AT91SAM926X_InitializeTimer(), 0u);
    platform::setInterruptsEnabled(true);
    board.runFor(3 * sim::kMs);
}

uint64_t stampNow()
{
    uint64_t s = 0;
    BSP_GetTimestamp(&s);
    return s;
}

TEST(TimerForced, TimeStampReadWithTheAlarmAtEveryAccess)
{
    bool ok = true;
    auto result = harness::ForcedInterruptWalk(alarmCompare())
                      .keepGoingWhile([&] { return ok; })
                      .walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forced) {
                          startTimer(board);
                          uint64_t before = stampNow();
                          forced.arm();
                          uint64_t got = stampNow();
                          forced.disarm();
                          uint64_t after = stampNow();
                          uint64_t truth = board.board().system().pit().totalCounts();
                          ok = before <= got && got <= after && after == truth;
                          EXPECT_TRUE(ok) << "k " << forced.k() << ": " << before << " " << got << " " << after;
                      });
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.accesses, 1u) << "one counter read";
}

TEST(TimerForced, ClientCallWithTheAlarmAtEveryAccess)
{
    struct Shot {
        int calls = 0;
        uint64_t at = 0;
    };
    bool ok = true;
    auto result =
        harness::ForcedInterruptWalk(alarmCompare())
            .keepGoingWhile([&] { return ok; })
            .walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forced) {
                startTimer(board);
                static Shot shot;
                shot = Shot{};
                uint64_t deadline = stampNow() + 5000;
                forced.arm();
                ASSERT_TRUE(platform::highResTimerSchedule(
                    deadline,
                    [](void*) {
                        ++shot.calls;
                        shot.at = stampNow();
                    },
                    nullptr));
                forced.disarm();
                board.runFor(3 * sim::kMs);
                // The stamp's counter read is a register access that takes
                // processor time: the counter may step once more before the
                // model is asked.
                uint64_t stamp = stampNow();
                uint64_t truth = board.board().system().pit().totalCounts();
                // Late by at most 64 counts (10 us) beyond the handler's
                // entry latency (a count is 16 master-clock cycles).
                double countNs = 16e9 / board.board().pmc().masterClockHz();
                uint64_t late = 64 + static_cast<uint64_t>(
                                         static_cast<double>(board.settings().timing.interruptLatency) / countNs);
                ok = shot.calls == 1 && shot.at >= deadline && shot.at < deadline + late && stamp <= truth &&
                     truth - stamp <= 1;
                EXPECT_TRUE(ok) << "k " << forced.k() << ": calls " << shot.calls << " at " << shot.at << " deadline "
                                << deadline;
                auto stats = platform::highResTimerStatistics();
                EXPECT_LE(stats.longestDelay, platform::kHighResLongestAlarm);
            });
    EXPECT_TRUE(result.complete);
    EXPECT_GE(result.accesses, 5u);
}

} // namespace
