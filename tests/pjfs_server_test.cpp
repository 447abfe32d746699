// The flash file-system control service seen from the application: the
// control connection, the state texts, the formats on a blank flash, and
// the console lines of the start-up.
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/pjfs_server/pjfs_server.h"
#include "platform/boot.h"
#include "platform/host_flash.h"
#include "platform/host_pjfs.h"
#include "platform/host_tasks.h"
#include "platform/tasks.h"
#include "support/memory_flash.h"
#include "support/pjfs_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sim::kMs;
using sim::kS;
using testing_support::MemoryFlash;
using testing_support::PjfsClient;

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class PjfsService : public ::testing::Test {
protected:
    static constexpr unsigned kBlocks = 1024;
    // The board's file-system range: from block 512 (after the boot area
    // and the raw range) to the chip's last block.
    static constexpr unsigned kFirst = 512;
    static constexpr unsigned kRange = kBlocks - kFirst;

    PjfsService() : flash(std::make_shared<MemoryFlash>(kBlocks)) {}
    ~PjfsService() override { platform::setFlashMedium(nullptr); }

    // Boots a board on the flash (a fresh board each time: a power cycle).
    void boot(void (*beforeBoot)() = nullptr)
    {
        client.reset();
        board.reset();
        board = std::make_unique<harness::SimulatedBoard>();
        platform::setFlashMedium(flash.get());
        if (beforeBoot != nullptr)
            beforeBoot();
        board->boot();
        ASSERT_FALSE(board->stopped()) << board->console();
        client = std::make_unique<PjfsClient>(*board);
    }

    std::string console() const { return board->console(); }

    std::shared_ptr<MemoryFlash> flash;
    std::unique_ptr<harness::SimulatedBoard> board;
    std::unique_ptr<PjfsClient> client;
};

TEST_F(PjfsService, BlankFlashIsFormattedThenASecondBootMountsIt)
{
    boot();
    std::vector<std::string> answers = client->pollUntilReady(60 * kS);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "PJFS_Ready");
    EXPECT_TRUE(contains(answers, "PJFS_FormattingMedia")) << "a state query during the flash format";
    sim::Time blankReady = board->now();
    std::string first = console();
    EXPECT_EQ(count(first, "PJFS Server : PJFS_Server_Run failed with error "), 1u) << first;
    EXPECT_EQ(count(first, "Attempting to format flash.\n"), 1u);
    EXPECT_EQ(count(first, "Flash was successfully formatted.\n"), 1u);
    // The failed run, then the format, in this order.
    EXPECT_LT(first.find("PJFS_Server_Run failed"), first.find("Attempting to format flash."));
    EXPECT_EQ(flash->erases(), kRange);
    EXPECT_TRUE(flash->pageWritten(kFirst, 0)) << "format record";
    EXPECT_TRUE(flash->pageWritten(kFirst, 1)) << "volume record";

    boot();
    answers = client->pollUntilReady(60 * kS);
    EXPECT_EQ(answers, std::vector<std::string>{"PJFS_Ready"});
    EXPECT_EQ(console().find("Attempting to format flash."), std::string::npos) << console();
    EXPECT_EQ(console().find("failed"), std::string::npos) << console();
    EXPECT_EQ(flash->erases(), kRange) << "nothing erased on the second boot";
    RecordProperty("blank_flash_ready_ns", std::to_string(blankReady));
    RecordProperty("formatted_flash_ready_ns", std::to_string(board->now()));
    std::printf("reset to PJFS_Ready: blank flash %.3f s, formatted flash %.3f s (simulated)\n",
                double(blankReady) / kS, double(board->now()) / kS);
}

TEST_F(PjfsService, BadBlocksInTheRangeAreSkippedByTheFormat)
{
    flash->markBad(kFirst);
    flash->markBad(kFirst + 5);
    boot();
    EXPECT_EQ(client->pollUntilReady(60 * kS).back(), "PJFS_Ready");
    EXPECT_EQ(flash->erases(), kRange - 2);
    EXPECT_TRUE(flash->pageWritten(kFirst + 1, 0)) << "the records go to the first good block";
}

TEST_F(PjfsService, CommandsAreWholeTextsOfAtMost16Bytes)
{
    flash->eraseBlock(0);
    boot();
    ASSERT_EQ(client->pollUntilReady(60 * kS).back(), "PJFS_Ready");

    struct Case {
        std::string sent;
        std::string unknownLine; // "" when the command is answered
    } cases[] = {
        {"PJFS_State?", ""},
        {"PJFS_State?X", "PJFSInit cmd unknown : PJFS_State?X\n"},
        {"0123456789ABCDEF", "PJFSInit cmd unknown : 0123456789ABCDEF\n"},
        {"0123456789ABCDEFGHIJ", "PJFSInit cmd unknown : 0123456789ABCDEF\n"},
        {std::string("PJFS_State?\0", 12), ""},
        {"pjfs_state?", "PJFSInit cmd unknown : pjfs_state?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        size_t before = console().size();
        ASSERT_EQ(client->send(c.sent), Success);
        if (c.unknownLine.empty()) {
            EXPECT_EQ(client->receive(), "PJFS_Ready");
        } else {
            board->runFor(10 * kMs);
            EXPECT_EQ(console().substr(before), c.unknownLine);
            // No reply was sent for it: the next reply answers the next query.
            EXPECT_EQ(client->ask("PJFS_State?"), "PJFS_Ready");
        }
    }
}

TEST_F(PjfsService, FormatCommandRepliesOnlyAfterTheFormatAndTheRun)
{
    boot();
    ASSERT_EQ(client->pollUntilReady(60 * kS).back(), "PJFS_Ready");
    unsigned erasesBefore = flash->erases();
    sim::Time sent = board->now();
    ASSERT_EQ(client->send("PJFS_WLFSFormat"), Success);
    EXPECT_EQ(client->receive(), "PJFS_Ready");
    EXPECT_GE(board->now() - sent, kRange * MemoryFlash::kEraseMicroseconds * sim::kUs);
    EXPECT_EQ(flash->erases(), erasesBefore + kRange);
    EXPECT_EQ(count(console(), "Attempting to format flash.\n"), 2u);
}

TEST_F(PjfsService, RunFailingAfterTheFormatGivesPjfsError)
{
    flash->failPrograms(true);
    boot();
    std::vector<std::string> answers = client->pollUntilReady(30 * kS);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "PJFS_Error");
    EXPECT_EQ(count(console(), "PJFS Server : PJFS_Server_Run failed with error "), 2u) << console();
    EXPECT_EQ(count(console(), "Flash was NOT successfully formatted.\n"), 1u);
    EXPECT_EQ(client->ask("PJFS_WLFSFormat"), "PJFS_Error");
}

TEST_F(PjfsService, FailingConfigureIsPrintedAndTheStartGoesOnWithTheRun)
{
    boot(platform::failNextPjfsConfigure);
    std::vector<std::string> answers = client->pollUntilReady(10 * kS);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "PJFS_Error");
    std::string text = console();
    size_t configure = text.find("PJFS Server : PJFS_Server_Configure failed with error ");
    ASSERT_NE(configure, std::string::npos) << text;
    EXPECT_GT(text.find("PJFS Server : PJFS_Server_Run failed with error "), configure);
    // A server that is not configured is no reason to erase the flash.
    EXPECT_EQ(text.find("Attempting to format flash."), std::string::npos);
    EXPECT_EQ(flash->erases(), 0u);
}

TEST_F(PjfsService, NoFlashChipLeavesTheFlashAloneAndReportsPjfsError)
{
    flash.reset();
    boot();
    std::vector<std::string> answers = client->pollUntilReady(10 * kS);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back(), "PJFS_Error");
    EXPECT_EQ(console().find("Attempting to format flash."), std::string::npos) << console();
}

TEST_F(PjfsService, AFormatOrderedDuringTheInitialStartWaitsForIt)
{
    boot();
    // Into the initial start's flash format.
    while (!client->connect())
        board->runFor(kMs);
    board->runFor(20 * kMs);
    EXPECT_EQ(client->ask("PJFS_State?"), "PJFS_FormattingMedia");
    ASSERT_EQ(client->send("PJFS_WLFSFormat"), Success);
    EXPECT_EQ(client->receive(), "PJFS_Ready");
    std::string text = console();
    EXPECT_EQ(count(text, "Attempting to format flash.\n"), 2u);
    EXPECT_EQ(count(text, "Flash was successfully formatted.\n"), 2u) << "the two formats did not overlap";
    EXPECT_EQ(flash->erases(), 2 * kRange);
}

TEST_F(PjfsService, RefusedRegistrationLeavesTheServiceWithoutClientsButTheFileSystemComesUp)
{
    boot([] { platform::refuseResourceRegistration("PJFSConnection"); });
    board->runFor(5 * kS);
    EXPECT_NE(console().find("PJFSInit failed to register connection with the resource manager!!!\n\r"),
              std::string::npos)
        << console();
    EXPECT_FALSE(client->connect());
    Connection fileClients = nullptr;
    EXPECT_EQ(RequestResource("PJFSClientConnection", SystemResourcePassword(), &fileClients), Success)
        << "the server runs for its other clients";
    EXPECT_EQ(console().find("Flash was successfully formatted.\n") != std::string::npos, true);
}

// PJFSInit_RunTaskAndWait from a task: its answers for an ended task, an
// exception, and a task that cannot be created.
struct RunCase {
    int (*entry)(int, char**);
    int expected;
    const char* line;
};

int endsWith3(int, char**) { return 3; }
int countsArguments(int argc, char** argv) { return argc == 2 && argv[1][0] == 'x' ? 0 : 9; }
int raisesException(int, char**) { throw platform::KernelPanic(7); }
int raisesExceptionWithoutCode(int, char**) { throw std::runtime_error("no code"); }

RunCase g_case;
int g_answer;

void runCase(void)
{
    char name[] = "prog";
    char x[] = "x";
    char* argv[] = {name, x};
    g_answer = PJFSInit_RunTaskAndWait("helper", 0x4000, g_case.entry, 2, argv);
    Exit(0);
}

TEST(PjfsRunTaskAndWait, ExitStatusExceptionAndCreationFailure)
{
    harness::SimulatedBoard board;
    const RunCase cases[] = {
        {endsWith3, 3, nullptr},
        {countsArguments, 0, nullptr},
        {raisesException, -7, "WARNING: Task helper encountered an exception (7)\n"},
        {raisesExceptionWithoutCode, -1, "WARNING: Task helper encountered an exception (0)\n"},
    };
    for (const RunCase& c : cases) {
        g_case = c;
        g_answer = 12345;
        Task task = nullptr;
        ASSERT_EQ(CreateANSICTask(50, runCase, 0x1000, "caller", &task), Success);
        ASSERT_EQ(RunTask(task), Success);
        ASSERT_EQ(WaitForTaskEnd(task), Success);
        EXPECT_EQ(g_answer, c.expected);
        if (c.line != nullptr) {
            EXPECT_NE(board.console().find(c.line), std::string::npos) << board.console();
        }
        CloseANSICTask(task);
    }
    g_case = cases[0];
    Task task = nullptr;
    ASSERT_EQ(CreateANSICTask(50, runCase, 0x1000, "caller", &task), Success);
    platform::failTaskCreations(1);
    ASSERT_EQ(RunTask(task), Success);
    ASSERT_EQ(WaitForTaskEnd(task), Success);
    EXPECT_EQ(g_answer, static_cast<int>(OutOfObjects));
}

} // namespace
