// The NAND chip layer on the simulated board: identification, page accesses
// with their begin/end semantics, erase, bad-block test and the selection
// lock, judged by the chip's contents.
#include "harness/nand_board.h"
#include "harness/simulated_board.h"
#include "platform/nand.h"
#include "platform/tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::kMs;

constexpr const char* kInterface = "K9Fx NAND Flash Chip";

class NandChipLayer : public ::testing::Test {
protected:
    void SetUp() override { harness::setUpNandWindow(); }
    void TearDown() override { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }
    sim::NandFlash& flash() { return board.board().nand(); }
    const NandChipOperations& ops() { return *chip.operations; }

    harness::SimulatedBoard board;
    NandChip chip{};
};

TEST_F(NandChipLayer, IdentifiesTheChipByMakerAndDeviceCode)
{
    EXPECT_EQ(nand_initialize_by_name(&chip, "K9Fx NAND Flash"), NandNoSuchInterface);
    ASSERT_EQ(nand_initialize_by_name(&chip, kInterface), Success);
    EXPECT_EQ(chip.makerCode, 0xECu);
    EXPECT_EQ(chip.deviceCode, 0xDAu);
    EXPECT_EQ(chip.blocks, 2048u);
    ASSERT_NE(chip.operations, nullptr);
    EXPECT_EQ(ops().pagesPerBlock(&chip), 64u);
    EXPECT_EQ(ops().bytesPerPage(&chip), 2048u);

    flash().fit(sim::k9f1g08x0m());
    ASSERT_EQ(nand_initialize_by_name(&chip, kInterface), Success);
    EXPECT_EQ(chip.deviceCode, 0xF1u);
    EXPECT_EQ(chip.blocks, 1024u);

    flash().fit(sim::unknownNandChip());
    EXPECT_EQ(nand_initialize_by_name(&chip, kInterface), NandUnknownChip);
    EXPECT_EQ(chip.operations, nullptr);
}

TEST_F(NandChipLayer, PagesWithTheirSpareAreaAndTheBeginEndSemantics)
{
    ASSERT_EQ(nand_initialize_by_name(&chip, kInterface), Success);
    std::vector<uint8_t> data(2112);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i ^ 0x5A);
    EXPECT_EQ(ops().pageWrite(&chip, 700, 12, 0, 2112, data.data(), 1, 1), 0u);
    EXPECT_EQ(flash().page(700, 12), data);

    std::vector<uint8_t> back(2112, 0);
    EXPECT_EQ(ops().pageRead(&chip, 700, 12, 0, 2112, back.data(), 1, 1), 0u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(ops().pageRead(&chip, 700, 12, 2000, 113, back.data(), 1, 1), 1u) << "beyond the spare area";
    EXPECT_EQ(ops().pageRead(&chip, 2048, 0, 0, 1, back.data(), 1, 1), 1u) << "beyond the chip";

    // Load a page in two parts; it is programmed only when the access ends.
    uint8_t a[4] = {1, 2, 3, 4};
    uint8_t b[2] = {9, 8};
    auto programs = flash().statistics().programs;
    EXPECT_EQ(ops().pageWrite(&chip, 701, 0, 10, 4, a, 1, 0), 0u);
    EXPECT_EQ(flash().statistics().programs, programs);
    EXPECT_EQ(ops().pageWrite(&chip, 0, 0, 2050, 2, b, 0, 1), 0u) << "block and page come from the open access";
    EXPECT_EQ(flash().statistics().programs, programs + 1);
    std::vector<uint8_t> page = flash().page(701, 0);
    EXPECT_EQ(page[10], 1);
    EXPECT_EQ(page[13], 4);
    EXPECT_EQ(page[2050], 9);
    EXPECT_EQ(page[2051], 8);
    // Continuing with nothing open does nothing.
    EXPECT_EQ(ops().pageWrite(&chip, 701, 1, 0, 2, b, 0, 1), 1u);
    EXPECT_EQ(ops().pageRead(&chip, 701, 0, 0, 2, back.data(), 0, 1), 1u);
}

TEST_F(NandChipLayer, EraseBadBlockTestAndChipFailures)
{
    ASSERT_EQ(nand_initialize_by_name(&chip, kInterface), Success);
    flash().setPage(40, 3, {0x00, 0x01});
    EXPECT_EQ(ops().blockErase(&chip, 40), 0u);
    EXPECT_TRUE(flash().blockErased(40));

    flash().markFactoryBad(41);
    std::vector<uint8_t> secondPage(2112, 0xFF);
    secondPage[2048] = 0x7F;
    flash().setPage(42, 1, secondPage);
    EXPECT_EQ(ops().badBlockTest(&chip, 41), 1u);
    EXPECT_EQ(ops().badBlockTest(&chip, 42), 1u);
    EXPECT_EQ(ops().badBlockTest(&chip, 43), 0u);

    flash().injectProgramFailure(44, 0);
    uint8_t byte = 0;
    EXPECT_EQ(ops().pageWrite(&chip, 44, 0, 0, 1, &byte, 1, 1), 1u);
    EXPECT_EQ(ops().pageWrite(&chip, 44, 1, 0, 1, &byte, 1, 1), 0u);
    flash().injectEraseFailure(45);
    EXPECT_EQ(ops().blockErase(&chip, 45), 1u);
}

TEST_F(NandChipLayer, AChipThatNeverGetsReadyIsAbandoned)
{
    ASSERT_EQ(nand_initialize_by_name(&chip, kInterface), Success);
    flash().timing().program = 100 * kMs; // far beyond the datasheet's maximum
    uint8_t byte = 0;
    EXPECT_EQ(ops().pageWrite(&chip, 46, 0, 0, 1, &byte, 1, 1), 1u);
    board.runFor(200 * kMs);
    EXPECT_EQ(flash().page(46, 0)[0], 0xFF) << "the reset abandoned the program";
}

// Two users of the chip, each with its own chip object, as the NAND task and
// the flash file system are.
struct Users {
    NandChip first{};
    NandChip second{};
    std::vector<std::string> log;
    harness::SimulatedBoard* board = nullptr;
    uint8_t buffer[8] = {};
};
Users g_users;

void firstUser()
{
    const NandChipOperations& ops = *g_users.first.operations;
    ops.pageRead(&g_users.first, 50, 0, 0, 4, g_users.buffer, 1, 0);
    g_users.log.push_back("first opened");
    usleep(1000ul);
    ops.pageRead(&g_users.first, 50, 0, 4, 4, g_users.buffer + 4, 0, 1);
    g_users.log.push_back("first closed");
}

void secondUser()
{
    g_users.log.push_back("second asks");
    uint8_t byte = 0;
    g_users.second.operations->pageWrite(&g_users.second, 51, 0, 0, 1, &byte, 1, 1);
    g_users.log.push_back("second done");
}

TEST_F(NandChipLayer, OneSelectionAtATime)
{
    g_users = Users{};
    ASSERT_EQ(nand_initialize_by_name(&g_users.first, kInterface), Success);
    ASSERT_EQ(nand_initialize_by_name(&g_users.second, kInterface), Success);
    std::vector<uint8_t> page(2112);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i + 1);
    flash().setPage(50, 0, page);
    Task a = nullptr, b = nullptr;
    ASSERT_EQ(CreateANSICTask(10, firstUser, 0x4000, "first", &a), Success);
    ASSERT_EQ(CreateANSICTask(20, secondUser, 0x4000, "second", &b), Success);
    ASSERT_EQ(RunTask(a), Success);
    board.runFor(100 * sim::kUs);
    ASSERT_EQ(RunTask(b), Success);
    board.runFor(5 * kMs);
    std::vector<std::string> expected{"first opened", "second asks", "first closed", "second done"};
    EXPECT_EQ(g_users.log, expected);
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(g_users.buffer[i], page[i]) << "the page stayed open for the first user";
    EXPECT_EQ(flash().page(51, 0)[0], 0x00);
}

} // namespace
