// The NAND chip model against the datasheet's command sequences, through
// the EBI0 chip select 3 window of the simulated bus.
#include "chip/nand.h"
#include "sim/board.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::kUs;

class SimNand : public ::testing::Test {
protected:
    void SetUp() override { openWindow(); }

    void openWindow()
    {
        using namespace nand_window;
        bus().write32(kSmc0Base + SMC_CYCLE_CS3, 0x00050005);
        bus().write32(kSmc0Base + SMC_MODE_CS3, 3);
        bus().write32(kMatrixBase + CCFG_EBI0CSA, EBI0CSA_CS3A);
    }
    sim::Bus& bus() { return board.bus(); }
    sim::NandFlash& chip() { return board.nand(); }

    void cmd(uint8_t c) { bus().write8(nand::kCleAddress, c); }
    void addr(uint8_t a) { bus().write8(nand::kAleAddress, a); }
    void data(uint8_t d) { bus().write8(nand::kDataAddress, d); }
    uint8_t out() { return bus().read8(nand::kDataAddress); }
    void fullAddress(unsigned column, unsigned row)
    {
        addr(static_cast<uint8_t>(column));
        addr(static_cast<uint8_t>(column >> 8));
        for (unsigned i = 0; i < chip().type().rowCycles; ++i)
            addr(static_cast<uint8_t>(row >> (8 * i)));
    }
    uint8_t status()
    {
        cmd(nand::CMD_READ_STATUS);
        return out();
    }
    void program(unsigned row, unsigned column, const std::vector<uint8_t>& bytes)
    {
        cmd(nand::CMD_PROGRAM);
        fullAddress(column, row);
        for (uint8_t b : bytes)
            data(b);
        cmd(nand::CMD_PROGRAM_CONFIRM);
    }
    void readSetup(unsigned row, unsigned column)
    {
        cmd(nand::CMD_READ);
        fullAddress(column, row);
        cmd(nand::CMD_READ_CONFIRM);
    }
    void expectNoFaults() { EXPECT_TRUE(board.faults().empty()) << board.faults().describe(); }

    sim::Board board;
};

TEST_F(SimNand, ReadIdOfEachChip)
{
    for (const sim::NandChipType* type : {&sim::k9f2g08uxa(), &sim::k9f1g08x0m()}) {
        chip().fit(*type);
        cmd(nand::CMD_READ_ID);
        addr(0x00);
        for (uint8_t expected : type->id)
            EXPECT_EQ(out(), expected) << type->name;
    }
    std::vector<uint8_t> k9f2g{0xEC, 0xDA};
    EXPECT_EQ(sim::k9f2g08uxa().id[0], k9f2g[0]);
    EXPECT_EQ(sim::k9f2g08uxa().id[1], k9f2g[1]);
    EXPECT_EQ(sim::k9f1g08x0m().id[1], 0xF1);
    expectNoFaults();
}

TEST_F(SimNand, TheWindowIsDeadUntilChipSelect3IsGivenToTheNandLogic)
{
    bus().write32(nand_window::kMatrixBase + nand_window::CCFG_EBI0CSA, 0);
    cmd(nand::CMD_READ_ID);
    addr(0x00);
    EXPECT_EQ(out(), 0xFF);
    EXPECT_EQ(chip().statistics().ignoredAccesses, 3u);
    // A 16-bit bus set-up does not drive the 8-bit chip either.
    openWindow();
    bus().write32(nand_window::kSmc0Base + nand_window::SMC_MODE_CS3, 0x1003);
    cmd(nand::CMD_READ_ID);
    EXPECT_EQ(chip().statistics().ignoredAccesses, 4u);
    openWindow();
    cmd(nand::CMD_READ_ID);
    addr(0x00);
    EXPECT_EQ(out(), 0xEC);
    expectNoFaults();
}

TEST_F(SimNand, ReadIsBusyForTrThenOutputsFromTheColumn)
{
    std::vector<uint8_t> page(2112);
    for (unsigned i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i * 3);
    chip().setPage(5, 9, page);
    readSetup(5 * 64 + 9, 2046);
    EXPECT_FALSE(chip().ready());
    EXPECT_EQ(status() & nand::STATUS_READY, 0);
    board.runFor(25 * kUs - 1);
    EXPECT_EQ(status() & nand::STATUS_READY, 0);
    board.runFor(1);
    EXPECT_EQ(status(), nand::STATUS_READY | nand::STATUS_NOT_PROTECTED);
    cmd(nand::CMD_READ); // back to the data output
    for (unsigned i = 2046; i < 2052; ++i)
        EXPECT_EQ(out(), page[i]) << i;
    // Random data output to another column, no new busy time.
    cmd(nand::CMD_RANDOM_OUT);
    addr(0x10);
    addr(0x00);
    cmd(nand::CMD_RANDOM_OUT_CONFIRM);
    EXPECT_EQ(out(), page[0x10]);
    // A 32-bit read is four byte cycles, lowest first.
    uint32_t word = bus().read32(nand::kDataAddress);
    EXPECT_EQ(word, static_cast<uint32_t>(page[0x11] | page[0x12] << 8 | page[0x13] << 16 | page[0x14] << 24));
    EXPECT_EQ(chip().statistics().pageReads, 1u);
    expectNoFaults();
}

TEST_F(SimNand, ProgrammingOnlyClearsBitsAndEraseSetsThemAgain)
{
    program(70, 0, {0xF0, 0x3C});
    board.runFor(199 * kUs);
    EXPECT_EQ(status() & nand::STATUS_READY, 0) << "tPROG";
    board.runFor(1 * kUs);
    EXPECT_EQ(status(), nand::STATUS_READY | nand::STATUS_NOT_PROTECTED);
    program(70, 0, {0x0F, 0xFF});
    board.runFor(200 * kUs);
    EXPECT_EQ(chip().page(1, 6)[0], 0x00);
    EXPECT_EQ(chip().page(1, 6)[1], 0x3C);
    EXPECT_EQ(chip().page(1, 6)[2], 0xFF) << "bytes not loaded stay as they were";

    // Random data input reaches the spare area of the same page register.
    cmd(nand::CMD_PROGRAM);
    fullAddress(100, 71);
    data(0x11);
    cmd(nand::CMD_RANDOM_IN);
    addr(0x00);
    addr(0x08); // column 2048
    data(0x22);
    cmd(nand::CMD_PROGRAM_CONFIRM);
    board.runFor(200 * kUs);
    EXPECT_EQ(chip().page(1, 7)[100], 0x11);
    EXPECT_EQ(chip().page(1, 7)[2048], 0x22);

    cmd(nand::CMD_ERASE);
    addr(64); // row of block 1, any page
    addr(0);
    addr(0);
    cmd(nand::CMD_ERASE_CONFIRM);
    board.runFor(1499 * kUs);
    EXPECT_EQ(status() & nand::STATUS_READY, 0) << "tBERS";
    board.runFor(1 * kUs);
    EXPECT_NE(status() & nand::STATUS_READY, 0);
    EXPECT_TRUE(chip().blockErased(1));
    EXPECT_EQ(chip().page(1, 6)[0], 0xFF);
    expectNoFaults();
}

TEST_F(SimNand, InjectedFailuresSetTheStatusFailBitAndChangeNothing)
{
    chip().injectProgramFailure(3, 4);
    program(3 * 64 + 4, 0, {0x00});
    board.runFor(1000 * kUs);
    EXPECT_EQ(status(), nand::STATUS_READY | nand::STATUS_NOT_PROTECTED | nand::STATUS_FAIL);
    EXPECT_EQ(chip().page(3, 4)[0], 0xFF);
    chip().setPage(6, 0, {0x12});
    chip().injectEraseFailure(6);
    cmd(nand::CMD_ERASE);
    for (uint8_t a : {uint8_t(0x80), uint8_t(0x01), uint8_t(0)}) // row 6 x 64
        addr(a);
    cmd(nand::CMD_ERASE_CONFIRM);
    board.runFor(2000 * kUs);
    EXPECT_NE(status() & nand::STATUS_FAIL, 0);
    EXPECT_EQ(chip().page(6, 0)[0], 0x12);
    program(7 * 64, 0, {0x00});
    board.runFor(1000 * kUs);
    EXPECT_EQ(status() & nand::STATUS_FAIL, 0) << "the next good operation clears it";
    expectNoFaults();
}

TEST_F(SimNand, MisuseIsReportedAsFaults)
{
    program(0, 0, {0x00});
    cmd(nand::CMD_READ); // while busy
    EXPECT_EQ(board.faults().all().size(), 1u);
    board.runFor(1000 * kUs);
    data(0x00); // no program open
    EXPECT_EQ(board.faults().all().size(), 2u);
    readSetup(2048 * 64, 0); // beyond the chip
    EXPECT_EQ(board.faults().all().size(), 3u);
    bus().write8(nand::kWindowBase | (3u << 21), 0x00); // both latches
    EXPECT_EQ(board.faults().all().size(), 4u);
    // Reset abandons an operation in progress.
    board.faults().clear();
    program(1, 0, {0x00});
    cmd(nand::CMD_RESET);
    board.runFor(1000 * kUs);
    EXPECT_EQ(chip().page(0, 1)[0], 0xFF);
    expectNoFaults();
}

TEST_F(SimNand, TheSmallerChipTakesTwoRowCycles)
{
    chip().fit(sim::k9f1g08x0m());
    program(1023 * 64 + 63, 0, {0x5A});
    board.runFor(1000 * kUs);
    EXPECT_EQ(chip().page(1023, 63)[0], 0x5A);
    // After four address cycles the next byte is data.
    cmd(nand::CMD_PROGRAM);
    fullAddress(0, 2 * 64);
    data(0x77);
    cmd(nand::CMD_PROGRAM_CONFIRM);
    board.runFor(1000 * kUs);
    EXPECT_EQ(chip().page(2, 0)[0], 0x77);
    expectNoFaults();
}

} // namespace
