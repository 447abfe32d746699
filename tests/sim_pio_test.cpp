// A PIO controller through its registers: who drives each line, the level
// PDSR shows, input change detection in ISR and the controller's interrupt.
#include "sim/pio.h"

#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "sim/bus.h"
#include "sim/faults.h"
#include "sim/interrupt_lines.h"
#include "sim/scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives simulated PIO controllers by register writes and by wire-side calls such as driveExternal
// and setPeripheralOutput, then compares PDSR, ISR and the interrupt level with what the line
// should show. The fixture gives its tests a fresh controller wired to its own InterruptLines, and
// the steps inside a test build on the latch, mask and driver state left by the steps before. ISR
// collects changes until it is read, so where a test reads it decides what the next check sees.
// Two further tests build their own set-up: three controllers on one interrupt source, and two
// controllers behind a bus.
constexpr unsigned kSource = at91::pid::kPioa;
constexpr unsigned kLine = 5;
constexpr uint32_t kBit = 1u << kLine;

class SimPio : public ::testing::Test {
protected:
    bool pin() { return (pio.read(pio::PIO_PDSR) & kBit) != 0; }
    bool irq() const { return lines.level(kSource); }

    sim::Scheduler scheduler;
    sim::InterruptLines lines;
    sim::Pio pio{scheduler, lines, kSource, 1u, "PIOA"};
};

TEST_F(SimPio, AfterResetEveryLineIsAPioInputHeldHighByItsPullUp)
{
    EXPECT_EQ(pio.read(pio::PIO_PSR), 0xFFFFFFFFu);
    EXPECT_EQ(pio.read(pio::PIO_OSR), 0u);
    EXPECT_EQ(pio.read(pio::PIO_PUSR), 0u) << "0 = pull-up enabled";
    EXPECT_EQ(pio.read(pio::PIO_PDSR), 0xFFFFFFFFu);
    EXPECT_EQ(pio.read(pio::PIO_ABSR), 0u);
    EXPECT_EQ(pio.read(pio::PIO_ISR), 0u) << "the levels at reset are no changes";
    EXPECT_FALSE(irq());
}

TEST_F(SimPio, PdscShowsTheLevelOfWhoeverDrivesTheLine)
{
    struct Step {
        const char* what;
        std::function<void()> action;
        bool level;
    };
    // The steps run in order on one controller, so moving or inserting one changes what later ones
    // expect. For example, the PIO takes the line back at high only because SODR in the second
    // step set the latch and no step in between clears it.
    const Step steps[] = {
        {"PIO output low", [&] { pio.write(pio::PIO_OER, kBit); pio.write(pio::PIO_CODR, kBit); }, false},
        {"PIO output high", [&] { pio.write(pio::PIO_SODR, kBit); }, true},
        {"peripheral A owns the line, not driving: pull-up",
         [&] { pio.write(pio::PIO_PDR, kBit); pio.write(pio::PIO_ASR, kBit); }, true},
        {"peripheral A drives low", [&] { pio.setPeripheralOutput(kLine, sim::Pio::PeripheralA, true, false); }, false},
        {"peripheral B's output does not reach a line given to A",
         [&] { pio.setPeripheralOutput(kLine, sim::Pio::PeripheralB, true, true); }, false},
        {"line given to B: B's high", [&] { pio.write(pio::PIO_BSR, kBit); }, true},
        {"back to A", [&] { pio.write(pio::PIO_ASR, kBit); }, false},
        {"PIO takes the line back, its output latch is high", [&] { pio.write(pio::PIO_PER, kBit); }, true},
        {"output disabled, an external driver pulls low",
         [&] { pio.write(pio::PIO_ODR, kBit); pio.driveExternal(kLine, false); }, false},
        {"external driver released: pull-up", [&] { pio.releaseExternal(kLine); }, true},
        {"pull-up disabled: the line floats (read as low)", [&] { pio.write(pio::PIO_PUDR, kBit); }, false},
        {"a board resistor to high holds the undriven line", [&] { pio.setBoardPull(kLine, true); }, true},
        {"external low beats the board resistor", [&] { pio.driveExternal(kLine, false); }, false},
        {"external high", [&] { pio.driveExternal(kLine, true); }, true},
        {"PIO output low against external high: low wins", [&] {
             // The latch is cleared before the output is enabled again, so the PIO never drives
             // its old high. OER is needed because an earlier step wrote ODR, and the external
             // high from the previous step is still applied.
             pio.write(pio::PIO_CODR, kBit);
             pio.write(pio::PIO_OER, kBit);
         }, false},
    };
    for (const Step& s : steps) {
        s.action();
        EXPECT_EQ(pin(), s.level) << s.what;
        // The direct query must agree with the PDSR bit that pin() reads.
        EXPECT_EQ(pio.level(kLine), s.level) << s.what;
    }
}

TEST_F(SimPio, MultiDriveLineOnlyPullsLow)
{
    pio.write(pio::PIO_OER, kBit);
    pio.write(pio::PIO_MDER, kBit);
    EXPECT_EQ(pio.read(pio::PIO_MDSR) & kBit, kBit);
    // Gives the released line a defined high level, so that a latch of 1 can be read back although
    // the output does not drive it.
    pio.setBoardPull(kLine, true);

    pio.write(pio::PIO_SODR, kBit);
    EXPECT_TRUE(pin());
    // The line reads high in both drive modes, so only pioDrives() tells a released line from a
    // driven one.
    EXPECT_FALSE(pio.pioDrives(kLine)) << "an open-drain output at 1 releases the line";
    pio.driveExternal(kLine, false); // another device on the wire pulls low
    EXPECT_FALSE(pin());
    pio.releaseExternal(kLine);
    EXPECT_TRUE(pin());
    pio.write(pio::PIO_CODR, kBit);
    EXPECT_FALSE(pin());
    EXPECT_TRUE(pio.pioDrives(kLine));
    // Multi-drive off: a push-pull high again.
    pio.write(pio::PIO_MDDR, kBit);
    // The latch still holds 0 from the CODR write above, so it has to be set again to get a high.
    pio.write(pio::PIO_SODR, kBit);
    // The board resistor now pulls to low, so it cannot be what makes the line read high in the
    // next check.
    pio.setBoardPull(kLine, false);
    EXPECT_TRUE(pin());
    EXPECT_TRUE(pio.pioDrives(kLine));
}

TEST_F(SimPio, OdsrIsWrittenDirectlyOnlyWhereOwsrAllows)
{
    // The four lines must be outputs for the PDSR check: as inputs their pull-ups would read 0xF
    // whatever the latch holds.
    pio.write(pio::PIO_OER, 0xFu);
    pio.write(pio::PIO_CODR, 0xFu);
    pio.write(pio::PIO_OWER, 0x3u);
    // Starting from latch 0 with OWSR at 0x3, writing 0xF sets bits 0 and 1 only. Bits 2 and 3
    // keep the 0 that CODR gave them, so the result is 0x3.
    pio.write(pio::PIO_ODSR, 0xFu);
    EXPECT_EQ(pio.read(pio::PIO_ODSR) & 0xFu, 0x3u);
    EXPECT_EQ(pio.read(pio::PIO_PDSR) & 0xFu, 0x3u);
    EXPECT_EQ(pio.read(pio::PIO_OWSR), 0x3u);
}

TEST_F(SimPio, EveryLevelChangeSetsIsrWhateverImrHoldsAndReadingIsrClearsIt)
{
    // Empties ISR so that the checks below count only the changes made in this test.
    pio.read(pio::PIO_ISR);
    EXPECT_EQ(pio.read(pio::PIO_IMR), 0u);
    pio.driveExternal(kLine, false);
    EXPECT_FALSE(irq()) << "no interrupt while IMR masks the line";
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit);
    EXPECT_EQ(pio.read(pio::PIO_ISR), 0u) << "the read cleared it";

    // Two changes between reads give one bit; a write that changes no
    // level sets nothing.
    pio.driveExternal(kLine, true);
    // The line was low from the step above, so the calls make it high, then low, and the last low
    // changes nothing. The bit is set although the line ends at the level it started from.
    pio.driveExternal(kLine, false);
    pio.driveExternal(kLine, false);
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit);
    pio.write(pio::PIO_PUDR, 1u << 9);
    pio.write(pio::PIO_PUER, 1u << 9); // line 9 went low and high again
    EXPECT_EQ(pio.read(pio::PIO_ISR), 1u << 9);
    pio.write(pio::PIO_SODR, 1u << 9); // output latch only, not an output
    EXPECT_EQ(pio.read(pio::PIO_ISR), 0u);

    // Changes of lines given to a peripheral and of outputs are detected too.
    pio.write(pio::PIO_PDR, 1u << 3);
    pio.setPeripheralOutput(3, sim::Pio::PeripheralA, true, false);
    pio.write(pio::PIO_OER, 1u << 4);
    pio.write(pio::PIO_CODR, 1u << 4);
    EXPECT_EQ(pio.read(pio::PIO_ISR), (1u << 3) | (1u << 4));
}

TEST_F(SimPio, TheInterruptIsIsrAndImrNotZero)
{
    pio.read(pio::PIO_ISR);
    pio.driveExternal(kLine, false); // change while masked
    EXPECT_FALSE(irq());
    // The interrupt follows the mask as well as the line: no new change happens here, yet the
    // write raises it.
    pio.write(pio::PIO_IER, kBit);
    EXPECT_TRUE(irq()) << "enabling a line whose ISR bit is set asserts the interrupt at once";
    EXPECT_EQ(pio.read(pio::PIO_IMR), kBit);
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit);
    EXPECT_FALSE(irq()) << "reading ISR ends it";

    pio.driveExternal(kLine, true);
    EXPECT_TRUE(irq());
    pio.write(pio::PIO_IDR, kBit);
    EXPECT_FALSE(irq()) << "masked again, the ISR bit stays";
    // Nothing has read ISR since the change, so unmasking brings the same pending change back as
    // an interrupt.
    pio.write(pio::PIO_IER, kBit);
    EXPECT_TRUE(irq());
    pio.read(pio::PIO_ISR);

    // A change of another, masked line raises nothing.
    pio.driveExternal(kLine + 1, false);
    EXPECT_FALSE(irq());
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit << 1);
}

TEST(SimPioShared, PiocPiodAndPioeShareOneSource)
{
    sim::Scheduler scheduler;
    sim::InterruptLines lines;
    unsigned source = at91::pid::kPiocde;
    sim::Pio c(scheduler, lines, source, 1u << 0, "PIOC"), d(scheduler, lines, source, 1u << 1, "PIOD"),
        e(scheduler, lines, source, 1u << 2, "PIOE");
    int notified = 0;
    lines.setListener([&] { ++notified; });
    for (sim::Pio* p : {&c, &d, &e}) {
        p->read(pio::PIO_ISR);
        p->write(pio::PIO_IER, 1u);
    }
    d.driveExternal(0, false);
    EXPECT_TRUE(lines.level(source));
    e.driveExternal(0, false);
    EXPECT_TRUE(lines.level(source));
    d.read(pio::PIO_ISR);
    EXPECT_TRUE(lines.level(source)) << "PIOE still asserts the shared source";
    e.read(pio::PIO_ISR);
    EXPECT_FALSE(lines.level(source));
    EXPECT_EQ(notified, 2) << "the listener hears the level changes, not every driver";
    EXPECT_FALSE(lines.level(at91::pid::kPioa));
}

TEST_F(SimPio, ListenersHearEachChangeOfTheirLine)
{
    std::vector<std::pair<unsigned, bool>> heard;
    pio.addListener(kLine, [&](unsigned line, bool level) { heard.emplace_back(line, level); });
    pio.driveExternal(kLine, false);
    pio.driveExternal(kLine, false);
    pio.driveExternal(kLine + 1, false);
    pio.driveExternal(kLine, true);
    EXPECT_EQ(heard, (std::vector<std::pair<unsigned, bool>>{{kLine, false}, {kLine, true}}));
}

TEST_F(SimPio, GlitchFilterRejectsPulsesShorterThanOneMasterClockPeriod)
{
    constexpr sim::Time kFilter = sim::Pio::kFilterTime;
    std::vector<bool> heard;
    pio.addListener(kLine, [&](unsigned, bool level) { heard.push_back(level); });
    pio.write(pio::PIO_IFER, kBit);
    EXPECT_EQ(pio.read(pio::PIO_IFSR), kBit);
    pio.read(pio::PIO_ISR);
    pio.write(pio::PIO_IER, kBit);

    // A glitch shorter than the filter: the pin (and the peripherals) see
    // it, PDSR and change detection do not.
    sim::Time t = 1 * sim::kUs;
    pio.driveExternalAt(t, kLine, false);
    pio.driveExternalAt(t + kFilter - 1, kLine, true);
    scheduler.runUntil(t + 1);
    EXPECT_FALSE(pio.level(kLine));
    EXPECT_TRUE(pin()) << "PDSR holds the filtered input";
    scheduler.runUntil(t + 10 * kFilter);
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    EXPECT_FALSE(irq());
    EXPECT_EQ(pio.read(pio::PIO_ISR), 0u);

    // A pulse of one filter period passes, one period late.
    t = 2 * sim::kUs;
    pio.driveExternalAt(t, kLine, false);
    pio.driveExternalAt(t + 3 * kFilter, kLine, true);
    scheduler.runUntil(t + kFilter - 1);
    EXPECT_TRUE(pin());
    scheduler.runUntil(t + kFilter);
    EXPECT_FALSE(pin());
    EXPECT_TRUE(irq());
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit);
    scheduler.runUntil(t + 4 * kFilter);
    EXPECT_TRUE(pin());
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit);

    // Unfiltered, the same glitch counts at once; switching the filter off
    // while it holds a change back lets the change through.
    pio.write(pio::PIO_IFDR, kBit);
    t = 3 * sim::kUs;
    pio.driveExternalAt(t, kLine, false);
    pio.driveExternalAt(t + 1, kLine, true);
    scheduler.runUntil(t + 2);
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit);
    pio.write(pio::PIO_IFER, kBit);
    pio.driveExternal(kLine, false);
    EXPECT_TRUE(pin());
    pio.write(pio::PIO_IFDR, kBit);
    EXPECT_FALSE(pin());
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit);
}

TEST_F(SimPio, ScheduledDriversActWhenTheClockGetsThere)
{
    pio.read(pio::PIO_ISR);
    pio.driveExternalAt(500, kLine, false);
    pio.releaseExternalAt(700, kLine);
    scheduler.runUntil(499);
    EXPECT_TRUE(pin());
    scheduler.runUntil(500);
    EXPECT_FALSE(pin());
    scheduler.runUntil(700);
    EXPECT_TRUE(pin()) << "released to the pull-up";
    EXPECT_EQ(pio.read(pio::PIO_ISR), kBit);
}

// The PIO reached through the bus at its chip address, as a driver does.
TEST(SimBus, RegisterWindowsAtTheirAddressesAndFaultsForTheRest)
{
    sim::Scheduler scheduler;
    sim::Faults faults;
    sim::Bus bus(scheduler, faults);
    sim::InterruptLines lines;
    sim::Pio pioa(scheduler, lines, at91::pid::kPioa, 1u, "PIOA");
    sim::Pio piob(scheduler, lines, at91::pid::kPiob, 1u, "PIOB");
    bus.map(at91::kPioaBase, 0x200, &pioa, "PIOA");
    bus.map(at91::kPiobBase, 0x200, &piob, "PIOB");
    int writes = 0;
    bus.setAfterWrite([&] { ++writes; });

    bus.write32(at91::kPiobBase + pio::PIO_OER, 1u << 4);
    bus.write32(at91::kPiobBase + pio::PIO_CODR, 1u << 4);
    EXPECT_FALSE(piob.level(4));
    EXPECT_TRUE(pioa.level(4)) << "the other controller is untouched";
    EXPECT_EQ(bus.read32(at91::kPiobBase + pio::PIO_OSR), 1u << 4);
    EXPECT_EQ(writes, 2) << "the hook runs after every processor write";
    EXPECT_TRUE(faults.empty());

    // Unmapped and unaligned accesses are faults, reads of them answer 0.
    scheduler.runUntil(5 * sim::kUs);
    EXPECT_EQ(bus.read32(0xFFFFE000u), 0u);
    bus.write32(at91::kPiocBase + pio::PIO_SODR, 1); // PIOC is not mapped here
    EXPECT_EQ(bus.read32(at91::kPioaBase + pio::PIO_PDSR + 2), 0u);
    ASSERT_EQ(faults.all().size(), 3u) << faults.describe();
    EXPECT_EQ(faults.all()[0].time, 5 * sim::kUs);
    EXPECT_NE(faults.all()[0].what.find("0xFFFFE000"), std::string::npos);
    EXPECT_NE(faults.describe().find("unaligned"), std::string::npos);
    EXPECT_EQ(writes, 2) << "a faulting write reaches no register";
    EXPECT_EQ(bus.accesses(), 6u);
    faults.clear();
    EXPECT_TRUE(faults.empty());
}

} // namespace
