// The USART's receiver and its PDC receive channel, driven through the
// register interface and the RXD wire: character timing from the baud
// divisor, break start and end, line errors, the receiver time-out, the
// current/next receive transfers and their status flags, and the interrupt
// as a level.
#include "sim/usart.h"

#include "chip/at91sam9263.h"
#include "chip/dma.h"
#include "chip/pdc.h"
#include "chip/pmc.h"
#include "chip/usart.h"
#include "sim/faults.h"
#include "sim/interrupt_lines.h"
#include "sim/pmc.h"
#include "sim/scheduler.h"
#include "sim/uart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using sim::kMs;
using sim::kUs;
using sim::Time;

DMA_MEMORY uint8_t g_rx[1040];

constexpr unsigned kPid = at91::pid::kUs1;
constexpr uint32_t kMr8N1 = 0x8C1;  // RS-485, MCK, 8 bits, no parity, 1 stop bit
constexpr uint32_t kMr8N2 = 0x28C1; // the same with 2 stop bits
constexpr uint32_t kMr8E1 = 0x0C1;  // even parity

uint32_t pdcReg(uint32_t offset) { return pdc::kBlockOffset + offset; }
Time ns(double v) { return static_cast<Time>(std::llround(v)); }

class SimUsartRx : public ::testing::Test {
protected:
    void SetUp() override
    {
        pmc.write(pmc::PMC_PCER, 1u << kPid);
        write(usart::US_BRGR, 25);
        write(usart::US_MR, kMr8N1);
        write(usart::US_CR, usart::RXEN);
        std::memset(g_rx, 0xEE, sizeof g_rx);
    }
    void TearDown() override { EXPECT_TRUE(faults.empty()) << faults.describe(); }

    uint32_t read(uint32_t offset) { return usart.read(offset); }
    void write(uint32_t offset, uint32_t value) { usart.write(offset, value); }
    uint32_t csr() { return read(usart::US_CSR); }
    bool irq() const { return lines.level(kPid); }

    sim::UartFormat format() const { return usart.format(); }
    double bit() const { return format().bitNs; }
    void runTo(Time t) { scheduler.runUntil(t); }
    void runFor(Time d) { scheduler.runUntil(scheduler.now() + d); }

    // Queues one character after whatever the wire still plays; answers the
    // time its stop bit is sampled (start + 9.5 bits for 8 data bits and no
    // parity). A character with a framing error has its stop bit low at the
    // centre and the line back at mark a quarter bit later, so that the
    // receiver sees one clean framing error.
    Time send(uint16_t value, const sim::UartFormat& f, bool stopHigh = true)
    {
        Time start = wire.finishTime();
        std::vector<sim::Segment> segments = sim::characterSegments(value, f, stopHigh);
        if (!stopHigh) {
            double stop = segments.back().durationNs - f.bitNs * f.stopHalfBits / 2.0 + f.bitNs * 0.75;
            segments.back().durationNs = stop;
            segments.push_back({true, f.bitNs * (f.stopHalfBits / 2.0 - 0.75)});
        }
        wire.segments(segments);
        return start + ns(f.bitNs * (1.0 + f.dataBits + f.parityBits() + 0.5));
    }
    Time send(uint16_t value) { return send(value, format()); }
    void sendAll(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes)
            wire.segments(sim::characterSegments(b, format()));
    }
    void mark(double bits) { wire.level(true, bit() * bits); }
    void space(double bits) { wire.level(false, bit() * bits); }
    void armPdc(uint8_t* first, uint32_t count, uint8_t* next, uint32_t nextCount)
    {
        write(pdcReg(pdc::PERIPH_RPR), dma::busAddress(first));
        write(pdcReg(pdc::PERIPH_RNPR), dma::busAddress(next));
        write(pdcReg(pdc::PERIPH_RCR), count);
        write(pdcReg(pdc::PERIPH_RNCR), nextCount);
        write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTEN);
    }

    sim::Scheduler scheduler;
    sim::Faults faults;
    sim::Pmc pmc;
    sim::InterruptLines lines;
    sim::Usart usart{scheduler, faults, pmc, lines, kPid, "USART1"};
    sim::WirePlayer wire{scheduler, [this](bool level) { usart.rxdChanged(level); }};
};

TEST_F(SimUsartRx, BitRateIsMasterClockOver16TimesCd)
{
    struct Case {
        uint32_t cd;
        bool over;
    };
    for (Case c : {Case{25, false}, Case{50, false}, Case{13, false}, Case{25, true}, Case{1, false}}) {
        write(usart::US_BRGR, c.cd);
        write(usart::US_MR, kMr8N1 | (c.over ? usart::MR_OVER : 0u));
        double expected = (c.over ? 8.0 : 16.0) * c.cd * 1e9 / pmc.masterClockHz();
        EXPECT_NEAR(bit(), expected, 1e-6) << "CD " << c.cd;
        for (uint8_t value : {0x00, 0x55, 0xAA, 0xFF, 0x81}) {
            Time sampled = send(value);
            runTo(sampled - 1);
            EXPECT_FALSE(csr() & usart::RXRDY) << "CD " << c.cd << ": not before the stop bit's centre";
            runTo(sampled);
            ASSERT_TRUE(csr() & usart::RXRDY) << "CD " << c.cd;
            EXPECT_EQ(read(usart::US_RHR), value) << "CD " << c.cd;
            EXPECT_FALSE(csr() & usart::RXRDY) << "reading RHR clears RXRDY";
            EXPECT_EQ(csr() & (usart::FRAME | usart::PARE | usart::OVRE | usart::RXBRK), 0u);
            runFor(ns(bit() * 2));
        }
    }
    // 250000 bit/s from CD 25: within 0.1 % of 4 us.
    write(usart::US_BRGR, 25);
    write(usart::US_MR, kMr8N1);
    EXPECT_NEAR(bit(), 4000.0, 4.0);
}

TEST_F(SimUsartRx, OneOrTwoStopBitsTheReceiverChecksOnlyTheFirst)
{
    // 8N1 characters back to back into a receiver set for 2 stop bits, and
    // 8N2 into one set for 1: all arrive intact.
    for (uint32_t mr : {kMr8N2, kMr8N1}) {
        write(usart::US_MR, mr);
        EXPECT_EQ(format().stopHalfBits, mr == kMr8N2 ? 4u : 2u);
        sim::UartFormat sender = format();
        sender.stopHalfBits = mr == kMr8N2 ? 2 : 4;
        std::vector<uint16_t> got;
        for (uint16_t v = 0x30; v < 0x40; ++v) {
            Time sampled = send(v, sender);
            runTo(sampled);
            ASSERT_TRUE(csr() & usart::RXRDY);
            got.push_back(static_cast<uint16_t>(read(usart::US_RHR)));
            EXPECT_FALSE(csr() & (usart::FRAME | usart::OVRE));
            runTo(wire.finishTime());
        }
        for (uint16_t v = 0x30; v < 0x40; ++v)
            EXPECT_EQ(got[v - 0x30], v);
    }
}

TEST_F(SimUsartRx, BreakRaisesRxbrkAtItsStartAndAgainAtItsEnd)
{
    write(usart::US_IER, usart::RXBRK);
    Time start = scheduler.now();
    space(50); // 200 us
    mark(10);
    Time detected = start + ns(bit() * 9.5);
    runTo(detected - 1);
    EXPECT_FALSE(csr() & usart::RXBRK);
    runTo(detected);
    EXPECT_TRUE(csr() & usart::RXBRK) << "the low stop bit of an all-low character";
    EXPECT_FALSE(csr() & (usart::FRAME | usart::RXRDY | usart::PARE)) << "a break is no framing error";
    EXPECT_TRUE(irq());
    write(usart::US_CR, usart::RSTSTA);
    EXPECT_FALSE(csr() & usart::RXBRK);
    EXPECT_FALSE(irq());

    // The end: the line high for 2/16 of a bit.
    Time rise = start + ns(bit() * 50);
    Time ended = rise + ns(bit() * 2.0 / 16.0);
    runTo(ended - 1);
    EXPECT_FALSE(csr() & usart::RXBRK);
    runTo(ended);
    EXPECT_TRUE(csr() & usart::RXBRK) << "end of break";
    EXPECT_TRUE(irq());
    write(usart::US_CR, usart::RSTSTA);

    // Characters after the break are received normally.
    Time sampled = send(0x5A);
    runTo(sampled);
    EXPECT_EQ(read(usart::US_RHR), 0x5Au);
    EXPECT_FALSE(csr() & usart::RXBRK);
}

TEST_F(SimUsartRx, BreaksOfAnyLengthAndWhatIsTooShortForOne)
{
    struct Case {
        double lowBits;
        bool isBreak;
        bool character; // a 0x00 with a good stop bit
    };
    // 9.5 bits low reach the stop bit's centre: a break. Shorter: 0x00 (its
    // stop bit is high). Very long ones (1 s) are breaks like any other.
    const Case cases[] = {{9.0, false, true}, {9.4, false, true}, {9.6, true, false}, {22, true, false},
                          {44, true, false},  {250000, true, false}};
    for (const Case& c : cases) {
        write(usart::US_CR, usart::RSTSTA);
        Time start = scheduler.now();
        space(c.lowBits);
        mark(20);
        int starts = 0, ends = 0;
        runTo(start + ns(bit() * 9.5) + 1);
        if (csr() & usart::RXBRK) {
            ++starts;
            write(usart::US_CR, usart::RSTSTA);
        }
        runTo(wire.finishTime());
        if (csr() & usart::RXBRK)
            ++ends;
        EXPECT_EQ(starts, c.isBreak ? 1 : 0) << c.lowBits;
        EXPECT_EQ(ends, c.isBreak ? 1 : 0) << c.lowBits;
        bool rxrdy = csr() & usart::RXRDY;
        EXPECT_EQ(rxrdy, c.character) << c.lowBits;
        if (rxrdy) {
            EXPECT_EQ(read(usart::US_RHR), 0u);
        }
        EXPECT_FALSE(csr() & usart::FRAME) << c.lowBits;
    }
}

TEST_F(SimUsartRx, AShortHighInsideABreakDoesNotEndIt)
{
    Time start = scheduler.now();
    space(30);
    mark(1.0 / 16.0); // shorter than 2/16 of a bit
    space(30);
    mark(10);
    runTo(start + ns(bit() * 10));
    EXPECT_TRUE(csr() & usart::RXBRK);
    write(usart::US_CR, usart::RSTSTA);
    runTo(start + ns(bit() * 60));
    EXPECT_FALSE(csr() & usart::RXBRK) << "the glitch was no end of break";
    runTo(wire.finishTime());
    EXPECT_TRUE(csr() & usart::RXBRK);
    write(usart::US_CR, usart::RSTSTA);
    EXPECT_FALSE(csr() & (usart::RXRDY | usart::FRAME));
}

TEST_F(SimUsartRx, FramingErrorKeepsTheCharacterAndTheReceiverResynchronises)
{
    write(usart::US_IER, usart::FRAME);
    Time sampled = send(0xF0, format(), false); // stop bit low
    mark(3);
    runTo(sampled);
    EXPECT_TRUE(csr() & usart::FRAME);
    EXPECT_TRUE(csr() & usart::RXRDY);
    EXPECT_FALSE(csr() & usart::RXBRK);
    EXPECT_TRUE(irq());
    EXPECT_EQ(read(usart::US_RHR), 0xF0u);
    write(usart::US_CR, usart::RSTSTA);
    EXPECT_FALSE(irq());
    runTo(wire.finishTime());
    sendAll({0x11, 0x22, 0x33});
    std::vector<uint32_t> got;
    while (wire.busy()) {
        runFor(ns(bit()));
        if (csr() & usart::RXRDY)
            got.push_back(read(usart::US_RHR));
    }
    runFor(ns(bit() * 2));
    EXPECT_EQ(got, (std::vector<uint32_t>{0x11, 0x22, 0x33}));
    EXPECT_FALSE(csr() & usart::FRAME);
}

TEST_F(SimUsartRx, AfterAFramingErrorALowLineIsTakenAsTheNextStartBit)
{
    // The receiver looks for a start bit by level as soon as it has sampled
    // the stop bit: a line still low there starts a character at once.
    // 0xF0 with its stop bit low, then 2.5 more bits low: the next
    // character starts at the first stop bit's centre and reads the low
    // bits as its first data bits.
    Time first = wire.finishTime() + ns(bit() * 9.5);
    wire.segments(sim::characterSegments(0xF0, format(), false));
    space(2.5);
    mark(20);
    runTo(first);
    EXPECT_EQ(read(usart::US_RHR), 0xF0u);
    EXPECT_TRUE(csr() & usart::FRAME);
    write(usart::US_CR, usart::RSTSTA);
    runTo(first + ns(bit() * 9.5));
    ASSERT_TRUE(csr() & usart::RXRDY);
    EXPECT_EQ(read(usart::US_RHR), 0xFCu);
    EXPECT_FALSE(csr() & usart::FRAME);
}

TEST_F(SimUsartRx, OverrunWithThePdcOffKeepsTheLatestCharacter)
{
    write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTDIS);
    sendAll({0x01, 0x02, 0x03});
    runTo(wire.finishTime());
    EXPECT_TRUE(csr() & usart::OVRE);
    EXPECT_EQ(read(usart::US_RHR), 0x03u);
    write(usart::US_CR, usart::RSTSTA);
    EXPECT_FALSE(csr() & usart::OVRE);
    sendAll({0x04});
    runTo(wire.finishTime());
    EXPECT_FALSE(csr() & usart::OVRE) << "RHR was read in time";
    EXPECT_EQ(read(usart::US_RHR), 0x04u);
}

TEST_F(SimUsartRx, ParityErrorsForEachParityMode)
{
    using P = sim::UartFormat::Parity;
    struct Case {
        uint32_t par;
        P parity;
    };
    for (Case c : {Case{usart::MR_PAR_EVEN, P::Even}, Case{usart::MR_PAR_ODD, P::Odd},
                   Case{usart::MR_PAR_SPACE, P::Space}, Case{usart::MR_PAR_MARK, P::Mark}}) {
        write(usart::US_MR, (kMr8E1 & ~usart::MR_PAR_MASK) | (c.par << usart::MR_PAR_SHIFT));
        ASSERT_EQ(format().parity, c.parity);
        for (uint16_t value : {0x00, 0x01, 0x7F, 0xFF}) {
            sim::UartFormat good = format();
            write(usart::US_CR, usart::RSTSTA);
            Time sampled = send(value, good);
            runTo(sampled);
            EXPECT_FALSE(csr() & usart::PARE) << static_cast<int>(c.par) << " " << value;
            EXPECT_EQ(read(usart::US_RHR), value);
            runTo(wire.finishTime());
            // The same character with its parity bit inverted.
            sim::UartFormat bad = good;
            bad.parity = P::None;
            bad.dataBits = 9;
            uint16_t wrong = static_cast<uint16_t>(value | (sim::parityBit(value, good) ? 0 : 0x100));
            sampled = send(wrong, bad);
            runTo(sampled);
            EXPECT_TRUE(csr() & usart::PARE) << static_cast<int>(c.par) << " " << value;
            EXPECT_EQ(read(usart::US_RHR), value) << "the character is kept";
            EXPECT_FALSE(csr() & usart::FRAME);
            runTo(wire.finishTime());
        }
    }
}

TEST_F(SimUsartRx, RststaClearsTheErrorFlagsOnly)
{
    write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTDIS);
    write(usart::US_MR, kMr8E1);
    sim::UartFormat f = format();
    f.parity = sim::UartFormat::Parity::Odd;
    send(0x01, f, false); // parity and framing error
    mark(2);
    send(0x02, format());
    mark(2);
    space(30);
    mark(2);
    runTo(wire.finishTime());
    write(usart::US_RTOR, 5);
    write(usart::US_CR, usart::RETTO);
    runFor(ns(bit() * 10));
    uint32_t flags = usart::RXBRK | usart::OVRE | usart::FRAME | usart::PARE;
    EXPECT_EQ(csr() & flags, flags);
    EXPECT_TRUE(csr() & usart::TIMEOUT);
    write(usart::US_CR, usart::RSTSTA);
    EXPECT_EQ(csr() & flags, 0u);
    EXPECT_TRUE(csr() & usart::RXRDY) << "RSTSTA leaves RXRDY";
    EXPECT_TRUE(csr() & usart::TIMEOUT) << "and TIMEOUT";
}

TEST_F(SimUsartRx, RstrxAbandonsTheCharacterRxdisLetsItFinish)
{
    // RSTRX in the middle of a character: it is lost, the receiver is off.
    Time sampled = send(0x42);
    runTo(sampled - ns(bit() * 4));
    write(usart::US_CR, usart::RSTRX);
    runTo(sampled + ns(bit() * 5));
    EXPECT_FALSE(csr() & usart::RXRDY);
    sampled = send(0x43);
    runTo(sampled + 1);
    EXPECT_FALSE(csr() & usart::RXRDY) << "RSTRX leaves the receiver disabled";
    runTo(wire.finishTime() + ns(bit()));

    // RXDIS in the middle of a character: it is still received, the next
    // one is not.
    write(usart::US_CR, usart::RXEN);
    sampled = send(0x44);
    runTo(sampled - ns(bit() * 4));
    write(usart::US_CR, usart::RXDIS);
    runTo(sampled);
    EXPECT_TRUE(csr() & usart::RXRDY);
    EXPECT_EQ(read(usart::US_RHR), 0x44u);
    runTo(wire.finishTime() + ns(bit()));
    sampled = send(0x45);
    runTo(sampled + 1);
    EXPECT_FALSE(csr() & usart::RXRDY);
}

TEST_F(SimUsartRx, EnablingTheReceiverDuringABreakFindsTheBreak)
{
    write(usart::US_CR, usart::RXDIS);
    Time start = scheduler.now();
    space(100);
    mark(10);
    runTo(start + ns(bit() * 50));
    EXPECT_FALSE(csr() & usart::RXBRK) << "disabled";
    write(usart::US_CR, usart::RXEN);
    runTo(start + ns(bit() * 59.5) + 1);
    EXPECT_TRUE(csr() & usart::RXBRK) << "the low line is a start bit, then a break, 9.5 bits after RXEN";
}

TEST_F(SimUsartRx, NoPeripheralClockNoReception)
{
    pmc.write(pmc::PMC_PCDR, 1u << kPid);
    Time sampled = send(0x42);
    runTo(sampled + 1);
    EXPECT_EQ(csr() & (usart::RXRDY | usart::RXBRK), 0u);
}

// --- receiver time-out ------------------------------------------------------

TEST_F(SimUsartRx, TimeoutAfterSttToWaitsForACharacterThenCountsRtorBitPeriods)
{
    write(usart::US_RTOR, 22);
    write(usart::US_IER, usart::TIMEOUT);
    write(usart::US_CR, usart::STTTO);
    runFor(5 * kMs);
    EXPECT_FALSE(csr() & usart::TIMEOUT) << "an idle line before the first character gives no time-out";

    // Three characters with 10-bit gaps (shorter than the time-out), then
    // silence: TIMEOUT 22 bit periods after the last stop bit's centre.
    Time last = 0;
    for (int i = 0; i < 3; ++i) {
        last = send(static_cast<uint16_t>(0x10 + i));
        mark(10);
    }
    Time expected = last + ns(bit() * 22);
    runTo(expected - 2);
    EXPECT_FALSE(csr() & usart::TIMEOUT);
    EXPECT_FALSE(irq() && (csr() & usart::TIMEOUT));
    runTo(expected + 1);
    EXPECT_TRUE(csr() & usart::TIMEOUT);
    EXPECT_TRUE(irq());

    // STTTO clears it and waits for the next character again.
    write(usart::US_CR, usart::STTTO);
    EXPECT_FALSE(csr() & usart::TIMEOUT);
    EXPECT_FALSE(irq());
    runFor(2 * kMs);
    EXPECT_FALSE(csr() & usart::TIMEOUT);
    Time sampled = send(0x20);
    runTo(sampled + ns(bit() * 22) + 1);
    EXPECT_TRUE(csr() & usart::TIMEOUT);
}

TEST_F(SimUsartRx, RettoCountsFromNowWithoutACharacter)
{
    write(usart::US_RTOR, 100);
    write(usart::US_CR, usart::RETTO);
    Time from = scheduler.now();
    runTo(from + ns(bit() * 100) - 2);
    EXPECT_FALSE(csr() & usart::TIMEOUT);
    runTo(from + ns(bit() * 100) + 1);
    EXPECT_TRUE(csr() & usart::TIMEOUT);
    // RETTO again: cleared, and a new period from now.
    write(usart::US_CR, usart::RETTO);
    EXPECT_FALSE(csr() & usart::TIMEOUT);
    from = scheduler.now();
    runTo(from + ns(bit() * 50));
    EXPECT_FALSE(csr() & usart::TIMEOUT);
    runTo(from + ns(bit() * 100) + 1);
    EXPECT_TRUE(csr() & usart::TIMEOUT);
}

TEST_F(SimUsartRx, EveryCharacterReloadsTheCounter)
{
    // With TO set the counter runs from any received character, STTTO or not.
    write(usart::US_RTOR, 22);
    Time sampled = send(0x01);
    runTo(sampled + ns(bit() * 5));
    sampled = send(0x02); // its stop bit 14.5 bits after the first one's: reloaded
    runTo(sampled + ns(bit() * 21));
    EXPECT_FALSE(csr() & usart::TIMEOUT);
    runTo(sampled + ns(bit() * 22) + 1);
    EXPECT_TRUE(csr() & usart::TIMEOUT);
}

TEST_F(SimUsartRx, RtorZeroDisablesTheTimeout)
{
    write(usart::US_RTOR, 0);
    write(usart::US_CR, usart::STTTO);
    sendAll({1, 2, 3});
    write(usart::US_CR, usart::RETTO);
    runFor(10 * kMs);
    EXPECT_FALSE(csr() & usart::TIMEOUT);

    // Set to 0 while counting: the count stops.
    write(usart::US_RTOR, 22);
    Time sampled = send(0x04);
    runTo(sampled + ns(bit() * 5));
    write(usart::US_RTOR, 0);
    runFor(10 * kMs);
    EXPECT_FALSE(csr() & usart::TIMEOUT);
}

// --- PDC receive channel ---------------------------------------------------------

TEST_F(SimUsartRx, CurrentAndNextTransfersHandOverWithEndrxLatched)
{
    write(usart::US_IER, usart::ENDRX);
    armPdc(g_rx, 16, g_rx + 16, 497);
    EXPECT_FALSE(csr() & (usart::ENDRX | usart::RXBUFF));
    EXPECT_FALSE(irq());
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_PTSR)), pdc::RXTEN);

    std::vector<uint8_t> bytes;
    for (int i = 0; i < 20; ++i)
        bytes.push_back(static_cast<uint8_t>(0x40 + i));
    sendAll(bytes);
    // After 15 bytes the first transfer is not yet done.
    runTo(ns(bit() * 10 * 15));
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RCR)), 1u);
    EXPECT_FALSE(csr() & usart::ENDRX);
    runTo(wire.finishTime());

    uint32_t status = csr();
    EXPECT_TRUE(status & usart::ENDRX) << "set when RCR reached 0, kept across the hand-over";
    EXPECT_FALSE(status & usart::RXBUFF);
    EXPECT_FALSE(status & usart::RXRDY) << "the PDC read every character";
    EXPECT_TRUE(irq());
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RCR)), 497u - 4u);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RPR)), dma::busAddress(g_rx + 20));
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RNCR)), 0u);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RNPR)), 0u);
    EXPECT_EQ(std::vector<uint8_t>(g_rx, g_rx + 20), bytes);
    EXPECT_EQ(g_rx[20], 0xEE);

    // Writing a zero count does not clear ENDRX; a non-zero next count does.
    write(pdcReg(pdc::PERIPH_RNCR), 0);
    EXPECT_TRUE(csr() & usart::ENDRX);
    write(pdcReg(pdc::PERIPH_RNPR), dma::busAddress(g_rx + 600));
    write(pdcReg(pdc::PERIPH_RNCR), 4);
    EXPECT_FALSE(csr() & usart::ENDRX);
    EXPECT_FALSE(irq());
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RCR)), 493u) << "the current transfer runs on";
}

TEST_F(SimUsartRx, RxbuffFollowsTheCountersAndAFullChannelLeavesCharactersInRhr)
{
    EXPECT_TRUE(csr() & usart::RXBUFF) << "both counters 0 after reset";
    write(usart::US_IER, usart::RXBUFF);
    EXPECT_TRUE(irq()) << "a level: enabling a set flag asserts the interrupt";
    armPdc(g_rx, 3, g_rx + 100, 2);
    EXPECT_FALSE(csr() & usart::RXBUFF);
    EXPECT_FALSE(irq());

    sendAll({1, 2, 3, 4, 5});
    runTo(wire.finishTime());
    EXPECT_TRUE(csr() & usart::RXBUFF);
    EXPECT_TRUE(csr() & usart::ENDRX);
    EXPECT_TRUE(irq());
    EXPECT_EQ(std::vector<uint8_t>(g_rx, g_rx + 4), (std::vector<uint8_t>{1, 2, 3, 0xEE}));
    EXPECT_EQ(std::vector<uint8_t>(g_rx + 100, g_rx + 103), (std::vector<uint8_t>{4, 5, 0xEE}));

    // The channel is exhausted: the next characters stay in RHR and overrun.
    sendAll({6, 7});
    runTo(wire.finishTime());
    EXPECT_TRUE(csr() & usart::RXRDY);
    EXPECT_TRUE(csr() & usart::OVRE);
    EXPECT_EQ(g_rx[3], 0xEE);
    EXPECT_EQ(g_rx[102], 0xEE);

    // Arming the channel with a character waiting: the PDC takes it at once.
    write(usart::US_CR, usart::RSTSTA);
    write(pdcReg(pdc::PERIPH_RPR), dma::busAddress(g_rx + 200));
    write(pdcReg(pdc::PERIPH_RCR), 4);
    EXPECT_FALSE(csr() & usart::RXRDY);
    EXPECT_EQ(g_rx[200], 7);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RCR)), 3u);
    EXPECT_FALSE(csr() & (usart::RXBUFF | usart::ENDRX));
}

TEST_F(SimUsartRx, WritingTheNextCounterWithTheCurrentAtZeroStartsItAtOnce)
{
    armPdc(g_rx, 0, g_rx + 50, 0);
    EXPECT_TRUE(csr() & usart::RXBUFF);
    write(pdcReg(pdc::PERIPH_RNPR), dma::busAddress(g_rx + 50));
    write(pdcReg(pdc::PERIPH_RNCR), 2);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RCR)), 2u);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RPR)), dma::busAddress(g_rx + 50));
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RNCR)), 0u);
    sendAll({9, 8});
    runTo(wire.finishTime());
    EXPECT_EQ(g_rx[50], 9);
    EXPECT_EQ(g_rx[51], 8);
    EXPECT_TRUE(csr() & usart::RXBUFF);
}

TEST_F(SimUsartRx, TransferDisabledStoresNothing)
{
    armPdc(g_rx, 8, g_rx + 8, 0);
    write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTDIS);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_PTSR)) & pdc::RXTEN, 0u);
    sendAll({1});
    runTo(wire.finishTime());
    EXPECT_TRUE(csr() & usart::RXRDY);
    EXPECT_EQ(g_rx[0], 0xEE);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RCR)), 8u);
    // Enable and disable in one write: disable wins.
    write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTEN | pdc::RXTDIS);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_PTSR)) & pdc::RXTEN, 0u);
    // Enabled again: the waiting character goes to memory.
    write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTEN);
    EXPECT_EQ(g_rx[0], 1);
    EXPECT_FALSE(csr() & usart::RXRDY);
}

TEST_F(SimUsartRx, APointerOutsideDmaMemoryIsABusFaultNotACrash)
{
    write(pdcReg(pdc::PERIPH_RPR), dma::kInvalidBusAddress);
    write(pdcReg(pdc::PERIPH_RCR), 4);
    write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTEN);
    sendAll({0x11, 0x22});
    runTo(wire.finishTime());
    ASSERT_EQ(faults.all().size(), 1u);
    EXPECT_NE(faults.all()[0].what.find("bus fault"), std::string::npos) << faults.describe();
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_PTSR)) & pdc::RXTEN, 0u) << "the channel stops";

    // The last byte of DMA memory is fine, the one after it is not.
    faults.clear();
    uint32_t last = dma::kSdramBase + static_cast<uint32_t>(dma::hostDmaSize()) - 1;
    uint8_t* lastByte = dma::hostPointer(last, 1);
    ASSERT_NE(lastByte, nullptr);
    uint8_t saved = *lastByte;
    write(usart::US_CR, usart::RSTSTA);
    read(usart::US_RHR);
    write(pdcReg(pdc::PERIPH_RPR), last);
    write(pdcReg(pdc::PERIPH_RCR), 2);
    write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTEN);
    sendAll({0x33, 0x44});
    runTo(wire.finishTime());
    EXPECT_EQ(*lastByte, 0x33);
    *lastByte = saved;
    EXPECT_EQ(faults.all().size(), 1u) << faults.describe();
    faults.clear();
}

TEST_F(SimUsartRx, InterruptIsTheLevelOfImrAndCsr)
{
    write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTDIS);
    write(usart::US_IER, usart::RXRDY | usart::FRAME);
    EXPECT_EQ(read(usart::US_IMR), usart::RXRDY | usart::FRAME);
    EXPECT_FALSE(irq());
    Time sampled = send(0x01);
    runTo(sampled);
    EXPECT_TRUE(irq());
    write(usart::US_IDR, usart::RXRDY);
    EXPECT_FALSE(irq()) << "masked while RXRDY stays set";
    EXPECT_TRUE(csr() & usart::RXRDY);
    write(usart::US_IER, usart::RXRDY);
    EXPECT_TRUE(irq());
    read(usart::US_RHR);
    EXPECT_FALSE(irq());
    EXPECT_EQ(read(usart::US_IMR), usart::RXRDY | usart::FRAME);
}

TEST_F(SimUsartRx, DmxPacketThroughBothTransfers)
{
    // A break, then 513 bytes into a 16-byte and a 497-byte transfer, then
    // the next break: the counters read as the receive path expects.
    write(usart::US_IER, usart::RXBRK | usart::ENDRX | usart::RXBUFF);
    wire.level(false, 176 * kUs);
    wire.level(true, 12 * kUs);
    std::vector<uint8_t> frame(513);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    frame[0] = 0;
    sendAll(frame);
    wire.level(false, 100 * kUs);
    wire.level(true, 12 * kUs);

    scheduler.runUntil(wire.finishTime(), [&] { return (csr() & usart::RXBRK) != 0; });
    write(usart::US_CR, usart::RSTSTA);
    armPdc(g_rx, 16, g_rx + 16, 497);
    scheduler.runUntil(wire.finishTime(), [&] { return (csr() & usart::ENDRX) != 0; });
    EXPECT_FALSE(csr() & usart::RXBUFF);
    EXPECT_EQ(read(pdcReg(pdc::PERIPH_RCR)), 497u);
    scheduler.runUntil(wire.finishTime(), [&] { return (csr() & usart::RXBUFF) != 0; });
    EXPECT_EQ(std::vector<uint8_t>(g_rx, g_rx + 513), frame);
    EXPECT_EQ(g_rx[513], 0xEE);
    runTo(wire.finishTime());
    EXPECT_TRUE(csr() & usart::RXBRK);
    EXPECT_FALSE(csr() & (usart::OVRE | usart::FRAME | usart::RXRDY));
}

// The start of a break under both models: RXBRK alone, or RXBRK with the
// character 0x00 in RHR, which an armed PDC stores ahead of the slots and
// which reloads the time-out counter like any character.
TEST_F(SimUsartRx, BreakCharacterModels)
{
    using Model = sim::Usart::BreakCharacter;
    EXPECT_EQ(usart.breakCharacter(), Model::None) << "the model's default";
    for (Model model : {Model::None, Model::Zero}) {
        bool zero = model == Model::Zero;
        usart.setBreakCharacter(model);
        write(usart::US_CR, usart::RSTSTA | usart::STTTO);
        write(usart::US_RTOR, 0);
        std::memset(g_rx, 0xEE, sizeof g_rx);

        // Without the PDC: RHR and RXRDY at the break's centre of stop bit.
        write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTDIS);
        Time start = scheduler.now();
        space(30);
        mark(5);
        runTo(start + ns(bit() * 9.5));
        EXPECT_TRUE(csr() & usart::RXBRK);
        EXPECT_FALSE(csr() & usart::FRAME);
        EXPECT_EQ((csr() & usart::RXRDY) != 0, zero);
        if (zero) {
            EXPECT_EQ(read(usart::US_RHR), 0u);
        }
        runTo(wire.finishTime());
        EXPECT_FALSE(csr() & usart::RXRDY) << "the end of the break loads nothing";
        write(usart::US_CR, usart::RSTSTA);

        // With the PDC armed: the break's 0x00 is stored before the slots.
        armPdc(g_rx, 8, nullptr, 0);
        space(30);
        mark(3);
        sendAll({0x00, 0x11, 0x22});
        runTo(wire.finishTime());
        uint32_t stored = 8 - read(pdcReg(pdc::PERIPH_RCR));
        const std::vector<uint8_t> expected =
            zero ? std::vector<uint8_t>{0x00, 0x00, 0x11, 0x22} : std::vector<uint8_t>{0x00, 0x11, 0x22};
        ASSERT_EQ(stored, expected.size());
        EXPECT_EQ(std::vector<uint8_t>(g_rx, g_rx + stored), expected);
        EXPECT_FALSE(csr() & (usart::OVRE | usart::RXRDY));
        write(pdcReg(pdc::PERIPH_PTCR), pdc::RXTDIS);
        write(usart::US_CR, usart::RSTSTA);

        // A waiting time-out counter (STTTO) starts with the break's 0x00
        // under Zero; with None it waits for the first real character.
        write(usart::US_RTOR, 10);
        write(usart::US_CR, usart::STTTO);
        start = scheduler.now();
        space(30);
        mark(40);
        runTo(wire.finishTime());
        EXPECT_EQ((csr() & usart::TIMEOUT) != 0, zero);
        read(usart::US_RHR);
    }
}

} // namespace
