// Reliability of a commit under power loss: the commit of a changed
// parameter is cut at every clock of its EEPROM traffic (the image's pages,
// the polling through their write cycles, the old header's erasure), and the
// board then boots on what the chip holds. Each cut must leave the old image
// or the new one; the counts per outcome are printed.
//
// The whole walk is long: the default suite tries every 97th cut point
// (fewer under BOARD_TEST_SCALE, any stride by BOARD_POWER_CUT_STRIDE); the
// exhaustive suite tries every one.
#include "bsp/at91sam9263_sw_i2c_params.h"
#include "support/i2c_board.h"
#include "support/test_scale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using testing_support::descriptorImage;
using testing_support::I2cBoard;
using testing_support::placeAtOffset;
using Bytes = std::vector<uint8_t>;
using Contents = std::array<uint8_t, sim::Eeprom24lc16::kSize>;

struct PowerLoss {};

// The application's default descriptor: ids 2-14 with 1 to 12 data bytes.
Bytes defaultDescriptor(uint16_t sequence)
{
    std::vector<std::pair<uint16_t, Bytes>> records;
    for (uint16_t id = 2; id <= 14; ++id)
        records.push_back({id, Bytes(1 + (id * 5) % 12, static_cast<uint8_t>(id * 17))});
    return descriptorImage(sequence, records);
}

Bytes currentBytes()
{
    unsigned total = (currentImage->bytes[2] << 8) | currentImage->bytes[3];
    return Bytes(currentImage->bytes, currentImage->bytes + (total <= kEepromImageSize ? total : 0));
}

struct Outcomes {
    unsigned tried = 0, oldImage = 0, newImage = 0, empty = 0, damaged = 0, other = 0;
};

class PowerCut {
public:
    PowerCut(Contents start, uint16_t id, Bytes value) : start_(start), id_(id), value_(std::move(value)) {}

    // The clocks of an uncut commit and the image it writes.
    uint64_t measure()
    {
        I2cBoard board;
        prepare(board);
        oldImage_ = currentBytes();
        EXPECT_EQ(WriteEEpromParameter(id_, value_.data(), static_cast<uint8_t>(value_.size())), 0);
        newImage_ = currentBytes();
        uint64_t before = board.bus().clocks();
        EXPECT_EQ(CommitBuffer(), 0);
        return board.bus().clocks() - before;
    }

    // Power cut right after the commit returned, in the write cycle of the
    // old header's erasure.
    Contents cutAfter()
    {
        I2cBoard board;
        prepare(board);
        EXPECT_EQ(WriteEEpromParameter(id_, value_.data(), static_cast<uint8_t>(value_.size())), 0);
        EXPECT_EQ(CommitBuffer(), 0);
        EXPECT_TRUE(board.eeprom().busy());
        board.eeprom().cutPower();
        return board.eeprom().contents();
    }

    Contents cutAt(uint64_t clock)
    {
        I2cBoard board;
        prepare(board);
        EXPECT_EQ(WriteEEpromParameter(id_, value_.data(), static_cast<uint8_t>(value_.size())), 0);
        board.eeprom().cutPowerAtClock(clock, [] { throw PowerLoss{}; });
        bool cut = false;
        try {
            CommitBuffer();
        } catch (const PowerLoss&) {
            cut = true;
        }
        EXPECT_TRUE(cut) << clock;
        return board.eeprom().contents();
    }

    void classify(const Contents& contents, Outcomes& outcomes)
    {
        I2cBoard board;
        board.eeprom().load(contents);
        board.boot();
        ++outcomes.tried;
        if (validSector == kEepromNoSector) {
            bool erased = true;
            for (unsigned i = 0; i < kEepromImageSize; ++i)
                erased = erased && currentImage->bytes[i] == 0xFF;
            ++(erased ? outcomes.empty : outcomes.damaged);
            return;
        }
        Bytes image = currentBytes();
        if (image == oldImage_)
            ++outcomes.oldImage;
        else if (image == newImage_)
            ++outcomes.newImage;
        else
            ++outcomes.other;
    }

private:
    void prepare(I2cBoard& board)
    {
        board.eeprom().load(start_);
        board.boot();
    }

    Contents start_;
    uint16_t id_;
    Bytes value_;
    Bytes oldImage_, newImage_;
};

unsigned stride()
{
    const char* text = std::getenv("BOARD_POWER_CUT_STRIDE");
    int value = text != nullptr ? std::atoi(text) : 0;
    if (value > 0)
        return static_cast<unsigned>(value);
    return static_cast<unsigned>(97 / testing_support::testScale());
}

Contents chipWith(unsigned offset, const Bytes& image)
{
    I2cBoard board;
    placeAtOffset(board.eeprom(), offset, image);
    return board.eeprom().contents();
}

void walk(const char* what, const Contents& start, unsigned every = stride())
{
    PowerCut cut(start, 9, {10, 0, 0, 7});
    uint64_t clocks = cut.measure();
    Outcomes outcomes;
    for (uint64_t k = 1; k <= clocks; k += every)
        cut.classify(cut.cutAt(k), outcomes);
    // The last clock as well, whatever the stride, and the erasure's cycle.
    cut.classify(cut.cutAt(clocks), outcomes);
    cut.classify(cut.cutAfter(), outcomes);
    std::printf("%s: %llu clocks in the commit, %u cut points tried: old image %u, new image %u, empty %u, "
                "damaged %u, other %u\n",
                what, static_cast<unsigned long long>(clocks), outcomes.tried, outcomes.oldImage, outcomes.newImage,
                outcomes.empty, outcomes.damaged, outcomes.other);
    EXPECT_EQ(outcomes.oldImage + outcomes.newImage, outcomes.tried) << what << ": a cut lost the data";
    EXPECT_GT(outcomes.oldImage, 0u);
    EXPECT_GT(outcomes.newImage, 0u);
}

TEST(EepromPowerCut, CommitFromSector0CutAtEveryClockLeavesTheOldOrTheNewImage)
{
    walk("commit 0 -> 1024", chipWith(0, defaultDescriptor(1)));
}

TEST(EepromPowerCut, CommitFromSector1CutAtEveryClockLeavesTheOldOrTheNewImage)
{
    walk("commit 1024 -> 0", chipWith(1024, defaultDescriptor(3)));
}

TEST(EepromPowerCutExhaustive, CommitFromSector0CutAtEveryClock)
{
    walk("commit 0 -> 1024, every clock", chipWith(0, defaultDescriptor(1)), 1);
}

TEST(EepromPowerCutExhaustive, CommitFromSector1CutAtEveryClock)
{
    walk("commit 1024 -> 0, every clock", chipWith(1024, defaultDescriptor(3)), 1);
}

} // namespace
