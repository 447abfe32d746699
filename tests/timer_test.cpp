// The time stamp and the alarm behind the OS's high-resolution timer, on the
// simulated board: the PIT as the counter, TC0 channel 0 as the one-shot
// alarm on vector 24, and the OS's timer asking for alarms.
#include "bsp/at91sam926x.h"
#include "harness/simulated_board.h"
#include "platform/host_board.h"
#include "platform/timers.h"
#include "support/register_recorder.h"

#include "chip/at91sam9263.h"
#include "chip/pmc.h"
#include "chip/system_timers.h"
#include "chip/tc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

using namespace testing_support;

namespace {

constexpr uint32_t kPitMr = at91::kPitBase + pit::PIT_MR;
constexpr uint32_t kPitPiir = at91::kPitBase + pit::PIT_PIIR;
constexpr uint32_t kTc = at91::kTc0Base;
constexpr uint32_t kPcer = at91::kPmcBase + pmc::PMC_PCER;
constexpr Value kTimerVector = 24;

harness::BoardSettings timing(const harness::CpuTiming& t)
{
    harness::BoardSettings s;
    s.timing = t;
    return s;
}

uint64_t stampNow()
{
    uint64_t s = 0;
    BSP_GetTimestamp(&s);
    return s;
}

class TimerBoard : public ::testing::TestWithParam<harness::CpuTiming> {
protected:
    TimerBoard() : board(timing(GetParam())) {}
    void SetUp() override
    {
        CalculatePLLSettings();
        ASSERT_EQ(AT91SAM926X_InitializeTimer(), 0u);
        platform::setInterruptsEnabled(true);
    }
    void TearDown() override { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }

    double countNs() { return 16e9 / board.board().pmc().masterClockHz(); }
    sim::Pit& pit() { return board.board().system().pit(); }
    sim::TimerCounter& tc() { return board.board().system().tc0(); }

    harness::SimulatedBoard board;
};

INSTANTIATE_TEST_SUITE_P(Timings, TimerBoard, ::testing::ValuesIn(harness::CpuTiming::both()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimerSetUp, RegisterOrderAndDriverRecord)
{
    harness::SimulatedBoard board;
    CalculatePLLSettings();
    RegisterRecorder rec(board.board().bus());
    ASSERT_EQ(AT91SAM926X_InitializeTimer(), 0u);
    std::vector<RegisterAccess> want = {
        R(kPitMr), W(kPitMr, 0x010FFFFF), R(kPitMr), W(kPitMr, 0x010FFFFF), // PITEN, then PIV at its maximum
        W(kPcer, 1u << 19), W(kPcer, 1u << 19), W(kTc + tc::TC_CCR, 2), W(kTc + tc::TC_IDR, 0xFF),
        R(kTc + tc::TC_SR), W(kTc + tc::TC_CMR, 2),
        // The high-resolution timer's first alarm, the longest it asks for.
        R(kPitPiir), W(kTc + tc::TC_RC, 0xFFFF), W(kTc + tc::TC_CCR, 1), W(kTc + tc::TC_IER, 0x10),
        W(kTc + tc::TC_CCR, 4),
    };
    // The interrupt controller's own register work (the vector opened for
    // TC0) is the interrupt unit's, checked with it; left out here.
    std::vector<RegisterAccess> timerAccesses;
    for (const RegisterAccess& access : rec.accesses())
        if (access.address - at91::kAicBase >= 0x200)
            timerAccesses.push_back(access);
    EXPECT_TRUE(RegisterRecorder::sameOrder(timerAccesses, want)) << describe(rec.accesses());
    EXPECT_EQ(TheHighResTimerDriver.GetTimestamp, &BSP_GetTimestamp);
    EXPECT_EQ(TheHighResTimerDriver.SetAlarm, &timer0SetAlarm);
    EXPECT_EQ(TheHighResTimerDriver.reserved0, 0u);
    EXPECT_EQ(TheHighResTimerDriver.tickNumerator, 0x4000000u);
    EXPECT_EQ(TheHighResTimerDriver.reserved1, 0u);
    EXPECT_EQ(TheHighResTimerDriver.tickDenominator, GetMasterClock() >> 10);
    EXPECT_EQ(TheHighResTimerDriver.reserved2, 0u);
    // The pair gives the time stamp's rate: master clock / 16.
    double countS = double(TheHighResTimerDriver.tickNumerator) / TheHighResTimerDriver.tickDenominator / 4294967296.0;
    EXPECT_NEAR(countS, 16.0 / GetMasterClock(), 1e-3 * 16.0 / GetMasterClock());
}

TEST(TimerSetUp, PitInterruptEnableIsKeptAndPivSetToItsMaximum)
{
    harness::SimulatedBoard board;
    mmio::write32(kPitMr, pit::MR_PITIEN | 0x1234);
    ASSERT_EQ(InitializePIT(), 0u);
    EXPECT_EQ(mmio::read32(kPitMr), pit::MR_PITEN | pit::MR_PITIEN | 0xFFFFF);
}

TEST(TimerSetUp, HandlerThatCannotBeInstalledFailsTheSetUp)
{
    harness::SimulatedBoard board;
    CalculatePLLSettings();
    ASSERT_EQ(InitializeTimer0(), 0u);
    // The record is installed already: the framework refuses it again.
    EXPECT_EQ(InitializeTimer0(), 1u);
    EXPECT_EQ(AT91SAM926X_InitializeTimer(), 1u);
}

TEST(TimerAlarm, RcHoldsHalfTheDelay)
{
    harness::SimulatedBoard board;
    CalculatePLLSettings();
    struct Case {
        Value delay, rc;
    } cases[] = {{2, 1}, {3, 1}, {4, 2}, {0x1FFFE, 0xFFFF}, {0x1FFFF, 0xFFFF}, {0x20000, 0}, {0, 0}};
    for (const Case& c : cases) {
        RegisterRecorder rec(board.board().bus());
        timer0SetAlarm(c.delay);
        std::vector<RegisterAccess> want = {R(kPitPiir), W(kTc + tc::TC_RC, c.rc), W(kTc + tc::TC_CCR, 1),
                                            W(kTc + tc::TC_IER, 0x10), W(kTc + tc::TC_CCR, 4)};
        EXPECT_TRUE(RegisterRecorder::sameOrder(rec.accesses(), want)) << c.delay << "\n" << describe(rec.accesses());
    }
}

TEST_P(TimerBoard, InterruptWithoutRcCompareIsPassedOn)
{
    ASSERT_TRUE(tc().counting(0));
    EXPECT_EQ(timer0Interrupt(nullptr), 1u);
    EXPECT_TRUE(tc().counting(0)) << "the timer keeps running";
    EXPECT_EQ(mmio::read32(kTc + tc::TC_IMR), tc::SR_CPCS);
}

TEST_P(TimerBoard, AlarmInterruptStopsTheClockAndRearms)
{
    auto before = platform::highResTimerStatistics();
    // The longest alarm: 0xFFFF TC0 counts at master clock / 32.
    board.runFor(static_cast<sim::Time>(0x1FFFE * countNs()) + 50 * sim::kUs);
    auto after = platform::highResTimerStatistics();
    EXPECT_EQ(after.interrupts, before.interrupts + 1);
    EXPECT_EQ(after.alarmsSet, before.alarmsSet + 1) << "the timer always keeps an alarm";
    EXPECT_EQ(platform::interruptStatistics(kTimerVector).handled, 1u);
    EXPECT_EQ(platform::interruptStatistics(kTimerVector).defaulted, 0u);
}

TEST_P(TimerBoard, TimeStampCountsMasterClockBy16)
{
    uint64_t t0 = stampNow();
    board.runFor(sim::kS);
    uint64_t t1 = stampNow();
    double expected = board.board().pmc().masterClockHz() / 16;
    EXPECT_NEAR(double(t1 - t0), expected, 2.0 + expected * 1e-6);
    EXPECT_EQ(t1 % (1ull << 32), pit().totalCounts() % (1ull << 32));
}

// Alarm error: the time stamp when the client runs against the deadline it
// asked for, from 2 counts to the longest alarm and beyond it.
TEST_P(TimerBoard, AlarmErrorFromTwoCountsToTheLongest)
{
    struct Shot {
        uint64_t deadline = 0, fired = 0;
        sim::Time firedAt = 0;
        harness::SimulatedBoard* board = nullptr;
    } shot;
    shot.board = &board;
    auto callback = [](void* data) {
        auto* s = static_cast<Shot*>(data);
        s->fired = stampNow();
        s->firedAt = s->board->now();
    };
    double worstLateNs = 0;
    std::string table;
    for (uint64_t delay : {2ull, 3ull, 5ull, 16ull, 100ull, 1000ull, 0x1000ull, 0x10000ull, 0x1FFFEull, 0x1FFFFull,
                           0x20000ull, 0x50000ull}) {
        board.runFor(10 * sim::kUs);
        shot.fired = 0;
        shot.deadline = stampNow() + delay;
        ASSERT_TRUE(platform::highResTimerSchedule(shot.deadline, callback, &shot));
        board.runFor(static_cast<sim::Time>((delay + 64) * countNs()) + 200 * sim::kUs);
        ASSERT_NE(shot.fired, 0u) << delay;
        EXPECT_GE(shot.fired, shot.deadline) << "never early, delay " << delay;
        double lateNs = double(shot.fired - shot.deadline) * countNs();
        worstLateNs = std::max(worstLateNs, lateNs);
        table += " " + std::to_string(delay) + ":" + std::to_string(shot.fired - shot.deadline) + "c/" +
                 std::to_string(static_cast<long>(lateNs)) + "ns";
        // Two counts of alarm resolution (an odd delay, the rearm of a
        // remainder) plus the handler's latency and accesses.
        EXPECT_LT(lateNs, 4 * countNs() + double(GetParam().interruptLatency) + 5000.0) << delay;
        auto stats = platform::highResTimerStatistics();
        EXPECT_GE(stats.shortestDelay, platform::kHighResShortestAlarm);
        EXPECT_LE(stats.longestDelay, platform::kHighResLongestAlarm);
    }
    std::printf("alarm lateness (%s), delay:counts/ns:%s\n", GetParam().name, table.c_str());
    RecordProperty("worst_alarm_late_ns", std::to_string(worstLateNs));
}

TEST_P(TimerBoard, TimeStampRisesAcrossCounterWraps)
{
    // Three 2^32 wraps of PIT_PIIR (about 11 minutes each at 100 MHz), with
    // only the timer's own housekeeping alarms keeping the stamp up to date.
    uint64_t last = stampNow();
    const sim::Time step = 7 * sim::kS;
    const double wrapNs = 4294967296.0 * countNs();
    const unsigned steps = static_cast<unsigned>(3.2 * wrapNs / double(step));
    for (unsigned i = 0; i < steps; ++i) {
        board.runFor(step);
        uint64_t now = stampNow();
        ASSERT_GT(now, last);
        ASSERT_LT(now - last, (1ull << 32) / 2) << "no jump by 2^32";
        ASSERT_EQ(now, pit().totalCounts()) << "at step " << i;
        last = now;
    }
    EXPECT_GE(last >> 32, 3u);
}

TEST_P(TimerBoard, InterruptBeforeTheCounterReadAtEveryWrapPosition)
{
    // Bring PIT_PIIR just below its wrap, then read with the alarm interrupt
    // taken right before the reader's register access while the counter
    // crosses 2^32.
    const double wrapNs = 4294967296.0 * countNs();
    board.runUntil(static_cast<sim::Time>(wrapNs) - 2 * sim::kMs);
    for (int shift = -40; shift <= 40; ++shift) {
        uint64_t before = stampNow();
        platform::highResTimerSchedule(before + 2, [](void*) {}, nullptr);
        bool first = true;
        board.board().bus().setBeforeAccess([&] {
            if (first) {
                first = false;
                board.runFor(static_cast<sim::Time>(std::abs(shift) * 50 * countNs()));
            }
        });
        uint64_t got = stampNow();
        board.board().bus().setBeforeAccess(nullptr);
        uint64_t truth = pit().totalCounts();
        ASSERT_GE(got, before);
        ASSERT_LE(got, truth);
        ASSERT_LT(truth - got, 64u) << shift;
        board.runFor(static_cast<sim::Time>(20 * countNs()));
    }
}

} // namespace
