// The forced-interrupt walk on a small task-level call that shares a count
// with a receive handler: without a mask around its read-and-clear the walk
// finds the accesses at which a character's count is lost; with the mask it
// finds none. The walk itself: one run per access plus the one that does
// not reach k, and the event forced exactly once per run.
#include "harness/forced_interrupts.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pmc.h"
#include "chip/usart.h"
#include "platform/integrity.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr uint32_t kUsart = at91::kUsart1Base;
constexpr Value kVector = at91::vectorOfPeripheral(at91::pid::kUs1);

// The state a handler shares with the task, as a driver's record holds it.
volatile uint32_t g_received = 0;

Value receiveHandler(void*, void*)
{
    mmio::read32(kUsart + usart::US_RHR);
    g_received = g_received + 1;
    return 0;
}

// A USART1 that counts received characters in its handler; two have come.
void prepare(harness::SimulatedBoard& board)
{
    g_received = 0;
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kUs1);
    mmio::write32(kUsart + usart::US_BRGR, 25);
    mmio::write32(kUsart + usart::US_MR, 0x28C1);
    mmio::write32(kUsart + usart::US_CR, usart::RXEN);
    mmio::write32(kUsart + usart::US_IER, usart::RXRDY);
    SetExceptionHandler(kVector, receiveHandler, nullptr, "count");
    EnableVector(kVector);
    sim::DmxController& line = *board.board().serialPort(1).controller;
    line.driverEnable(true);
    line.mark(20 * sim::kUs);
    line.character(0x10);
    line.character(0x11);
    board.runFor(200 * sim::kUs);
}

// The task's read-and-clear of the count, with the status reads a driver
// makes between them; `masked` keeps the handler out of it.
uint32_t takeCount(bool masked)
{
    if (masked)
        DisableVector(kVector);
    uint32_t seen = g_received;
    mmio::read32(kUsart + usart::US_CSR);
    mmio::read32(kUsart + usart::US_IMR);
    g_received = 0;
    if (masked)
        EnableVector(kVector);
    mmio::write32(kUsart + usart::US_IER, usart::RXRDY);
    return seen;
}

// Walks takeCount with a character forced at each access; answers the
// accesses at which a count was lost.
std::set<unsigned> lostAt(bool masked, harness::WalkResult& result,
                          harness::BoardSettings settings = harness::BoardSettings::fromEnvironment())
{
    std::set<unsigned> lost;
    harness::ForcedInterruptWalk walk(harness::ForcedEvent::receivedCharacter(1, 0x55), settings);
    result = walk.walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
        prepare(board);
        forcing.arm();
        uint32_t seen = takeCount(masked);
        forcing.disarm();
        board.runFor(100 * sim::kUs);
        uint32_t delivered = 2 + (forcing.fired() ? 1u : 0u);
        if (seen + g_received != delivered)
            lost.insert(forcing.k());
        EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
    });
    return lost;
}

TEST(ForcedInterrupts, AnUnmaskedReadAndClearLosesTheCountsOfTheWindow)
{
    harness::WalkResult result;
    std::set<unsigned> lost = lostAt(false, result);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.accesses, 3u) << "two status reads and the interrupt enable";
    EXPECT_EQ(result.runs, 4u);
    // Between reading the count and clearing it: the first two accesses.
    EXPECT_EQ(lost, (std::set<unsigned>{1, 2}));
}

TEST(ForcedInterrupts, TheMaskedReadAndClearLosesNothing)
{
    harness::WalkResult result;
    EXPECT_TRUE(lostAt(true, result).empty());
    EXPECT_TRUE(result.complete);
    // DisableVector and EnableVector each rewrite the AIC's mask (AIC_IDCR,
    // AIC_IECR): forcing at those accesses is walked too.
    EXPECT_EQ(result.accesses, 7u);
}

TEST(ForcedInterrupts, TheLimitEndsAWalkOfACallThatPollsForEver)
{
    harness::ForcedInterruptWalk walk(harness::ForcedEvent::dmxBreak(1));
    walk.limit(5);
    harness::WalkResult result = walk.walk([](harness::SimulatedBoard&, harness::ForcedInterrupt& forcing) {
        forcing.arm();
        for (int i = 0; i < 50; ++i)
            mmio::read32(kUsart + usart::US_CSR);
    });
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.runs, 6u);
}

// The same walks under each processor timing: the window does not depend on
// how long the code takes. (Labelled exhaustive as an example of the label;
// the walks of the drivers' calls are the long ones.)
class ForcedInterruptsExhaustive : public ::testing::TestWithParam<harness::CpuTiming> {};

TEST_P(ForcedInterruptsExhaustive, TheWindowIsTheSameUnderEachTiming)
{
    harness::BoardSettings settings;
    settings.timing = GetParam();
    harness::WalkResult result;
    EXPECT_EQ(lostAt(false, result, settings), (std::set<unsigned>{1, 2}));
    EXPECT_TRUE(lostAt(true, result, settings).empty());
}

INSTANTIATE_TEST_SUITE_P(Timings, ForcedInterruptsExhaustive,
                         ::testing::Values(harness::CpuTiming::zero(), harness::CpuTiming::realistic(),
                                           harness::CpuTiming::pessimistic()),
                         [](const ::testing::TestParamInfo<harness::CpuTiming>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
