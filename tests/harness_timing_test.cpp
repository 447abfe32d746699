// The processor's time on the simulated board, watched through the register
// bus and an interrupt handler: every access costs its figure, spendCycles()
// lets processor cycles pass, a character that arrives in the middle of a
// task-level register sequence interrupts it at the next access after the
// handler-entry latency, and a masked vector waits for EnableVector.
#include "harness/simulated_board.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pmc.h"
#include "chip/usart.h"
#include "platform/host.h"
#include "platform/integrity.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using sim::kUs;
using sim::Time;

constexpr uint32_t kUsart = at91::kUsart1Base;
constexpr Value kVector = at91::vectorOfPeripheral(at91::pid::kUs1);

// Register accesses of the interrupt path before a handler runs: the AIC's
// IVR read and the level raised for the vector (AIC_IDCR, AIC_IECR); and of
// EnableVector, which rewrites the AIC's mask (AIC_IDCR, AIC_IECR).
constexpr unsigned kDispatchAccesses = 3;
constexpr unsigned kEnableAccesses = 2;

harness::BoardSettings withTiming(const harness::CpuTiming& timing)
{
    harness::BoardSettings settings;
    settings.timing = timing;
    return settings;
}

// A USART1 whose receive interrupt a small handler serves: it records when
// it ran and after how many bus accesses, and reads RHR.
class CpuTimeTest : public ::testing::TestWithParam<harness::CpuTiming> {
protected:
    CpuTimeTest() : board(withTiming(GetParam())) {}

    void SetUp() override
    {
        mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kUs1);
        mmio::write32(kUsart + usart::US_BRGR, 25); // 250000 bit/s
        mmio::write32(kUsart + usart::US_MR, 0x28C1);
        mmio::write32(kUsart + usart::US_CR, usart::RXEN);
        mmio::write32(kUsart + usart::US_IER, usart::RXRDY);
        ASSERT_EQ(SetExceptionHandler(kVector, &CpuTimeTest::handler, this, "test USART1"), Success);
        ASSERT_EQ(EnableVector(kVector), Success);
        controller().driverEnable(true);
        controller().mark(20 * kUs);
        board.runFor(30 * kUs);
    }
    void TearDown() override { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }

    static Value handler(void*, void* data)
    {
        auto* self = static_cast<CpuTimeTest*>(data);
        self->entered = self->board.now();
        self->accessesAtEntry = self->board.board().bus().accesses();
        self->received = mmio::read32(kUsart + usart::US_RHR);
        ++self->calls;
        return 0;
    }

    sim::DmxController& controller() { return *board.board().serialPort(1).controller; }
    double accessNs() { return board.board().bus().accessNs(); }
    // The time the USART samples the stop bit of a character queued now.
    Time characterAt() { return board.now() + static_cast<Time>(std::llround(board.board().usart(1).format().bitNs * 9.5)); }

    harness::SimulatedBoard board;
    Time entered = 0;
    uint64_t accessesAtEntry = 0;
    uint32_t received = 0;
    unsigned calls = 0;
};

TEST_P(CpuTimeTest, EveryAccessAndEveryCycleCostsItsFigure)
{
    const harness::CpuTiming timing = GetParam();
    double mckNs = 1e9 / board.board().pmc().masterClockHz();
    EXPECT_NEAR(accessNs(), timing.accessCycles * mckNs, 1e-9);
    EXPECT_NEAR(board.board().bus().cycleNs(), mckNs / 2, 1e-9) << "the processor runs at twice the master clock";

    Time start = board.now();
    for (int i = 0; i < 1000; ++i)
        mmio::read32(kUsart + usart::US_MR);
    EXPECT_NEAR(static_cast<double>(board.now() - start), 1000 * accessNs(), 1.0);

    start = board.now();
    mmio::spendCycles(20000);
    EXPECT_NEAR(static_cast<double>(board.now() - start), 20000 * mckNs / 2, 1.0);
}

// Code that takes time (code without time has no sequence to interrupt).
class CpuTimeTakenTest : public CpuTimeTest {};

TEST_P(CpuTimeTakenTest, ACharacterArrivingInsideATaskSequenceIsTakenAtTheNextAccessAfterTheLatency)
{
    const harness::CpuTiming timing = GetParam();
    Time due = characterAt();
    controller().character(0x5A);
    // The task polls a register until well after the character.
    uint64_t firstAccess = board.board().bus().accesses();
    std::vector<Time> accessTimes;
    while (board.now() < due + timing.interruptLatency + 20 * kUs) {
        mmio::read32(kUsart + usart::US_MR);
        accessTimes.push_back(board.now());
    }
    ASSERT_EQ(calls, 1u);
    EXPECT_EQ(received, 0x5Au);
    // The handler starts one latency after the character's stop bit (the
    // request rose inside an access's time, so at most one access later).
    EXPECT_GE(entered, due + timing.interruptLatency);
    EXPECT_LE(static_cast<double>(entered),
              static_cast<double>(due + timing.interruptLatency) + (1 + kDispatchAccesses) * accessNs() + 1);
    // The task's accesses before the one in flight were done before the
    // request; the one in flight completes after the handler.
    uint64_t started = accessesAtEntry - firstAccess - kDispatchAccesses;
    ASSERT_GE(started, 2u);
    ASSERT_LE(started, accessTimes.size());
    EXPECT_LE(accessTimes[started - 2], due);
    EXPECT_GE(accessTimes[started - 1], entered);
}

TEST_P(CpuTimeTest, AMaskedVectorWaitsAndIsTakenWhenEnabled)
{
    ASSERT_EQ(DisableVector(kVector), Success);
    Time due = characterAt();
    controller().character(0x21);
    board.runUntil(due + 100 * kUs);
    for (int i = 0; i < 100; ++i)
        mmio::read32(kUsart + usart::US_MR);
    EXPECT_EQ(calls, 0u) << "masked";
    Time enabled = board.now();
    ASSERT_EQ(EnableVector(kVector), Success);
    EXPECT_EQ(calls, 1u) << "taken as the vector is unmasked";
    EXPECT_EQ(entered, enabled + GetParam().interruptLatency +
                           static_cast<Time>(std::llround((kEnableAccesses + kDispatchAccesses) * accessNs())));
    EXPECT_EQ(received, 0x21u);
}

TEST_P(CpuTimeTest, EventsDuringTheLatencyRunAndTheHandlerRunsOnceForThem)
{
    // Two characters back to back: with a latency longer than a character
    // the second overruns the first before the handler reads RHR.
    const harness::CpuTiming timing = GetParam();
    controller().character(0x01);
    controller().character(0x02);
    board.runFor(200 * kUs);
    uint32_t csr = mmio::read32(kUsart + usart::US_CSR);
    bool overrun = (csr & usart::OVRE) != 0;
    EXPECT_EQ(overrun, timing.interruptLatency > 44 * kUs);
    EXPECT_EQ(calls, overrun ? 1u : 2u);
    EXPECT_EQ(received, 0x02u);
}

INSTANTIATE_TEST_SUITE_P(Timings, CpuTimeTest,
                         ::testing::Values(harness::CpuTiming::zero(), harness::CpuTiming::realistic(),
                                           harness::CpuTiming::pessimistic()),
                         [](const ::testing::TestParamInfo<harness::CpuTiming>& info) {
                             return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Timings, CpuTimeTakenTest, ::testing::ValuesIn(harness::CpuTiming::both()),
                         [](const ::testing::TestParamInfo<harness::CpuTiming>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
