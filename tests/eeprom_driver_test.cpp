// ReadEEprom_24LC16 and WriteEEprom_24LC16 on the simulated chip: reads in
// 256-byte pieces, writes in 16-byte pages polled through the write cycles,
// the EEPROM addressing in which offsets 256 apart share a byte, the range
// checks, and the throughput next to the chip's own limits.
#include "bsp/at91sam9263_sw_i2c.h"
#include "support/i2c_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <vector>

namespace {

using testing_support::I2cBoard;
using testing_support::physicalByte;
using Kind = sim::I2cBus::EventKind;

struct Piece {
    uint8_t control;
    uint8_t word;
    unsigned bytes;
    bool operator==(const Piece& o) const { return control == o.control && word == o.word && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Piece& p)
{
    return os << "{" << std::hex << unsigned(p.control) << " " << unsigned(p.word) << std::dec << " " << p.bytes
              << "}";
}

// The read pieces on the bus: control byte, word address, data bytes.
std::vector<Piece> readPieces(const sim::I2cBus& bus)
{
    std::vector<Piece> pieces;
    const auto& e = bus.events();
    for (size_t i = 0; i + 2 < e.size(); ++i) {
        if (e[i].kind == Kind::Start && e[i + 1].kind == Kind::Byte && e[i + 2].kind == Kind::Byte) {
            Piece p{e[i + 1].byte, e[i + 2].byte, 0};
            for (size_t k = i + 3; k < e.size() && e[k].kind != Kind::Stop; ++k)
                if (e[k].kind == Kind::Byte && e[k].fromDevice)
                    ++p.bytes;
            pieces.push_back(p);
        }
    }
    return pieces;
}

class EepromDriver : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(board.bus().violations().empty()) << board.bus().describeViolations();
        EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
    }
    std::vector<uint8_t> pattern(unsigned n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        for (unsigned i = 0; i < n; ++i)
            v[i] = static_cast<uint8_t>(seed + i * 7);
        return v;
    }

    I2cBoard board;
};

TEST_F(EepromDriver, ARead300At200IsTwoPiecesSplitAtTheBlockBoundary)
{
    auto contents = pattern(2048, 3);
    std::array<uint8_t, 2048> image;
    std::copy(contents.begin(), contents.end(), image.begin());
    board.eeprom().load(image);
    std::vector<uint8_t> buffer(300);
    uint16_t length = 300;
    EXPECT_EQ(ReadEEprom_24LC16(200, buffer.data(), &length), 0);
    EXPECT_EQ(length, 300) << "the caller's length is not changed";
    EXPECT_EQ(readPieces(board.bus()), (std::vector<Piece>{{0xA0, 200, 56}, {0xA0, 0, 244}}))
        << "0xA0 | 1 goes out as 0xA0 with the write address";
    for (unsigned i = 0; i < 300; ++i)
        ASSERT_EQ(buffer[i], image[physicalByte(200 + i)]) << "offset " << 200 + i;
    unsigned readAddresses = 0;
    for (const auto& e : board.bus().events())
        if (e.kind == Kind::Byte && !e.fromDevice && e.byte == 0xA1)
            ++readAddresses;
    EXPECT_EQ(readAddresses, 2u);
}

TEST_F(EepromDriver, AWriteOf40At10IsPagesOf6_16_16_2PolledThroughTheWriteCycles)
{
    auto data = pattern(40, 9);
    uint16_t length = 40;
    EXPECT_EQ(WriteEEprom_24LC16(10, data.data(), &length), 0);
    EXPECT_EQ(length, 40);
    const auto& pages = board.eeprom().pageWrites();
    ASSERT_EQ(pages.size(), 4u);
    const unsigned starts[4] = {10, 16, 32, 48}, counts[4] = {6, 16, 16, 2};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(pages[i].address, starts[i]);
        EXPECT_EQ(pages[i].count, counts[i]);
    }
    EXPECT_GT(board.eeprom().refusedWhileBusy(), 3u) << "pages 2-4 each refused while the chip programmed";
    // The first attempt at the second page was refused, then sent again.
    EXPECT_GE(pages[1].time - pages[0].time, sim::Eeprom24lc16::kWriteCycle);
    EXPECT_TRUE(board.eeprom().busy()) << "the write does not wait for the last page's cycle";
    board.runFor(6 * sim::kMs);
    for (unsigned i = 0; i < 40; ++i)
        EXPECT_EQ(board.eeprom().byte(10 + i), data[i]);
}

TEST_F(EepromDriver, OffsetsTwoHundredFiftySixApartShareAByte)
{
    const uint8_t a[2] = {0x11, 0x22};
    const uint8_t b[2] = {0x33, 0x44};
    uint16_t length = 2;
    ASSERT_EQ(WriteEEprom_24LC16(1024, a, &length), 0);
    board.runFor(6 * sim::kMs);
    EXPECT_EQ(board.eeprom().byte(512), 0x11) << "offset 1024 is physical byte 512";
    EXPECT_EQ(board.eeprom().byte(1024), 0xFF);
    length = 2;
    ASSERT_EQ(WriteEEprom_24LC16(0, a, &length), 0);
    board.runFor(6 * sim::kMs);
    length = 2;
    ASSERT_EQ(WriteEEprom_24LC16(256, b, &length), 0);
    board.runFor(6 * sim::kMs);
    uint8_t back[2] = {};
    length = 2;
    ASSERT_EQ(ReadEEprom_24LC16(0, back, &length), 0);
    EXPECT_EQ(back[0], 0x33) << "the write at 256 overwrote offset 0";
    EXPECT_EQ(back[1], 0x44);
}

TEST_F(EepromDriver, RangeChecks)
{
    struct Case {
        const char* what;
        bool write;
        uint32_t offset;
        uint16_t length;
        int32_t result;
    };
    const Case cases[] = {
        {"read at 2048, length 0", false, 2048, 0, 0},  {"read at 2049", false, 2049, 0, 1},
        {"read 49 at 2000", false, 2000, 49, 1},       {"read 48 at 2000", false, 2000, 48, 0},
        {"write 100 at 2000", true, 2000, 100, 0},     {"write at 2049", true, 2049, 1, 1},
        {"write 2049 at 0", true, 0, 2049, 1},         {"write 0 at 2048", true, 2048, 0, 0},
    };
    std::vector<uint8_t> data(2100, 0x5A), readBuffer(2100);
    for (const Case& c : cases) {
        uint16_t length = c.length;
        int32_t result = c.write ? WriteEEprom_24LC16(c.offset, data.data(), &length)
                                 : ReadEEprom_24LC16(c.offset, readBuffer.data(), &length);
        EXPECT_EQ(result, c.result) << c.what;
        board.runFor(6 * sim::kMs);
    }
    // The write past 2047 reached the chip with control bytes 0xA8 and up.
    EXPECT_EQ(board.eeprom().byte(physicalByte(2047)), 0x5A);
    EXPECT_EQ(board.eeprom().byte(physicalByte(2048)), 0x5A);
    EXPECT_EQ(physicalByte(2048), 1024u);
    EXPECT_EQ(board.eeprom().byte(physicalByte(2099)), 0x5A);
}

TEST_F(EepromDriver, AnAbsentChipEndsAWriteAfter10000AttemptsAndAReadAtOnce)
{
    board.eeprom().setPresent(false);
    std::vector<uint8_t> data(40, 1);
    uint16_t length = 40;
    EXPECT_EQ(WriteEEprom_24LC16(0, data.data(), &length), 5);
    EXPECT_EQ(length, 0);
    unsigned attempts = 0, stops = 0;
    for (const auto& e : board.bus().events()) {
        attempts += e.kind == Kind::Byte;
        stops += e.kind == Kind::Stop;
    }
    EXPECT_EQ(attempts, 10000u);
    EXPECT_EQ(stops, 0u);
    board.bus().clearLog();
    length = 4;
    EXPECT_EQ(ReadEEprom_24LC16(0, data.data(), &length), 5);
    EXPECT_EQ(board.bus().events().size(), 2u) << "start and the refused address";
}

TEST_F(EepromDriver, OneBudgetOfFailedAttemptsServesTheWholeWrite)
{
    // Refused attempts while one page programs, measured first.
    std::vector<uint8_t> data(64, 2);
    uint16_t length = 32;
    ASSERT_EQ(WriteEEprom_24LC16(0, data.data(), &length), 0);
    unsigned perCycle = board.eeprom().refusedWhileBusy();
    ASSERT_GT(perCycle, 10u);
    board.runFor(6 * sim::kMs);

    // A chip whose cycle takes about 4000 attempts: the four pages of 64
    // bytes wait three times, beyond one budget of 10000 in all.
    board.eeprom().setWriteCycle(sim::Eeprom24lc16::kWriteCycle * 4000 / perCycle);
    size_t before = board.eeprom().pageWrites().size();
    length = 64;
    EXPECT_EQ(WriteEEprom_24LC16(512, data.data(), &length), 5);
    EXPECT_EQ(length, 48) << "the pages written before the failing one";
    EXPECT_EQ(board.eeprom().pageWrites().size() - before, 3u);
}

TEST_F(EepromDriver, ThroughputOfAWholeReadAndAPageByPageWrite)
{
    std::vector<uint8_t> buffer(2048);
    uint16_t length = 2048;
    sim::Time t0 = board.now();
    ASSERT_EQ(ReadEEprom_24LC16(0, buffer.data(), &length), 0);
    double readSeconds = double(board.now() - t0) / sim::kS;
    length = 1024;
    t0 = board.now();
    ASSERT_EQ(WriteEEprom_24LC16(0, buffer.data(), &length), 0);
    while (board.eeprom().busy())
        board.runFor(10 * sim::kUs);
    double writeSeconds = double(board.now() - t0) / sim::kS;
    double readRate = 2048 / readSeconds, writeRate = 1024 / writeSeconds;
    std::printf("EEPROM read %.0f bytes/s (chip limit at 400 kHz: %.0f); page write %.0f bytes/s (chip limit "
                "16 bytes per 5 ms cycle: 3200)\n",
                readRate, 400000.0 / 9, writeRate);
    RecordProperty("read_bytes_per_s", std::to_string(static_cast<long>(readRate)));
    RecordProperty("write_bytes_per_s", std::to_string(static_cast<long>(writeRate)));
    EXPECT_LT(readRate, 400000.0 / 9);
    EXPECT_LT(writeRate, 3200.0);
    EXPECT_GT(writeRate, 2000.0) << "the polling finds the chip soon after each cycle";
}

} // namespace

namespace {

TEST_F(EepromDriver, AReadPieceCutShortInItsDataPhaseGoesOnFromItsFirstMissingByte)
{
    auto contents = pattern(512, 1);
    std::array<uint8_t, 2048> image;
    image.fill(0xFF);
    std::copy(contents.begin(), contents.end(), image.begin());
    board.eeprom().load(image);
    // Clocks of the piece: control, word, the repeated start's, control
    // (28), then two bytes (18); the third byte's second bit times out and
    // the stop's polls see SCL again.
    board.bus().stretchOnceAfterClocks(28 + 18, board.sclPollTimeout() * 3 / 2);
    std::vector<uint8_t> buffer(100);
    uint16_t length = 100;
    EXPECT_EQ(ReadEEprom_24LC16(0, buffer.data(), &length), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), std::vector<uint8_t>(image.begin(), image.begin() + 100));
    // The second piece starts at the first missing byte (offset 2). The chip
    // was still sending the third byte when the stop began (its first bit,
    // 0, held SDA): the stop's recovery clocked it out, so the next piece
    // begins with a START the chip takes as repeated.
    std::vector<uint8_t> wordAddresses;
    const auto& e = board.bus().events();
    for (size_t i = 0; i + 2 < e.size(); ++i)
        if ((e[i].kind == Kind::Start || e[i].kind == Kind::RepeatedStart) && e[i + 1].kind == Kind::Byte &&
            e[i + 1].byte == 0xA0)
            wordAddresses.push_back(e[i + 2].byte);
    EXPECT_EQ(wordAddresses, (std::vector<uint8_t>{0, 2}));
}

TEST_F(EepromDriver, APieceThatNeverBringsAByteEndsTheReadWith2)
{
    // Every read byte's second bit times out while the stop passes: the
    // piece comes back with no byte and result 0, again and again.
    sim::Time hold = board.sclPollTimeout() * 3 / 2;
    class Stall : public sim::I2cDevice {
    public:
        Stall(sim::I2cBus& bus, sim::Time hold) : bus_(bus), hold_(hold) {}
        // Each piece is a START and a repeated START; after the repeated
        // one: the read address (9 clocks), then the first data bit.
        void start() override
        {
            if (++starts_ % 2 == 0)
                bus_.stretchOnceAfterClocks(10, hold_);
        }
        bool address(uint8_t) override { return false; }
        bool writeByte(uint8_t) override { return false; }
        uint8_t readByte() override { return 0; }

    private:
        sim::I2cBus& bus_;
        sim::Time hold_;
        unsigned starts_ = 0;
    } stall(board.bus(), hold);
    board.bus().attach(&stall);
    std::vector<uint8_t> buffer(10);
    uint16_t length = 10;
    EXPECT_EQ(ReadEEprom_24LC16(0, buffer.data(), &length), 2);
    board.bus().detach(&stall);
    unsigned pieces = 0;
    for (const auto& e : board.bus().events())
        pieces += e.kind == Kind::Byte && e.byte == 0xA1;
    EXPECT_EQ(pieces, 1u) << "not sent again";
}

} // namespace
