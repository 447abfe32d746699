// The register trace on the simulated board's bus: each access with its
// time, register name, value and context; repeated identical reads folded;
// the ring keeps the last entries; the sink gets each entry once complete;
// off by default.
#include "harness/simulated_board.h"

#include "chip/at91sam9263.h"
#include "chip/can.h"
#include "chip/mmio.h"
#include "chip/pdc.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/usart.h"
#include "platform/integrity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kUsart = at91::kUsart1Base;
constexpr Value kVector = at91::vectorOfPeripheral(at91::pid::kUs1);

TEST(RegisterTrace, OffByDefault)
{
    harness::BoardSettings settings;
    harness::SimulatedBoard board(settings);
    mmio::read32(kUsart + usart::US_CSR);
    EXPECT_EQ(board.board().bus().trace(), nullptr);
    EXPECT_EQ(board.lastRegisterAccesses(10), "");
}

TEST(RegisterTrace, NamesValuesFoldingAndTheRing)
{
    harness::BoardSettings settings;
    harness::SimulatedBoard board(settings);
    std::vector<std::string> lines;
    sim::RegisterTrace& trace = board.traceRegisters(4, [&](const std::string& line) { lines.push_back(line); });
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kUs1);
    mmio::write32(kUsart + pdc::kBlockOffset + pdc::PERIPH_RCR, 16);
    for (int i = 0; i < 5; ++i)
        mmio::read32(kUsart + usart::US_CSR);
    mmio::read32(at91::kCanBase + can::mailbox(3, can::CAN_MSR));
    mmio::read32(at91::kPiodBase + pio::PIO_PDSR);

    auto entries = trace.last(10);
    ASSERT_EQ(entries.size(), 4u) << "the ring keeps the last four";
    EXPECT_EQ(trace.accessesRecorded(), 9u);
    EXPECT_TRUE(entries[0].write);
    EXPECT_FALSE(entries[1].write);
    EXPECT_EQ(entries[1].count, 5u) << "five identical reads folded";
    EXPECT_EQ(entries[1].context, -1);
    std::string text = board.lastRegisterAccesses(4);
    EXPECT_NE(text.find("USART1.RCR"), std::string::npos) << text;
    EXPECT_NE(text.find("USART1.CSR"), std::string::npos) << text;
    EXPECT_NE(text.find("x5 until"), std::string::npos) << text;
    EXPECT_NE(text.find("CAN.MB3.MSR"), std::string::npos) << text;
    EXPECT_NE(text.find("PIOD.PDSR"), std::string::npos) << text;
    EXPECT_NE(text.find("write 0x00000010"), std::string::npos) << text;

    // The sink has every entry but the open one, in order.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("PMC.PCER"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("write 0x00000100"), std::string::npos) << lines[0];
    trace.flush();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[4].find("PIOD.PDSR"), std::string::npos);
}

TEST(RegisterTrace, ContextIsTheVectorBeingServedAndReadsThatChangeAreNotFolded)
{
    harness::BoardSettings settings;
    harness::SimulatedBoard board(settings);
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kUs1);
    mmio::write32(kUsart + usart::US_BRGR, 25);
    mmio::write32(kUsart + usart::US_MR, 0x28C1);
    mmio::write32(kUsart + usart::US_CR, usart::RXEN);
    mmio::write32(kUsart + usart::US_IER, usart::RXRDY);
    SetExceptionHandler(
        kVector, [](void*, void*) -> Value { return mmio::read32(kUsart + usart::US_RHR) == 0x33 ? 0 : 1; },
        nullptr, "test");
    EnableVector(kVector);
    sim::RegisterTrace& trace = board.traceRegisters(64);
    sim::DmxController& line = *board.board().serialPort(1).controller;
    line.driverEnable(true);
    line.mark(10 * sim::kUs);
    line.character(0x33);
    // The task polls CSR until the character has come and gone.
    for (int i = 0; i < 2000 && platform::interruptStatistics(kVector).handled == 0; ++i) {
        mmio::read32(kUsart + usart::US_CSR);
        board.runFor(1 * sim::kUs);
    }
    ASSERT_EQ(platform::interruptStatistics(kVector).handled, 1u);
    auto entries = trace.last(64);
    // The handler's read of RHR, in the vector's context; the controller's
    // accesses around it are interrupt handling too; the task's polls of
    // CSR before it are one folded entry.
    size_t rhr = entries.size();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].address == kUsart + usart::US_RHR)
            rhr = i;
    ASSERT_LT(rhr, entries.size());
    const auto& read = entries[rhr];
    EXPECT_EQ(read.context, static_cast<int>(kVector));
    EXPECT_EQ(read.value, 0x33u);
    EXPECT_NE(sim::RegisterTrace::format(read).find("irq 13"), std::string::npos) << sim::RegisterTrace::format(read);
    size_t polls = rhr;
    while (polls > 0 && entries[polls - 1].context != sim::RegisterTrace::kTask)
        --polls;
    ASSERT_GT(polls, 0u);
    const auto& poll = entries[polls - 1];
    EXPECT_EQ(poll.address, kUsart + usart::US_CSR);
    EXPECT_GT(poll.count, 1u);
    EXPECT_LT(poll.time, poll.lastTime);
}

} // namespace
