// "NfIodev0" under random register numbers, values and command sequences
// from the application, commands while busy included: every answer as the
// tables give it, nothing written, erased or marked without its guard word,
// nothing outside blocks 2-511 and outside the region's first 2048 bytes
// touched.
#include "harness/nand_board.h"
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/src/nandflash_iodev.h"
#include "kernel/7731-kernel/src/nandflash_iodev_guard_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using sim::kMs;
using sim::kUs;

constexpr size_t kRegionSize = 131072;

class NandBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness::bootWithNand(board);
        ASSERT_EQ(RequestIODevice("NfIodev0", &device), Success);
        void* start = nullptr;
        Value length = 0;
        ASSERT_EQ(RequestMemoryRegion("_nandflashbuf", &start, &length), Success);
        region = static_cast<uint8_t*>(start);
        board.runFor(1 * kMs);
        // A canary beyond the first 2048 bytes, and known pages outside the
        // reachable blocks.
        for (size_t i = 2048; i < kRegionSize; ++i)
            region[i] = static_cast<uint8_t>(i * 13);
        for (unsigned block : {0u, 1u, 512u, 513u, 2047u})
            chip().setPage(block, 0, std::vector<uint8_t>(2112, static_cast<uint8_t>(block)));
    }
    sim::NandFlash& chip() { return board.board().nand(); }

    Value pick(std::mt19937& rng, std::initializer_list<Value> interesting)
    {
        std::vector<Value> values(interesting);
        if (rng() % 3 == 0)
            return static_cast<Value>(rng());
        return values[rng() % values.size()];
    }

    void checkUntouched()
    {
        for (size_t i = 2048; i < kRegionSize; ++i)
            ASSERT_EQ(region[i], static_cast<uint8_t>(i * 13)) << "region byte " << i;
        for (unsigned block : {0u, 1u, 512u, 513u, 2047u})
            EXPECT_EQ(chip().page(block, 0), std::vector<uint8_t>(2112, static_cast<uint8_t>(block))) << block;
        for (unsigned block = 514; block < 2047; ++block)
            ASSERT_TRUE(chip().blockErased(block)) << block;
        EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
    }

    // One random register call; checks the answer against the tables.
    void randomCall(std::mt19937& rng, bool guardWordsAllowed)
    {
        Value busyBefore = 0;
        ASSERT_EQ(ReadIODeviceRegister(device, 8, &busyBefore), Success);
        if (rng() % 4 == 0) {
            Value reg = pick(rng, {0, 1, 5, 9, 10, 11, 94, 0x80000000u, 0xFFFFFFFFu});
            Value value = 0x5A5A5A5A;
            Error answer = ReadIODeviceRegister(device, reg, &value);
            EXPECT_EQ(answer, reg <= 9 ? 0u : 94u) << reg;
            if (reg == 0 || reg > 9) {
                EXPECT_EQ(value, 0x5A5A5A5Au) << reg;
            }
            return;
        }
        Value reg = pick(rng, {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 8, 9, 0xFFFFFFFFu});
        Value value = 0;
        switch (reg) {
        case 0: value = pick(rng, {0, 1, 2, 3, 100, 511, 512, 513, 2047, 0xFFFFFFFFu}); break;
        case 1: value = pick(rng, {0, 1, 63, 64, 0xFFFFFFFFu}); break;
        case 2: value = pick(rng, {0, 1000, 2047, 2048, 2112, 0xFFFFFFFFu}); break;
        case 3: value = pick(rng, {0, 1, 1000, 2000, 2048, 2049, 0xFFFFFFFFu}); break;
        case 6:
            value = guardWordsAllowed ? pick(rng, {NANDFLASH_WRITE_GUARD_WORD, NANDFLASH_ERASE_GUARD_WORD,
                                                   NANDFLASH_MARK_BAD_GUARD_WORD, 0})
                                      : pick(rng, {0, 1, NANDFLASH_WRITE_GUARD_WORD ^ 1, NANDFLASH_ERASE_GUARD_WORD + 1});
            if (!guardWordsAllowed && (value == NANDFLASH_WRITE_GUARD_WORD || value == NANDFLASH_ERASE_GUARD_WORD ||
                                       value == NANDFLASH_MARK_BAD_GUARD_WORD))
                value = 0;
            break;
        case 7: value = pick(rng, {0, 1, 2, 3, 4, 5, 6, 7, 0x80000000u, 0xFFFFFFFFu}); break;
        default: value = pick(rng, {0, 1, 0xFFFFFFFFu}); break;
        }
        if (reg == 6 && guardWordsAllowed)
            ++guardWrites;
        Error answer = WriteIODeviceRegister(device, reg, value);
        Error expected = 0;
        switch (reg) {
        case 0: expected = value >= 2 && value <= 512 ? 0 : 1; break;
        case 1: expected = value < 64 ? 0 : 1; break;
        case 2: expected = value < 2048 ? 0 : 1; break;
        case 3: expected = value <= 2048 ? 0 : 1; break;
        case 4: case 5: case 6: expected = 0; break;
        case 7: expected = busyBefore == 0 && static_cast<int32_t>(value) < 6 ? 0 : 1; break;
        default: expected = 94; break;
        }
        EXPECT_EQ(answer, expected) << "write register " << reg << " := " << value << " busy " << busyBefore;
        if (reg == 7 && answer == 0)
            ++accepted;
        if (rng() % 2 == 0)
            std::memset(region, static_cast<int>(rng() & 0xFF), 2048);
        static const sim::Time gaps[] = {0, 1 * kUs, 30 * kUs, 300 * kUs, 1 * kMs, 3 * kMs};
        board.runFor(gaps[rng() % 6]);
    }

    harness::SimulatedBoard board;
    IODevice device = nullptr;
    uint8_t* region = nullptr;
    unsigned accepted = 0;
    unsigned guardWrites = 0;
};

TEST_F(NandBadInput, WithoutGuardWordsTheChipNeverChanges)
{
    std::mt19937 rng(1234);
    chip().setPage(100, 5, std::vector<uint8_t>(2112, 0x42));
    unsigned calls = 3000; // quick everywhere, qemu-arm included
    for (unsigned i = 0; i < calls && !HasFatalFailure(); ++i)
        randomCall(rng, false);
    board.runFor(10 * kMs);
    EXPECT_GT(accepted, calls / 20) << "the walk reached the command register often enough";
    EXPECT_EQ(chip().statistics().programs, 0u);
    EXPECT_EQ(chip().statistics().erases, 0u);
    EXPECT_EQ(chip().page(100, 5), std::vector<uint8_t>(2112, 0x42));
    for (unsigned block = 2; block < 512; ++block)
        if (block != 100) {
            ASSERT_TRUE(chip().blockErased(block)) << block;
        }
    checkUntouched();
}

TEST_F(NandBadInput, WithGuardWordsOnlyReachableBlocksChange)
{
    std::mt19937 rng(99);
    unsigned calls = 3000; // quick everywhere, qemu-arm included
    for (unsigned i = 0; i < calls && !HasFatalFailure(); ++i)
        randomCall(rng, true);
    board.runFor(10 * kMs);
    EXPECT_GT(chip().statistics().programs + chip().statistics().erases, 0u) << "some guarded commands ran";
    EXPECT_LE(chip().statistics().programs + chip().statistics().erases, 2ull * guardWrites)
        << "at most one guarded command (two programs for a mark) per guard word written";
    checkUntouched();
}

} // namespace
