// The simulated USART transmitter with its PDC channel, the TXD pin shared
// with the PIO, the RS-485 driver enable and a collision on the line, each
// checked against the chip's behaviour (no driver involved).
#include "chip/at91sam9263.h"
#include "chip/dma.h"
#include "chip/pdc.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/usart.h"
#include "sim/board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using sim::kUs;
using Kind = sim::Rs485Line::Record::Kind;

DMA_MEMORY uint8_t txData[64];

constexpr uint32_t kUs1 = at91::kUsart1Base;
constexpr uint32_t kPdc1 = kUs1 + pdc::kBlockOffset;
constexpr unsigned kTxd = 0;          // PD0
constexpr unsigned kDriverEnable = 7; // PD7

class UsartTransmitter : public ::testing::Test {
protected:
    sim::Board board;
    sim::Bus& bus = board.bus();
    sim::Board::SerialPort& port = board.serialPort(1);
    sim::Usart& usart = board.usart(1);
    double bitNs = 0;

    void SetUp() override
    {
        bus.write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kUs1);
        // TXD1 to peripheral A, the driver enable a PIO output.
        bus.write32(at91::kPiodBase + pio::PIO_ASR, 1u << kTxd);
        bus.write32(at91::kPiodBase + pio::PIO_PDR, 1u << kTxd);
        bus.write32(at91::kPiodBase + pio::PIO_PER, 1u << kDriverEnable);
        bus.write32(at91::kPiodBase + pio::PIO_OER, 1u << kDriverEnable);
        double mck = board.pmc().masterClockHz();
        uint32_t cd = static_cast<uint32_t>(std::lround(mck / (16.0 * 250000.0)));
        bitNs = 16.0 * cd * 1e9 / mck;
        bus.write32(kUs1 + usart::US_BRGR, cd);
        bus.write32(kUs1 + usart::US_MR, 0x28C1); // RS-485, 8 bits, no parity, 2 stop bits
        bus.write32(kUs1 + usart::US_CR, usart::TXEN);
        bus.write32(kPdc1 + pdc::PERIPH_PTCR, pdc::TXTEN);
        for (unsigned i = 0; i < sizeof txData; ++i)
            txData[i] = static_cast<uint8_t>(0x30 + i);
        // The controller listens.
        port.controller->driverEnable(false);
        board.runFor(10 * kUs);
    }

    void driverOn(bool on)
    {
        bus.write32(at91::kPiodBase + (on ? pio::PIO_SODR : pio::PIO_CODR), 1u << kDriverEnable);
    }

    void startTransfer(uint32_t count)
    {
        bus.write32(kPdc1 + pdc::PERIPH_TPR, dma::busAddress(txData));
        bus.write32(kPdc1 + pdc::PERIPH_TCR, count);
    }

    uint32_t csr() { return bus.read32(kUs1 + usart::US_CSR); }

    // Runs in small steps until the CSR bit is set; answers the time.
    sim::Time runUntilBit(uint32_t bit, sim::Time limit)
    {
        sim::Time end = board.now() + limit;
        while (board.now() < end && !(csr() & bit))
            board.runFor(100);
        return board.now();
    }
};

TEST_F(UsartTransmitter, CharactersLeaveAtElevenBitPeriodsAndEndtxComesBeforeTxempty)
{
    driverOn(true);
    sim::Time start = board.now();
    startTransfer(15);
    EXPECT_FALSE(csr() & usart::ENDTX) << "a non-zero count clears ENDTX";
    sim::Time endtx = runUntilBit(usart::ENDTX, 2000 * kUs);
    EXPECT_FALSE(csr() & usart::TXEMPTY) << "the last bytes are still in THR and the shift register";
    EXPECT_TRUE(csr() & usart::TXBUFE);
    sim::Time empty = runUntilBit(usart::TXEMPTY, 2000 * kUs);
    double character = 11 * bitNs;
    // The transfer hands its last byte over when the 14th character starts
    // shifting (THR then holds the 15th); TXEMPTY after the 15th stop bits.
    EXPECT_NEAR(static_cast<double>(endtx - start), 13 * character, 200);
    EXPECT_NEAR(static_cast<double>(empty - start), 15 * character, 200);
    EXPECT_TRUE(csr() & usart::ENDTX) << "ENDTX stays latched";

    // The controller received them all, 11 bit periods apart.
    const auto& heard = port.controller->heard();
    ASSERT_EQ(heard.size(), 15u);
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].data, 0x30 + i);
        EXPECT_FALSE(heard[i].framingError);
        EXPECT_NEAR(static_cast<double>(heard[i].start - start), i * character, 100) << i;
    }
}

TEST_F(UsartTransmitter, EndtxClearsOnlyWithANewCount)
{
    startTransfer(1);
    runUntilBit(usart::TXEMPTY, 200 * kUs);
    EXPECT_TRUE(csr() & usart::ENDTX);
    bus.write32(kPdc1 + pdc::PERIPH_TCR, 0);
    EXPECT_TRUE(csr() & usart::ENDTX) << "a zero count leaves ENDTX";
    bus.write32(kPdc1 + pdc::PERIPH_TNCR, 2);
    EXPECT_FALSE(csr() & usart::ENDTX) << "a next count clears it";
}

TEST_F(UsartTransmitter, TxdHeldByThePioKeepsTheBytesOffTheLine)
{
    driverOn(true);
    // The PIO takes TXD at space: the USART's characters do not show.
    bus.write32(at91::kPiodBase + pio::PIO_CODR, 1u << kTxd);
    bus.write32(at91::kPiodBase + pio::PIO_OER, 1u << kTxd);
    bus.write32(at91::kPiodBase + pio::PIO_PER, 1u << kTxd);
    sim::Time start = board.now();
    startTransfer(5);
    sim::Time empty = runUntilBit(usart::TXEMPTY, 1000 * kUs);
    EXPECT_NEAR(static_cast<double>(empty - start), 5 * 11 * bitNs, 200);
    EXPECT_FALSE(port.line->level()) << "the line shows the PIO's level";

    // Back to mark, then the line given to the USART again: its next bytes
    // reach the line.
    bus.write32(at91::kPiodBase + pio::PIO_SODR, 1u << kTxd);
    bus.write32(at91::kPiodBase + pio::PIO_PDR, 1u << kTxd);
    board.runFor(100 * kUs);
    port.controller->clearHeard();
    startTransfer(3);
    runUntilBit(usart::TXEMPTY, 1000 * kUs);
    board.runFor(50 * kUs);

    // The record: one low stretch of the PIO (the five characters never
    // showed), then the three characters.
    const auto& heard = port.controller->heard();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].data, 0x30);
    EXPECT_EQ(heard[2].data, 0x32);
    unsigned lows = 0;
    sim::Time firstLow = 0, firstHigh = 0;
    for (const auto& rec : port.line->record()) {
        if (rec.node != port.fixtureNode || rec.kind == Kind::CollisionStart || rec.kind == Kind::CollisionEnd)
            continue;
        if (rec.kind == Kind::Low && lows++ == 0)
            firstLow = rec.time;
        if (rec.kind == Kind::High && firstLow != 0 && firstHigh == 0)
            firstHigh = rec.time;
    }
    EXPECT_GE(static_cast<double>(firstHigh - firstLow), 5 * 11 * bitNs - 200);
}

TEST_F(UsartTransmitter, DriverEnableDecidesWhetherTheFixtureDrivesTheLine)
{
    // Driver off: the characters stay off the line, the bias holds mark.
    startTransfer(3);
    runUntilBit(usart::TXEMPTY, 1000 * kUs);
    board.runFor(50 * kUs);
    EXPECT_TRUE(port.controller->heard().empty());
    EXPECT_FALSE(port.line->driving(port.fixtureNode));

    driverOn(true);
    EXPECT_TRUE(port.line->driving(port.fixtureNode));
    startTransfer(3);
    runUntilBit(usart::TXEMPTY, 1000 * kUs);
    board.runFor(50 * kUs);
    driverOn(false);
    EXPECT_EQ(port.controller->heard().size(), 3u);
    // The record shows the driver enable switching, with time.
    unsigned on = 0, off = 0;
    for (const auto& rec : port.line->record()) {
        if (rec.node != port.fixtureNode)
            continue;
        on += rec.kind == Kind::DriverOn;
        off += rec.kind == Kind::DriverOff;
    }
    EXPECT_EQ(on, 1u);
    EXPECT_EQ(off, 1u);
}

TEST_F(UsartTransmitter, TwoDriversAtOnceCorruptWhatReceiversSee)
{
    // A third node listens on the line.
    sim::UartReceiver listener(board.scheduler());
    listener.setFormat(sim::UartFormat::forBaud(250000.0, 1));
    listener.setEnabled(true);
    std::vector<uint16_t> seen;
    listener.onCharacter([&](const sim::ReceivedCharacter& c) {
        if (!c.isBreak)
            seen.push_back(c.data);
    });
    port.line->attach("listener", [&](bool level) { listener.wireChanged(level); }, false);

    // The fixture sends 0x55 0x55 while the controller sends 0xF0 0x0F at
    // the same moment: space wins, the listener gets neither.
    std::memset(txData, 0x55, 8);
    driverOn(true);
    sim::Time start = board.now();
    port.controller->driverEnable(true);
    port.controller->character(0xF0);
    port.controller->character(0x0F);
    startTransfer(2);
    board.runFor(200 * kUs);
    EXPECT_GT(port.line->collisions(), 0u);
    bool collisionStart = false, collisionEnd = false;
    for (const auto& rec : port.line->record()) {
        if (rec.time < start)
            continue;
        collisionStart |= rec.kind == Kind::CollisionStart;
        collisionEnd |= rec.kind == Kind::CollisionEnd;
    }
    EXPECT_TRUE(collisionStart);
    EXPECT_TRUE(collisionEnd);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 0x55 & 0xF0);
    EXPECT_EQ(seen[1], 0x55 & 0x0F);

    // One driver alone: no collision, the bytes arrive intact.
    uint64_t collisions = port.line->collisions();
    seen.clear();
    driverOn(false);
    port.controller->character(0xA5);
    board.runFor(100 * kUs);
    EXPECT_EQ(port.line->collisions(), collisions);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 0xA5);
}

} // namespace
