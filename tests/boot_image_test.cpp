// The whole image from reset on the simulated board's NAND chip: the first
// boot on a blank chip formats it, the next boot (the chip's contents kept
// across the power cycle) mounts it; an unknown chip and factory bad blocks.
#include "harness/simulated_board.h"
#include "platform/application.h"
#include "platform/connections.h"
#include "platform/resource_manager.h"
#include "platform/tasks.h"
#include "sim/nand_flash.h"
#include "support/pjfs_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using sim::kMs;
using sim::kS;

// The chip's written pages, to carry over a power cycle.
using ChipContents = std::map<std::pair<unsigned, unsigned>, std::vector<uint8_t>>;

ChipContents contentsOf(const sim::NandFlash& chip)
{
    ChipContents pages;
    for (unsigned block = 0; block < chip.type().blocks; ++block)
        if (!chip.blockErased(block))
            for (unsigned page = 0; page < sim::NandFlash::kPagesPerBlock; ++page)
                pages[{block, page}] = chip.page(block, page);
    return pages;
}

void restore(sim::NandFlash& chip, const ChipContents& pages)
{
    for (const auto& [where, bytes] : pages)
        chip.setPage(where.first, where.second, bytes);
}

// Asks "PJFS_State?" every 10 ms until "PJFS_Ready" or "PJFS_Error"; the
// distinct answers in order, and the time of the last one.
struct StartUp {
    std::vector<std::string> states;
    sim::Time end = 0;
};

StartUp watchStartUp(harness::SimulatedBoard& board, sim::Time limit)
{
    testing_support::PjfsClient client(board);
    StartUp seen;
    while (!client.connect() && board.now() < limit)
        board.runFor(kMs);
    while (board.now() < limit) {
        std::string state = client.ask("PJFS_State?");
        if (seen.states.empty() || seen.states.back() != state)
            seen.states.push_back(state);
        seen.end = board.now();
        if (state == "PJFS_Ready" || state == "PJFS_Error")
            break;
        board.runFor(10 * kMs);
    }
    return seen;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(WholeImageOnTheNandChip, FirstBootFormatsTheBlankChipTheNextMountsIt)
{
    ChipContents formatted;
    sim::Time blank = 0;
    {
        harness::SimulatedBoard board;
        board.bootWholeImage();
        ASSERT_FALSE(board.stopped()) << board.console();
        StartUp s = watchStartUp(board, 60 * kS);
        // The first start's run and the volume format are too short to see
        // between two queries 10 ms apart; the flash format is not.
        if (!s.states.empty() && s.states.front() == "PJFS_Initializing")
            s.states.erase(s.states.begin());
        EXPECT_EQ(s.states, (std::vector<std::string>{"PJFS_FormattingMedia", "PJFS_Ready"})) << board.console();
        const std::string& console = board.console();
        size_t run = console.find("PJFS Server : PJFS_Server_Run failed with error ");
        size_t format = console.find("Attempting to format flash.\n");
        size_t done = console.find("Flash was successfully formatted.\n");
        ASSERT_NE(run, std::string::npos) << console;
        EXPECT_LT(run, format);
        EXPECT_LT(format, done);
        EXPECT_EQ(count(console, "Attempting to format flash."), 1u);
        const sim::NandFlash& chip = board.board().nand();
        EXPECT_FALSE(chip.blockErased(512)) << "the format and volume records in the first block of the range";
        EXPECT_TRUE(chip.blockErased(8)) << "the raw area is not the file system's";
        EXPECT_GE(chip.statistics().erases, chip.type().blocks - 512);
        formatted = contentsOf(chip);
        blank = s.end;
        EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
    }
    harness::SimulatedBoard board;
    restore(board.board().nand(), formatted);
    board.bootWholeImage();
    StartUp s = watchStartUp(board, 60 * kS);
    EXPECT_EQ(s.states.back(), "PJFS_Ready");
    EXPECT_LE(s.states.size(), 2u) << "no format states";
    EXPECT_EQ(board.console().find("Attempting to format flash."), std::string::npos) << board.console();
    EXPECT_EQ(board.console().find("failed"), std::string::npos) << board.console();
    EXPECT_EQ(board.board().nand().statistics().erases, 0u);
    std::printf("reset to PJFS_Ready on the simulated NAND (10 ms polls): blank %.3f s, formatted %.3f s\n",
                double(blank) / kS, double(s.end) / kS);
    RecordProperty("blank_ready_ns", std::to_string(blank));
    RecordProperty("formatted_ready_ns", std::to_string(s.end));
}

TEST(WholeImageOnTheNandChip, FactoryBadBlocksInTheRangeAreSkipped)
{
    harness::SimulatedBoard board;
    board.board().nand().markFactoryBad(512);
    board.board().nand().markFactoryBad(700);
    board.bootWholeImage();
    StartUp s = watchStartUp(board, 60 * kS);
    EXPECT_EQ(s.states.back(), "PJFS_Ready") << board.console();
    EXPECT_FALSE(board.board().nand().blockErased(513)) << "the records go to the first good block";
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

TEST(WholeImageOnTheNandChip, AnUnknownChipLeavesTheFileSystemDownAndTheBoardRunning)
{
    harness::SimulatedBoard board;
    board.board().nand().fit(sim::unknownNandChip());
    board.bootWholeImage();
    ASSERT_FALSE(board.stopped()) << board.console();
    StartUp s = watchStartUp(board, 10 * kS);
    EXPECT_EQ(s.states.back(), "PJFS_Error") << board.console();
    EXPECT_EQ(board.console().find("Attempting to format flash."), std::string::npos) << board.console();
    for (const char* name : {"TwiDev0", "NfIodev0", "DmxDev1", "DmxDev2", "GpioDev0", "CanDev0", "CpuDev"}) {
        IODevice device = nullptr;
        EXPECT_EQ(RequestIODevice(name, &device), Success) << name;
    }
}

} // namespace
