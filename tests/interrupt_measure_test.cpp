// Figures of the interrupt path: register accesses per DMX port interrupt
// (handler and dispatch) and per GPIO line interrupt through the AIC and
// the PIO line controller.
#include "chip/at91sam9263.h"
#include "support/dmx_port.h"
#include "support/register_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace testing_support;

namespace {

using InterruptMeasure = BootedBoard;

TEST_F(InterruptMeasure, RegisterAccessesPerDmxInterrupt)
{
    port1.configure(1, 512, 1);
    sendFrames(port1.controller(), dmxFrame(512), 50, 88 * sim::kUs, 8 * sim::kUs);
    closeLastFrame(port1.controller(), 88 * sim::kUs, 8 * sim::kUs);
    uint64_t before = board.board().bus().accesses();
    unsigned long long interrupts = port1.interruptsTaken();
    runUntilSent(board, port1.controller());
    interrupts = port1.interruptsTaken() - interrupts;
    ASSERT_GT(interrupts, 0u);
    double perInterrupt = static_cast<double>(board.board().bus().accesses() - before) / interrupts;
    std::printf("register accesses per DMX interrupt: %.2f\n", perInterrupt);
    RecordProperty("accesses_per_dmx_interrupt", std::to_string(perInterrupt));
    EXPECT_LT(perInterrupt, 40.0);
}

// Type 7 on PIOD line 4: one change per interrupt, each one event.
TEST_F(InterruptMeasure, RegisterAccessesPerGpioLineInterrupt)
{
    IODevice gpio = nullptr;
    ASSERT_EQ(RequestIODevice("GpioDev0", &gpio), Success);
    ASSERT_EQ(WriteIODeviceRegister(gpio, 1, 3u | (4u << 3) | (7u << 8)), 0u);
    sim::Pio& piod = board.board().pio('D');
    const unsigned changes = 100;
    for (unsigned i = 0; i < changes; ++i)
        piod.driveExternalAt(board.now() + (i + 1) * 100 * sim::kUs, 4, i % 2 != 0);
    unsigned long long handled = platform::interruptStatistics(105).handled;
    RegisterRecorder recorder(board.board().bus());
    board.runFor((changes + 1) * 100 * sim::kUs);
    handled = platform::interruptStatistics(105).handled - handled;
    ASSERT_EQ(handled, changes);
    double all = static_cast<double>(recorder.accesses().size()) / changes;
    double aic = static_cast<double>(recorder.within(at91::kAicBase, 0x200).size()) / changes;
    double pio = static_cast<double>(recorder.within(at91::kPiocBase, 0x600).size()) / changes;
    std::printf("register accesses per GPIO line interrupt: %.2f (AIC %.2f, PIOC-PIOE %.2f)\n", all, aic, pio);
    RecordProperty("accesses_per_gpio_interrupt", std::to_string(all));
    Value event = 0;
    unsigned events = 0;
    while (ReadIODeviceRegister(gpio, 2, &event) == 0)
        ++events;
    EXPECT_EQ(events, 31u) << "the FIFO's 31 oldest";
}

// The DMX port's interrupts through the AIC: the dispatch's own accesses.
TEST_F(InterruptMeasure, AicAccessesPerDmxInterrupt)
{
    port1.configure(1, 512, 1);
    sendFrames(port1.controller(), dmxFrame(512), 20, 88 * sim::kUs, 8 * sim::kUs);
    closeLastFrame(port1.controller(), 88 * sim::kUs, 8 * sim::kUs);
    unsigned long long interrupts = port1.interruptsTaken();
    RegisterRecorder recorder(board.board().bus());
    runUntilSent(board, port1.controller());
    interrupts = port1.interruptsTaken() - interrupts;
    double aic = static_cast<double>(recorder.within(at91::kAicBase, 0x200).size()) / interrupts;
    std::printf("AIC accesses per DMX interrupt: %.2f\n", aic);
    EXPECT_DOUBLE_EQ(aic, 7.0) << "IVR, the level raised and dropped (2 x 2), EOICR read and written";
}

} // namespace
