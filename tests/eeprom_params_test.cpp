// The EEPROM parameter store on the simulated chip: the worked images byte
// for byte, parameter reads and writes in RAM, the limits of an image,
// identification between the two sectors, commits alternating sectors, and
// the damaged state.
#include "bsp/at91sam9263_sw_i2c.h"
#include "bsp/at91sam9263_sw_i2c_params.h"
#include "support/i2c_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using testing_support::bytesAtOffset;
using testing_support::descriptorImage;
using testing_support::I2cBoard;
using testing_support::placeAtOffset;
using Bytes = std::vector<uint8_t>;
using Records = std::vector<std::pair<uint16_t, Bytes>>;

const Bytes kErasedHeader(6, 0xFF);

Bytes image(unsigned length)
{
    return Bytes(currentImage->bytes, currentImage->bytes + length);
}

uint16_t totalOfCurrent() { return static_cast<uint16_t>((currentImage->bytes[2] << 8) | currentImage->bytes[3]); }

std::optional<Bytes> read(uint16_t id)
{
    uint8_t buffer[15];
    uint8_t length = 0xEE;
    if (readEEpromParameter(id, buffer, &length) != 0)
        return std::nullopt;
    return Bytes(buffer, buffer + length);
}

class ParameterStore : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(board().bus().violations().empty()) << board().bus().describeViolations();
        EXPECT_TRUE(board().board().faults().empty()) << board().board().faults().describe();
    }
    void bootWith(const Bytes& sector0, const Bytes& sector1)
    {
        placeAtOffset(board().eeprom(), kEepromSector0, sector0);
        placeAtOffset(board().eeprom(), kEepromSector1, sector1);
        board().boot();
    }
    void settle() { board().runFor(6 * sim::kMs); }
    I2cBoard& board() { return *board_; }
    // A new board in place of the current one (one board at a time).
    I2cBoard& renew()
    {
        TearDown();
        board_.reset();
        board_ = std::make_unique<I2cBoard>();
        return *board_;
    }

private:
    std::unique_ptr<I2cBoard> board_ = std::make_unique<I2cBoard>();
};

const Bytes kExample = {0x00, 0x01, 0x00, 0x0C, 0xFD, 0x2D, 0x00, 0x82, 0x12, 0x34, 0xFF, 0xFF};

TEST_F(ParameterStore, TheWorkedImagesByteForByte)
{
    EXPECT_EQ(descriptorImage(1, {{8, {0x12, 0x34}}}), kExample) << "the test's own image builder";
    bootWith(kExample, kErasedHeader);
    ASSERT_EQ(validSector, kEepromSector0);
    EXPECT_EQ(writeSector, kEepromSector1);
    EXPECT_EQ(image(12), kExample);
    EXPECT_EQ(checkChkSum(currentImage), 0);
    EXPECT_EQ(read(8), (Bytes{0x12, 0x34}));

    EXPECT_EQ(WriteEEpromParameter(9, Bytes{0x05}.data(), 1), 0);
    EXPECT_EQ(image(15), (Bytes{0x00, 0x01, 0x00, 0x0F, 0xFC, 0x94, 0x00, 0x82, 0x12, 0x34, 0x00, 0x91, 0x05, 0xFF,
                                0xFF}));
    EXPECT_EQ(read(9), (Bytes{0x05})) << "read back at once, uncommitted";

    EXPECT_EQ(WriteEEpromParameter(8, Bytes{1, 2, 3}.data(), 3), 0);
    EXPECT_EQ(image(16), descriptorImage(1, {{8, {1, 2, 3}}, {9, {0x05}}})) << "replaced in place, order kept";
    EXPECT_EQ(bytesAtOffset(board().eeprom(), 0, 12), kExample) << "only a commit writes the EEPROM";
}

TEST_F(ParameterStore, ReadsFindTheFirstOfTwinsAndNeverTheEndMark)
{
    bootWith(descriptorImage(3, {{5, {1}}, {6, {2, 2}}, {5, {3, 3, 3}}}), kErasedHeader);
    EXPECT_EQ(read(5), (Bytes{1}));
    EXPECT_EQ(read(6), (Bytes{2, 2}));
    EXPECT_EQ(read(0xFFF), std::nullopt);
    EXPECT_EQ(read(0x1005), std::nullopt) << "ids compare as 16-bit numbers";
    EXPECT_EQ(read(7), std::nullopt);
    uint8_t length = 0;
    uint8_t buffer[15];
    EXPECT_EQ(readNetParameter(7, buffer, &length), 1);
    EXPECT_EQ(readNetParameter(6, buffer, &length), 0);
    EXPECT_EQ(length, 2);
}

TEST_F(ParameterStore, ValuesARecordCannotHoldAreRefusedWith8)
{
    bootWith(kExample, kErasedHeader);
    Bytes sixteen(16, 7);
    EXPECT_EQ(WriteEEpromParameter(3, sixteen.data(), 16), 8) << "data of 16 bytes";
    EXPECT_EQ(WriteEEpromParameter(0xFFF, sixteen.data(), 1), 8) << "the end mark's id";
    EXPECT_EQ(WriteEEpromParameter(0x1008, sixteen.data(), 1), 8) << "would be stored as id 8";
    EXPECT_EQ(image(12), kExample);
    EXPECT_EQ(WriteEEpromParameter(0xFFE, sixteen.data(), 15), 0);
    EXPECT_EQ(read(0xFFE), Bytes(15, 7));
}

// The boundary cases of a full 1000-byte image (990 bytes in use), at the 256 a sector holds
// intact: a current image of 246 bytes.
TEST_F(ParameterStore, ImageLimitBoundaries)
{
    // Records of 15 data bytes (17 each) and one of 9: 6 + 13 * 17 + 11 + 2 = 240;
    // one more of 4 bytes makes 246.
    Records records;
    for (uint16_t id = 20; id < 33; ++id)
        records.push_back({id, Bytes(15, static_cast<uint8_t>(id))});
    records.push_back({40, Bytes(9, 0x40)});
    records.push_back({41, Bytes(4, 0x41)});
    Bytes start = descriptorImage(7, records);
    ASSERT_EQ(start.size(), 246u);

    struct Case {
        const char* what;
        uint16_t id;
        uint8_t length;
        int32_t result;
        unsigned newTotal;
    };
    const Case cases[] = {
        {"10 bytes replacing a longer record: 246 + 10 reaches 256", 20, 10, 8, 246},
        {"9 bytes appended: 257 bytes", 50, 9, 8, 246},
        {"9 bytes replacing the record of 9", 40, 9, 0, 246},
        {"9 bytes replacing a record of 15", 21, 9, 0, 240},
        {"8 bytes appended: exactly 256", 50, 8, 0, 256},
    };
    for (const Case& c : cases) {
        I2cBoard& fresh = renew();
        placeAtOffset(fresh.eeprom(), 0, start);
        fresh.boot();
        ASSERT_EQ(totalOfCurrent(), 246);
        Bytes value(c.length, 0xA5);
        EXPECT_EQ(WriteEEpromParameter(c.id, value.data(), c.length), c.result) << c.what;
        EXPECT_EQ(totalOfCurrent(), c.newTotal) << c.what;
        EXPECT_EQ(checkChkSum(currentImage), 0) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(read(c.id), value) << c.what;
            EXPECT_EQ(CommitBuffer(), 0) << c.what << ": an image the store accepts fits its sector";
            fresh.runFor(6 * sim::kMs);
            EXPECT_EQ(bytesAtOffset(fresh.eeprom(), 1024, c.newTotal), image(c.newTotal)) << c.what;
        } else {
            EXPECT_EQ(image(246), start) << c.what << ": nothing changed";
        }
    }
}

// Identification between the two sectors, as the store finds them at boot.
TEST_F(ParameterStore, IdentificationTable)
{
    const Bytes s1 = descriptorImage(1, {{8, {1, 2, 3, 4, 5, 6}}});
    const Bytes s1b = descriptorImage(1, {{9, {9, 9, 9, 9}}});
    const Bytes s2 = descriptorImage(2, {{8, {6, 5, 4, 3, 2, 1}}});
    const Bytes seq256 = descriptorImage(0x0100, {{10, {10, 10, 10, 10}}});
    Bytes s2bad = s2;
    s2bad[8] ^= 0x01;
    Bytes s1bad = s1;
    s1bad[7] ^= 0x10;
    Bytes raw300 = descriptorImage(4, {{3, {3}}});
    raw300[2] = 0x01;
    raw300[3] = 0x2C; // total 300
    Bytes sequenceFFFF = s2;
    sequenceFFFF[0] = sequenceFFFF[1] = 0xFF;

    struct Case {
        const char* what;
        Bytes sector0, sector1;
        uint16_t valid, write;
        std::optional<Bytes> loaded; // image in currentImage (nullopt: not checked)
        bool erased0, erased1;       // headers erased after the boot
    };
    const Case cases[] = {
        {"both erased: empty", kErasedHeader, kErasedHeader, kEepromNoSector, kEepromNoSector, Bytes(16, 0xFF), true,
         true},
        {"equal sequences: sector 0, sector 1 erased", s1, s1b, 0, 1024, s1, false, true},
        {"larger sequence wrong checksum: the other", s2bad, s1b, 1024, 0, s1b, true, false},
        {"sector 1 erased, sector 0 at 0x0100", seq256, kErasedHeader, 0, 1024, seq256, false, true},
        {"sector 1 newer", s1, s2, 1024, 0, s2, true, false},
        {"sequence 0xFFFF counts as 0", sequenceFFFF, s1b, 1024, 0, s1b, false, false},
        {"both wrong: damaged, no write sector", s1bad, s2bad, kEepromNoSector, kEepromNoSector, std::nullopt, false,
         false},
        {"an image longer than 256 bytes is refused", raw300, s1b, 1024, 0, s1b, true, false},
    };
    for (const Case& c : cases) {
        I2cBoard& fresh = renew();
        placeAtOffset(fresh.eeprom(), 0, c.sector0);
        placeAtOffset(fresh.eeprom(), 1024, c.sector1);
        fresh.boot();
        fresh.runFor(6 * sim::kMs);
        EXPECT_EQ(validSector, c.valid) << c.what;
        EXPECT_EQ(writeSector, c.write) << c.what;
        if (c.loaded) {
            EXPECT_EQ(image(static_cast<unsigned>(c.loaded->size())), *c.loaded) << c.what;
        }
        EXPECT_EQ(bytesAtOffset(fresh.eeprom(), 0, 6) == kErasedHeader, c.erased0) << c.what;
        EXPECT_EQ(bytesAtOffset(fresh.eeprom(), 1024, 6) == kErasedHeader, c.erased1) << c.what;
    }
}

TEST_F(ParameterStore, EmptyStoreAnswersEveryCallAsNothingStored)
{
    bootWith(kErasedHeader, kErasedHeader);
    EXPECT_EQ(IdentifyValidSector(), 9);
    EXPECT_EQ(image(1000), Bytes(1000, 0xFF));
    EXPECT_EQ(read(8), std::nullopt);
    EXPECT_EQ(WriteEEpromParameter(8, Bytes{1}.data(), 1), 8);
    EXPECT_EQ(CommitBuffer(), 1);
    settle();
    EXPECT_EQ(board().eeprom().pageWrites().size(), 0u) << "nothing written";
}

TEST_F(ParameterStore, CommitsAlternateSectorsAndEraseTheOldHeader)
{
    bootWith(kExample, kErasedHeader);
    ASSERT_EQ(WriteEEpromParameter(9, Bytes{0x05}.data(), 1), 0);
    Bytes first = image(15);
    ASSERT_EQ(CommitBuffer(), 0);
    settle();
    EXPECT_EQ(validSector, 1024);
    EXPECT_EQ(writeSector, 0);
    EXPECT_EQ(bytesAtOffset(board().eeprom(), 1024, 15), first);
    EXPECT_EQ(Bytes(board().eeprom().contents().begin() + 512, board().eeprom().contents().begin() + 527), first)
        << "sector 1 is at physical byte 512";
    EXPECT_EQ(bytesAtOffset(board().eeprom(), 0, 6), kErasedHeader);
    EXPECT_EQ(bytesAtOffset(board().eeprom(), 6, 6), Bytes(kExample.begin() + 6, kExample.end()))
        << "only the header is erased";

    ASSERT_EQ(WriteEEpromParameter(10, Bytes{1, 2, 3, 4}.data(), 4), 0);
    Bytes second = image(21);
    ASSERT_EQ(CommitBuffer(), 0);
    settle();
    EXPECT_EQ(validSector, 0);
    EXPECT_EQ(writeSector, 1024);
    EXPECT_EQ(bytesAtOffset(board().eeprom(), 0, 21), second);
    EXPECT_EQ(bytesAtOffset(board().eeprom(), 1024, 6), kErasedHeader);

    // A reboot finds the last commit.
    EXPECT_EQ(IdentifyValidSector(), 0);
    EXPECT_EQ(validSector, 0);
    EXPECT_EQ(read(10), (Bytes{1, 2, 3, 4}));
}

TEST_F(ParameterStore, RecordsRunningPastTheImageAreNotPartOfIt)
{
    bootWith(kExample, kErasedHeader);
    // A raw image in RAM: total 14, a record at offset 10 claiming 15 bytes.
    Bytes raw = {0x00, 0x01, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x82, 0x12, 0x34, 0x00, 0x5F, 0x01, 0x02};
    std::copy(raw.begin(), raw.end(), currentImage->bytes);
    EXPECT_EQ(read(8), (Bytes{0x12, 0x34}));
    EXPECT_EQ(read(5), std::nullopt) << "its data would run past the image";
    EXPECT_EQ(WriteEEpromParameter(9, Bytes{7}.data(), 1), 0);
    EXPECT_EQ(image(15), descriptorImage(1, {{8, {0x12, 0x34}}, {9, {7}}})) << "the broken record is dropped";

    // A total beyond the buffer: nothing is read from it.
    currentImage->bytes[2] = 0x03;
    currentImage->bytes[3] = 0xE9; // 1001
    EXPECT_EQ(read(8), std::nullopt);
    EXPECT_EQ(CommitBuffer(), 1);
    // A total of 1000 whose walk meets no end mark stops at the buffer's end.
    memset(currentImage->bytes + 6, 0x00, 994);
    currentImage->bytes[2] = 0x03;
    currentImage->bytes[3] = 0xE8; // 1000: records of id 0, length 0
    EXPECT_EQ(read(1), std::nullopt);
}

// A bus fault that passes while the sectors are checked must not let a
// commit write what was read as a good image and erase the header of the
// sector that holds the good data.
class StartCounter : public sim::I2cDevice {
public:
    explicit StartCounter(std::function<void(unsigned)> onStart) : onStart_(std::move(onStart)) {}
    void start() override { onStart_(++starts_); }
    bool address(uint8_t) override { return false; }
    bool writeByte(uint8_t) override { return false; }
    uint8_t readByte() override { return 0xFF; }

private:
    std::function<void(unsigned)> onStart_;
    unsigned starts_ = 0;
};

TEST_F(ParameterStore, APassingFaultDuringIdentificationLeavesNoCommitToEraseTheGoodSector)
{
    const Bytes good = descriptorImage(5, {{8, {1, 2, 3, 4, 5, 6}}});
    bootWith(good, kErasedHeader);
    ASSERT_EQ(validSector, 0);
    // Two header reads (two STARTs each), then the check of sector 0 finds
    // the chip gone (5); sector 1's erased header fails its check with 1,
    // the code identification answers.
    StartCounter fault([&](unsigned start) {
        if (start == 5)
            board().eeprom().setPresent(false);
    });
    board().bus().attach(&fault);
    EXPECT_EQ(IdentifyValidSector(), 1);
    board().bus().detach(&fault);
    board().eeprom().setPresent(true);
    EXPECT_EQ(writeSector, kEepromNoSector) << "damaged: no write sector";
    EXPECT_EQ(WriteEEpromParameter(9, Bytes{1}.data(), 1), 0) << "applied to the bytes last read";
    EXPECT_EQ(CommitBuffer(), 1) << "refused";
    settle();
    EXPECT_EQ(bytesAtOffset(board().eeprom(), 0, static_cast<unsigned>(good.size())), good) << "the good sector intact";
    EXPECT_EQ(IdentifyValidSector(), 0);
    EXPECT_EQ(read(8), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(ParameterStore, IdentificationRightAfterARawWriteWaitsOutTheWriteCycle)
{
    bootWith(kErasedHeader, kErasedHeader);
    for (sim::Time cycle : {1 * sim::kMs, 5 * sim::kMs, 20 * sim::kMs}) {
        board().eeprom().setWriteCycle(cycle);
        Bytes descriptor = descriptorImage(1, {{8, {1, 2, 3, 4, 5, 6}}, {9, {1, 2, 3, 4}}});
        uint16_t length = static_cast<uint16_t>(descriptor.size());
        ASSERT_EQ(WriteEEprom_24LC16(0, descriptor.data(), &length), 0);
        EXPECT_TRUE(board().eeprom().busy());
        EXPECT_EQ(IdentifyValidSector(), 0) << "write cycle " << cycle << " ns";
        EXPECT_EQ(image(static_cast<unsigned>(descriptor.size())), descriptor);
        board().runFor(cycle + sim::kMs);
        Bytes erased(6, 0xFF);
        length = 6;
        ASSERT_EQ(WriteEEprom_24LC16(0, erased.data(), &length), 0);
        board().runFor(cycle + sim::kMs);
    }
}

} // namespace
