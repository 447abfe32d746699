// The 24LC16 model and the bus analyser against the chip's datasheet, driven
// by a plain test master on the PIOB registers (no driver code): block bits
// in the control byte, page writes wrapping within 16 bytes, the write cycle
// in which nothing is acknowledged, sequential reads across the array, and
// the master's timing and framing errors made visible.
#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "sim/board.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kSda = 0x10;
constexpr uint32_t kScl = 0x20;

// A bit-banging master with a chosen half period, straight on the PIO.
class Master {
public:
    Master(sim::Board& board, sim::Time half) : board_(board), half_(half)
    {
        write(pio::PIO_PER, kSda | kScl);
        write(pio::PIO_CODR, kSda | kScl);
    }
    void line(uint32_t mask, bool high)
    {
        write(high ? pio::PIO_ODR : pio::PIO_OER, mask);
        wait();
    }
    void wait() { board_.runFor(half_); }
    bool sda() { return board_.bus().read32(at91::kPiobBase + pio::PIO_PDSR) & kSda; }

    void start()
    {
        line(kSda, true);
        line(kScl, true);
        line(kSda, false);
        line(kScl, false);
    }
    void stop()
    {
        line(kSda, false);
        line(kScl, true);
        line(kSda, true);
    }
    bool bit(bool value)
    {
        line(kSda, value);
        line(kScl, true);
        bool seen = sda();
        line(kScl, false);
        return seen;
    }
    // Sends a byte; answers true when acknowledged.
    bool send(uint8_t byte)
    {
        for (int i = 7; i >= 0; --i)
            bit((byte >> i) & 1u);
        return !bit(true);
    }
    uint8_t receive(bool ack)
    {
        uint8_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = static_cast<uint8_t>((value << 1) | (bit(true) ? 1 : 0));
        bit(!ack);
        return value;
    }
    bool writeBytes(uint8_t control, uint8_t word, const std::vector<uint8_t>& data)
    {
        start();
        bool ok = send(control) && send(word);
        for (uint8_t b : data)
            ok = ok && send(b);
        stop();
        return ok;
    }
    std::vector<uint8_t> readBytes(uint8_t control, uint8_t word, unsigned count)
    {
        start();
        EXPECT_TRUE(send(control & 0xFE));
        EXPECT_TRUE(send(word));
        start();
        EXPECT_TRUE(send(control | 1));
        std::vector<uint8_t> bytes;
        for (unsigned i = 0; i < count; ++i)
            bytes.push_back(receive(i + 1 < count));
        stop();
        return bytes;
    }

private:
    void write(uint32_t offset, uint32_t value) { board_.bus().write32(at91::kPiobBase + offset, value); }

    sim::Board& board_;
    sim::Time half_;
};

class EepromModel : public ::testing::Test {
protected:
    sim::Board board;
    Master master{board, 2 * sim::kUs};
    sim::Eeprom24lc16& eeprom = board.eeprom();
    sim::I2cBus& bus = board.i2cBus();
};

TEST_F(EepromModel, ErasedChipReadsFFAndTheControlBytesBlockBitsSelectTheBlock)
{
    EXPECT_EQ(master.readBytes(0xA0, 0x00, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_TRUE(master.writeBytes(0xA4, 0x10, {0x12}));
    board.runFor(5 * sim::kMs);
    EXPECT_EQ(eeprom.byte(2 * 256 + 0x10), 0x12) << "block 2 from bits 3-1 of 0xA4";
    EXPECT_EQ(master.readBytes(0xA4, 0x10, 1), (std::vector<uint8_t>{0x12}));
    EXPECT_EQ(master.readBytes(0xA5, 0x10, 1), (std::vector<uint8_t>{0x12})) << "bit 0 is the R/W bit";
    EXPECT_TRUE(bus.violations().empty()) << bus.describeViolations();
}

TEST_F(EepromModel, PageWritesWrapWithinTheirSixteenBytes)
{
    std::vector<uint8_t> data;
    for (uint8_t i = 0; i < 20; ++i)
        data.push_back(static_cast<uint8_t>(0x40 + i));
    EXPECT_TRUE(master.writeBytes(0xA0, 0x0C, data));
    board.runFor(5 * sim::kMs);
    // 0x0C-0x0F take bytes 0-3, then 0x00-0x0B bytes 4-15, and the last four
    // overwrite 0x0C-0x0F again.
    for (unsigned i = 0; i < 16; ++i) {
        unsigned k = (i + 16 - 0x0C) % 16;
        uint8_t expected = static_cast<uint8_t>(0x40 + (k < 4 ? k + 16 : k));
        EXPECT_EQ(eeprom.byte(i), expected) << "byte " << i;
    }
    EXPECT_EQ(eeprom.byte(0x10), 0xFF) << "the next page is untouched";
    ASSERT_EQ(eeprom.pageWrites().size(), 1u);
    EXPECT_EQ(eeprom.pageWrites()[0].count, 16);
}

TEST_F(EepromModel, DuringTheWriteCycleNothingIsAcknowledged)
{
    EXPECT_TRUE(master.writeBytes(0xA0, 0x00, {1, 2, 3}));
    sim::Time stop = board.now();
    EXPECT_TRUE(eeprom.busy());
    master.start();
    EXPECT_FALSE(master.send(0xA0)) << "busy: not acknowledged";
    master.stop();
    EXPECT_EQ(eeprom.byte(0), 0xFF) << "programmed only at the end of the cycle";
    board.runUntil(stop + sim::Eeprom24lc16::kWriteCycle - 200 * sim::kUs); // the byte takes ~80 us
    master.start();
    EXPECT_FALSE(master.send(0xA1));
    master.stop();
    board.runUntil(stop + sim::Eeprom24lc16::kWriteCycle + 1);
    EXPECT_FALSE(eeprom.busy());
    EXPECT_EQ(master.readBytes(0xA0, 0x00, 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(eeprom.refusedWhileBusy(), 2u);
}

TEST_F(EepromModel, AnAddressWithoutDataStartsNoCycleAndARestartAbandonsThePage)
{
    EXPECT_TRUE(master.writeBytes(0xA0, 0x20, {}));
    EXPECT_FALSE(eeprom.busy());
    master.start();
    EXPECT_TRUE(master.send(0xA0));
    EXPECT_TRUE(master.send(0x30));
    EXPECT_TRUE(master.send(0x99));
    master.start(); // repeated start instead of the stop
    EXPECT_TRUE(master.send(0xA1));
    master.receive(false);
    master.stop();
    EXPECT_FALSE(eeprom.busy());
    board.runFor(6 * sim::kMs);
    EXPECT_EQ(eeprom.byte(0x30), 0xFF);
}

TEST_F(EepromModel, SequentialReadsRunAcrossBlocksAndRollOverAtTheEnd)
{
    eeprom.write(0xFF, {0x01, 0x02});
    eeprom.write(0x7FF, {0x7F});
    eeprom.write(0x000, {0x00});
    EXPECT_EQ(master.readBytes(0xA0, 0xFF, 2), (std::vector<uint8_t>{0x01, 0x02})) << "block 0 into block 1";
    EXPECT_EQ(master.readBytes(0xAE, 0xFF, 2), (std::vector<uint8_t>{0x7F, 0x00})) << "last byte, then the first";
}

TEST_F(EepromModel, AbsentChipAcknowledgesNothing)
{
    eeprom.setPresent(false);
    master.start();
    EXPECT_FALSE(master.send(0xA0));
    master.stop();
}

TEST_F(EepromModel, PowerCutBeforeTheStopLosesThePageDuringTheCycleLeavesItErased)
{
    eeprom.fill(0x55);
    bool cut = false;
    // The control byte and word address take 18 clocks; cut in the data.
    eeprom.cutPowerAtClock(22, [&] { cut = true; });
    master.writeBytes(0xA0, 0x00, {1, 2, 3});
    EXPECT_TRUE(cut);
    board.runFor(6 * sim::kMs);
    EXPECT_EQ(eeprom.byte(0), 0x55) << "no write began";

    sim::Board second;
    Master m2(second, 2 * sim::kUs);
    second.eeprom().fill(0x55);
    EXPECT_TRUE(m2.writeBytes(0xA0, 0x00, {1, 2, 3}));
    second.eeprom().cutPowerAtClock(1, nullptr);
    m2.start();
    m2.send(0xA0);
    m2.stop();
    EXPECT_EQ(second.eeprom().byte(0), 0xFF) << "erased, not yet programmed";
    EXPECT_EQ(second.eeprom().byte(2), 0xFF);
    EXPECT_EQ(second.eeprom().byte(3), 0x55) << "bytes outside the page buffer keep their value";
}

TEST_F(EepromModel, TheAnalyserReportsAMastersShortPhasesAndFramesStrayEdges)
{
    Master fast(board, 200 * sim::kNs);
    fast.start();
    fast.send(0xA0);
    fast.stop();
    ASSERT_FALSE(bus.violations().empty());
    EXPECT_NE(bus.describeViolations().find("SCL low"), std::string::npos);
    EXPECT_NE(bus.describeViolations().find("SCL high"), std::string::npos);
    EXPECT_NE(bus.describeViolations().find("START hold"), std::string::npos);

    // SDA rising while SCL is high in the middle of a byte is a STOP.
    bus.clearLog();
    master.start();
    master.bit(true);
    master.line(kScl, true);
    master.line(kSda, false);
    master.line(kSda, true);
    ASSERT_GE(bus.events().size(), 3u);
    EXPECT_EQ(bus.events()[1].kind, sim::I2cBus::EventKind::RepeatedStart);
    EXPECT_EQ(bus.events()[2].kind, sim::I2cBus::EventKind::Stop);
}

} // namespace
