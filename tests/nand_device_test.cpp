// "NfIodev0" as the application reaches it by name, judged by the NAND
// chip's contents and the device's register answers.
#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "harness/nand_application.h"
#include "harness/nand_board.h"
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/kernel_image.h"
#include "kernel/7731-kernel/src/nandflash_iodev.h"
#include "platform/boot.h"
#include "kernel/7731-kernel/src/nandflash_iodev_guard_words.h"
#include "platform/flash_ranges.h"
#include "platform/host_tasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using harness::VkNandflash;
using sim::kMs;
using sim::kUs;

std::vector<uint8_t> pattern(unsigned seed, size_t size = 2048)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return bytes;
}

class NandDeviceBase : public ::testing::Test {
protected:
    sim::NandFlash& chip() { return board.board().nand(); }

    void lookUp()
    {
        ASSERT_EQ(RequestIODevice("NfIodev0", &device), Success);
        void* start = nullptr;
        Value length = 0;
        ASSERT_EQ(RequestMemoryRegion("_nandflashbuf", &start, &length), Success);
        EXPECT_EQ(length, 131072u);
        region = static_cast<uint8_t*>(start);
    }

    Error writeReg(Value reg, Value value) { return WriteIODeviceRegister(device, reg, value); }
    Value readReg(Value reg)
    {
        Value value = 0xDEADBEEF;
        EXPECT_EQ(ReadIODeviceRegister(device, reg, &value), Success) << "register " << reg;
        return value;
    }
    // Issues a command as the client does and waits for busy 0.
    void run(Value command)
    {
        ASSERT_EQ(writeReg(7, command), Success);
        for (int i = 0; i < 100 && readReg(8) != 0; ++i)
            board.runFor(1 * kMs);
        ASSERT_EQ(readReg(8), 0u) << "command " << command << " never completed";
    }
    void setRange(Value block, Value page, Value offset, Value length)
    {
        ASSERT_EQ(writeReg(0, block), Success);
        ASSERT_EQ(writeReg(1, page), Success);
        ASSERT_EQ(writeReg(2, offset), Success);
        ASSERT_EQ(writeReg(3, length), Success);
        ASSERT_EQ(writeReg(4, 1), Success);
        ASSERT_EQ(writeReg(5, 1), Success);
    }

    // The driver alone on the board, its entries called as the OS calls them
    // (no other device, no boot module yet): for the start-up's failure paths.
    void registerAlone(bool windowSetUp = true)
    {
        if (windowSetUp)
            harness::setUpNandWindow();
        std::string reason;
        ASSERT_TRUE(platform::placeMemoryRegions(kernelImage(), &reason)) << reason;
        ASSERT_EQ(nandflash_iodev_register(), Success);
        lookUp();
    }

    harness::SimulatedBoard board;
    IODevice device = nullptr;
    uint8_t* region = nullptr;
};

class NandDevice : public NandDeviceBase {
protected:
    void SetUp() override
    {
        harness::bootWithNand(board);
        lookUp();
        board.runFor(1 * kMs);
        ASSERT_EQ(readReg(8), 0u) << "the task has initialised the chip";
        ASSERT_EQ(client.open(), VkNandflash::Status::Ok);
    }
    void TearDown() override { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }

    VkNandflash client;
};

// --- start-up ----------------------------------------------------------------

TEST_F(NandDeviceBase, StartValuesAndBusyUntilTheTaskHasInitialisedTheChip)
{
    registerAlone();
    EXPECT_EQ(readReg(1), 0xFFFFFFFFu);
    EXPECT_EQ(readReg(2), 0xFFFFFFFFu);
    for (Value reg = 3; reg <= 7; ++reg)
        EXPECT_EQ(readReg(reg), 0u) << reg;
    EXPECT_EQ(readReg(8), 1u);
    EXPECT_EQ(readReg(9), 5u);
    EXPECT_EQ(writeReg(7, 5), 1u) << "no command before the task runs";

    // The task created before the boot module's flag waits for it, looking
    // every 10 ms.
    ASSERT_EQ(nandflash_iodev_init(), 0u);
    board.runFor(50 * kMs);
    EXPECT_EQ(readReg(8), 1u);
    EXPECT_EQ(chip().statistics().dataOut, 0u) << "the chip is untouched before the flag";
    startFlag = 1;
    board.runFor(9 * kMs);
    board.runFor(1 * kMs + 10 * kUs);
    EXPECT_EQ(readReg(8), 0u);
    EXPECT_EQ(readReg(9), 5u);
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

TEST_F(NandDeviceBase, TheWholeBootStartsTheTaskAndBusyStaysOneUntilTheChipIsIdentified)
{
    harness::bootWithNand(board);
    lookUp();
    EXPECT_EQ(startFlag, 1u) << "the boot module ran";
    EXPECT_EQ(readReg(8), 1u) << "the task has not run yet";
    board.runFor(1 * kMs);
    EXPECT_EQ(readReg(8), 0u);
    EXPECT_EQ(nandIoDev.chip.deviceCode, 0xDAu);
}

TEST_F(NandDeviceBase, WithoutATaskTheDeviceStaysBusyForGood)
{
    registerAlone();
    auto liveBefore = platform::taskStatistics().live;
    platform::failTaskCreations(1);
    EXPECT_EQ(nandflash_iodev_boot(0), 0u) << "the boot module answers 0 whatever happened";
    board.runFor(100 * kMs);
    EXPECT_EQ(readReg(8), 1u);
    EXPECT_EQ(writeReg(7, 0), 1u);
    EXPECT_EQ(platform::taskStatistics().live, liveBefore);
}

TEST_F(NandDeviceBase, WithoutTheSemaphoreTheTaskEndsAndTheDeviceStaysBusy)
{
    registerAlone();
    auto liveBefore = platform::taskStatistics().live;
    platform::failSemaphoreCreations(1);
    nandflash_iodev_boot(0);
    board.runFor(100 * kMs);
    EXPECT_EQ(readReg(8), 1u);
    EXPECT_EQ(writeReg(7, 3), 1u);
    EXPECT_EQ(platform::taskStatistics().live, liveBefore) << "the task closed itself";
}

// --- registers ---------------------------------------------------------------

struct WriteCase {
    Value reg;
    Value value;
    Error answer;
    Value readBack; // register that shows the field, or 0 for none
    Value expected; // its value afterwards
};

TEST_F(NandDevice, WriteRegistersAcceptTheirRangesAndKeepTheFieldOtherwise)
{
    const WriteCase cases[] = {
        {0, 1, 1, 1, 0xFFFFFFFF},   {0, 513, 1, 1, 0xFFFFFFFF}, {0, 0xFFFFFFFF, 1, 1, 0xFFFFFFFF},
        {0, 2, 0, 1, 2},            {0, 512, 0, 1, 512},        {0, 0, 1, 1, 512},
        {1, 64, 1, 2, 0xFFFFFFFF},  {1, 63, 0, 2, 63},          {1, 0xFFFFFFFF, 1, 2, 63},
        {2, 2048, 1, 3, 0},         {2, 2047, 0, 3, 2047},      {3, 2049, 1, 4, 0},
        {3, 2048, 0, 4, 2048},      {4, 0xFFFFFFFF, 0, 5, 0xFFFFFFFF}, {5, 7, 0, 6, 7},
        {6, 0x12345678, 0, 0, 0},   {8, 0, 94, 0, 0},           {9, 1, 94, 0, 0},
        {0xFFFFFFFF, 1, 94, 0, 0},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE("write register " + std::to_string(c.reg) + " := " + std::to_string(c.value));
        EXPECT_EQ(writeReg(c.reg, c.value), c.answer);
        if (c.readBack != 0) {
            EXPECT_EQ(readReg(c.readBack), c.expected);
        }
    }
    EXPECT_EQ(readReg(7), 0u) << "the guard word is not readable: register 7 is the result";
}

TEST_F(NandDevice, ReadRegisterZeroLeavesTheValueAndTenOnAnswerNoSuchRegister)
{
    for (Value reg : {0u, 10u, 11u, 94u, 0x80000000u, 0xFFFFFFFFu}) {
        Value value = 0xA5A5A5A5;
        EXPECT_EQ(ReadIODeviceRegister(device, reg, &value), reg == 0 ? 0u : 94u) << reg;
        EXPECT_EQ(value, 0xA5A5A5A5u) << reg;
    }
}

TEST_F(NandDevice, CommandSixIsRefusedAndBit31DoesNothing)
{
    EXPECT_EQ(writeReg(7, 6), 1u);
    EXPECT_EQ(writeReg(7, 0x7FFFFFFF), 1u);
    EXPECT_EQ(readReg(9), 5u);
    EXPECT_EQ(readReg(8), 0u);

    ASSERT_EQ(writeReg(6, NANDFLASH_ERASE_GUARD_WORD), Success);
    ASSERT_EQ(writeReg(0, 8), Success);
    chip().setPage(8, 0, pattern(1));
    auto before = chip().statistics();
    ASSERT_EQ(writeReg(7, 0x80000002u), Success) << "negative as a signed number";
    EXPECT_EQ(readReg(8), 1u);
    EXPECT_EQ(writeReg(7, 0), 1u) << "a command while busy is refused, not queued";
    board.runFor(1 * kMs);
    EXPECT_EQ(readReg(8), 0u);
    EXPECT_EQ(readReg(9), 0x80000002u);
    EXPECT_FALSE(chip().blockErased(8)) << "bit 31 set: no erase";
    EXPECT_EQ(chip().statistics().erases, before.erases);
    EXPECT_EQ(chip().statistics().dataOut, before.dataOut);
}

// --- commands ----------------------------------------------------------------

TEST_F(NandDevice, APageWrittenThroughTheDeviceIsOnTheChipAndReadsBack)
{
    std::vector<uint8_t> data = pattern(3);
    ASSERT_EQ(client.writePage(8, 3, data.data()), VkNandflash::Status::Ok);
    std::vector<uint8_t> onChip = chip().page(8, 3);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), onChip.begin()));
    EXPECT_TRUE(std::all_of(onChip.begin() + 2048, onChip.end(), [](uint8_t b) { return b == 0xFF; }))
        << "the spare area is not written";
    EXPECT_EQ(readReg(7), 0u);

    std::memset(region, 0, 2048);
    std::vector<uint8_t> back(2048);
    ASSERT_EQ(client.readPage(8, 3, back.data()), VkNandflash::Status::Ok);
    EXPECT_EQ(back, data);

    // A page the factory (or another user) wrote reads back too, at every
    // block the device reaches.
    for (Value block : {2u, 100u, 511u, 512u}) {
        std::vector<uint8_t> other = pattern(block);
        chip().setPage(block, 63, other);
        ASSERT_EQ(client.readPage(block, 63, back.data()), VkNandflash::Status::Ok);
        EXPECT_EQ(back, other) << block;
    }
}

TEST_F(NandDevice, PartOfAPageAtAnOffset)
{
    chip().setPage(10, 5, pattern(5));
    setRange(10, 5, 1000, 48);
    run(0);
    std::vector<uint8_t> expected = pattern(5);
    EXPECT_EQ(0, std::memcmp(region, expected.data() + 1000, 48)) << "page byte offset + i is region byte i";

    std::memset(region, 0x0F, 16);
    setRange(11, 1, 2040, 8);
    ASSERT_EQ(writeReg(6, NANDFLASH_WRITE_GUARD_WORD), Success);
    run(1);
    std::vector<uint8_t> page = chip().page(11, 1);
    for (unsigned i = 0; i < 2048; ++i)
        ASSERT_EQ(page[i], i >= 2040 ? 0x0F : 0xFF) << i;
}

TEST_F(NandDevice, EraseLeavesTheBlockErased)
{
    for (unsigned p = 0; p < 64; p += 9)
        chip().setPage(9, p, pattern(p));
    ASSERT_EQ(client.eraseBlock(9), VkNandflash::Status::Ok);
    EXPECT_TRUE(chip().blockErased(9));
    EXPECT_EQ(readReg(7), 0u);
}

TEST_F(NandDevice, AWriteWithoutItsGuardWordWritesNothingAndEveryCommandClearsTheWord)
{
    std::memcpy(region, pattern(7).data(), 2048);
    setRange(12, 0, 0, 2048);
    run(1);
    EXPECT_TRUE(chip().blockErased(12));
    EXPECT_EQ(readReg(7), 1u) << "the skipped write is reported";

    // The word written before a read is gone after it.
    ASSERT_EQ(writeReg(6, NANDFLASH_WRITE_GUARD_WORD), Success);
    run(0);
    run(1);
    EXPECT_TRUE(chip().blockErased(12));
    // The erase word does not open a write, nor the write word an erase.
    ASSERT_EQ(writeReg(6, NANDFLASH_ERASE_GUARD_WORD), Success);
    run(1);
    EXPECT_TRUE(chip().blockErased(12));
    chip().setPage(12, 0, pattern(9));
    ASSERT_EQ(writeReg(6, NANDFLASH_WRITE_GUARD_WORD), Success);
    run(2);
    EXPECT_FALSE(chip().blockErased(12));

    std::memcpy(region, pattern(7).data(), 2048);
    ASSERT_EQ(writeReg(6, NANDFLASH_WRITE_GUARD_WORD), Success);
    setRange(13, 0, 0, 2048);
    run(1);
    EXPECT_FALSE(chip().blockErased(13)) << "with its word the write happens";
}

TEST_F(NandDevice, MarkBadOnBlock100ThenTheCheckAnswersBad)
{
    ASSERT_EQ(writeReg(0, 100), Success);
    ASSERT_EQ(writeReg(6, NANDFLASH_MARK_BAD_GUARD_WORD), Success);
    region[0] = 0x55;
    run(4);
    EXPECT_EQ(readReg(2), 1u);
    EXPECT_EQ(readReg(3), 2048u);
    EXPECT_EQ(readReg(4), 1u);
    EXPECT_EQ(readReg(5), 1u);
    EXPECT_EQ(readReg(6), 1u);
    EXPECT_EQ(chip().page(100, 0)[2048], 0x00);
    EXPECT_EQ(chip().page(100, 1)[2048], 0x00);
    EXPECT_EQ(region[0], 0x00);

    ASSERT_EQ(writeReg(0, 100), Success);
    run(3);
    EXPECT_EQ(readReg(7), 1u);
    bool bad = false;
    ASSERT_EQ(client.checkBlock(101, &bad), VkNandflash::Status::Ok);
    EXPECT_FALSE(bad);

    // Without the mark-bad word nothing is marked.
    ASSERT_EQ(writeReg(0, 102), Success);
    ASSERT_EQ(writeReg(6, NANDFLASH_ERASE_GUARD_WORD), Success);
    run(4);
    EXPECT_EQ(chip().page(102, 0)[2048], 0xFF);
}

TEST_F(NandDevice, FactoryBadBlocksAreFoundByEitherMarker)
{
    chip().markFactoryBad(20);
    std::vector<uint8_t> second(2112, 0xFF);
    second[2048] = 0xF0;
    chip().setPage(21, 1, second);
    bool bad = false;
    ASSERT_EQ(client.checkBlock(20, &bad), VkNandflash::Status::Ok);
    EXPECT_TRUE(bad);
    ASSERT_EQ(client.checkBlock(21, &bad), VkNandflash::Status::Ok);
    EXPECT_TRUE(bad);
    ASSERT_EQ(client.checkBlock(22, &bad), VkNandflash::Status::Ok);
    EXPECT_FALSE(bad);

    // The client's areas skip them.
    std::vector<uint8_t> data = pattern(4, 3 * 131072 / 2);
    ASSERT_EQ(client.writeArea(19, 23, data), VkNandflash::Status::Ok);
    EXPECT_EQ(chip().page(20, 0)[2048], 0x00) << "a bad block is left alone";
    EXPECT_EQ(chip().page(22, 0)[0], data[131072]) << "the second half went to block 22";
    std::vector<uint8_t> back;
    ASSERT_EQ(client.readArea(19, 23, data.size(), &back), VkNandflash::Status::Ok);
    EXPECT_EQ(back, data);
}

TEST_F(NandDevice, BlocksOutsideTwoTo512AreNeverReached)
{
    EXPECT_EQ(writeReg(0, 1), 1u);
    EXPECT_EQ(writeReg(0, 513), 1u);
    // Block 512 is the file system's first block: read, but never written.
    chip().setPage(512, 0, pattern(12));
    ASSERT_EQ(writeReg(6, NANDFLASH_ERASE_GUARD_WORD), Success);
    ASSERT_EQ(writeReg(0, 512), Success);
    run(2);
    EXPECT_EQ(chip().page(512, 0)[5], pattern(12)[5]) << "no erase of block 512";
    EXPECT_EQ(readReg(7), 1u);
    std::vector<uint8_t> data = pattern(13);
    EXPECT_EQ(client.writePage(512, 1, data.data()), VkNandflash::Status::Ok);
    EXPECT_EQ(chip().page(512, 1)[0], 0xFF) << "no write to block 512";
    std::vector<uint8_t> back(2048);
    ASSERT_EQ(client.readPage(512, 0, back.data()), VkNandflash::Status::Ok);
    EXPECT_EQ(back, pattern(12));
    ASSERT_EQ(client.writePage(2, 0, data.data()), VkNandflash::Status::Ok);
    EXPECT_EQ(chip().page(2, 0)[0], data[0]);
}

TEST_F(NandDevice, AnOffsetAndLengthBeyondThePageCompleteWithoutTouchingTheChip)
{
    chip().setPage(14, 0, pattern(14));
    std::memset(region, 0x33, 2048);
    setRange(14, 0, 1000, 2000);
    auto before = chip().statistics();
    run(0);
    ASSERT_EQ(writeReg(6, NANDFLASH_WRITE_GUARD_WORD), Success);
    run(1);
    EXPECT_EQ(chip().statistics().dataOut, before.dataOut);
    EXPECT_EQ(chip().statistics().dataIn, before.dataIn);
    EXPECT_EQ(chip().statistics().programs, before.programs);
    EXPECT_EQ(region[0], 0x33);
    EXPECT_EQ(readReg(7), 1u);
}

TEST_F(NandDevice, ABlockOrPageNeverSetIsNotReached)
{
    auto before = chip().statistics();
    ASSERT_EQ(writeReg(3, 16), Success);
    run(0);
    ASSERT_EQ(writeReg(0, 16), Success);
    run(0); // the page is still 0xFFFFFFFF
    run(3);
    EXPECT_EQ(readReg(7), 0u) << "the check needs only the block";
    EXPECT_EQ(chip().statistics().dataOut - before.dataOut, 2u) << "two marker bytes, no page data";
}

TEST_F(NandDevice, ProgramAndEraseFailuresAreReportedInRegisterSeven)
{
    chip().injectProgramFailure(30, 2);
    std::vector<uint8_t> data = pattern(30);
    ASSERT_EQ(client.writePage(30, 2, data.data()), VkNandflash::Status::Ok) << "the client sees a completed write";
    EXPECT_EQ(readReg(7), 1u);
    EXPECT_EQ(chip().page(30, 2)[0], 0xFF);
    chip().setPage(31, 0, data);
    chip().injectEraseFailure(31);
    ASSERT_EQ(client.eraseBlock(31), VkNandflash::Status::Ok);
    EXPECT_EQ(readReg(7), 1u);
    ASSERT_EQ(client.writePage(30, 3, data.data()), VkNandflash::Status::Ok);
    EXPECT_EQ(readReg(7), 0u);
}

TEST_F(NandDevice, PagesOpenedAndContinuedThroughTheFlags)
{
    chip().setPage(40, 7, pattern(40));
    // Open the page at byte 0 for 16 bytes, continue at byte 100 and close.
    setRange(40, 7, 0, 16);
    ASSERT_EQ(writeReg(5, 0), Success);
    run(0);
    std::vector<uint8_t> expected = pattern(40);
    EXPECT_EQ(0, std::memcmp(region, expected.data(), 16));
    ASSERT_EQ(writeReg(2, 100), Success);
    ASSERT_EQ(writeReg(4, 0), Success);
    ASSERT_EQ(writeReg(5, 1), Success);
    run(0);
    EXPECT_EQ(0, std::memcmp(region, expected.data() + 100, 16));
    EXPECT_EQ(readReg(7), 0u);
    // Continuing with nothing open does nothing.
    std::memset(region, 0x44, 16);
    run(0);
    EXPECT_EQ(region[0], 0x44);
    EXPECT_EQ(readReg(7), 1u);
}

// --- flash ranges -------------------------------------------------------------

TEST_F(NandDevice, FlashRangesFileSystemFirstAfterReadingTheBoardVariant)
{
    Value count = 0;
    const FlashDeviceRange* ranges = User_GetFlashDeviceRanges(&count);
    ASSERT_EQ(count, 2u);
    ASSERT_NE(ranges, nullptr);
    EXPECT_EQ(ranges[0].reserved, 0x04000000u);
    EXPECT_EQ(ranges[0].firstBlock, 512u);
    EXPECT_EQ(ranges[0].lastBlock, 0xFFFFFFFFu);
    EXPECT_EQ(ranges[0].kind, 2u);
    EXPECT_EQ(ranges[0].instance, 0u);
    EXPECT_STREQ(ranges[0].boardInterface, "K9Fx NAND Flash Chip");
    EXPECT_EQ(ranges[1].reserved, 0x04000000u);
    EXPECT_EQ(ranges[1].firstBlock, 8u);
    EXPECT_EQ(ranges[1].lastBlock, 511u);
    EXPECT_EQ(ranges[1].kind, 1u);
    EXPECT_EQ(ranges[1].instance, 0u);
    EXPECT_STREQ(ranges[1].boardInterface, "K9Fx NAND Flash Chip");
    // The board-variant reader ran: PIOB's pull-ups are on for lines 21-23.
    EXPECT_EQ(mmio::read32(at91::kPiobBase + pio::PIO_PUSR) & 0x00E00000u, 0u);
}

// --- chips --------------------------------------------------------------------

class NandChipTypes : public NandDeviceBase, public ::testing::WithParamInterface<const sim::NandChipType*> {};

TEST_P(NandChipTypes, BothSupportedChipsAreRecognisedAndAddressedRight)
{
    chip().fit(*GetParam());
    harness::bootWithNand(board);
    lookUp();
    board.runFor(1 * kMs);
    ASSERT_EQ(readReg(8), 0u);
    EXPECT_EQ(nandIoDev.chip.blocks, GetParam()->blocks);
    VkNandflash client;
    ASSERT_EQ(client.open(), VkNandflash::Status::Ok);
    std::vector<uint8_t> data = pattern(77);
    ASSERT_EQ(client.writePage(300, 17, data.data()), VkNandflash::Status::Ok);
    std::vector<uint8_t> onChip = chip().page(300, 17);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), onChip.begin()));
    ASSERT_EQ(client.eraseBlock(300), VkNandflash::Status::Ok);
    EXPECT_TRUE(chip().blockErased(300));
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

INSTANTIATE_TEST_SUITE_P(Chips, NandChipTypes, ::testing::Values(&sim::k9f2g08uxa(), &sim::k9f1g08x0m()));

TEST_F(NandDeviceBase, WithNoSupportedChipCommandsCompleteAsSkipped)
{
    chip().fit(sim::unknownNandChip());
    chip().setPage(8, 0, pattern(8));
    harness::bootWithNand(board);
    lookUp();
    board.runFor(1 * kMs);
    ASSERT_EQ(readReg(8), 0u) << "the task clears busy whatever the chip layer answered";
    VkNandflash client;
    ASSERT_EQ(client.open(), VkNandflash::Status::Ok);
    bool bad = false;
    ASSERT_EQ(client.checkBlock(8, &bad), VkNandflash::Status::Ok);
    EXPECT_TRUE(bad) << "no block of an unknown chip is good to use";
    ASSERT_EQ(client.eraseBlock(8), VkNandflash::Status::Ok);
    EXPECT_FALSE(chip().blockErased(8));
    EXPECT_EQ(readReg(7), 1u);
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

TEST_F(NandDeviceBase, TheWindowAnswersOnlyOnceChipSelect3IsSetUp)
{
    registerAlone(false);
    nandflash_iodev_boot(0);
    board.runFor(1 * kMs);
    ASSERT_EQ(readReg(8), 0u);
    EXPECT_EQ(nandIoDev.chip.operations, nullptr) << "the identification read a floating bus";
    EXPECT_GT(chip().statistics().ignoredAccesses, 0u);
}

} // namespace
