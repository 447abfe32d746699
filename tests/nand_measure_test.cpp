// Page throughput of "NfIodev0" in simulated time, as the application's
// client sees it (busy polled every millisecond) and with a caller polling
// every 10 us, next to the chip's own limit from its datasheet timing;
// register calls and task switches per page.
#include "harness/nand_application.h"
#include "harness/nand_board.h"
#include "harness/settings.h"
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/src/nandflash_iodev_guard_words.h"
#include "platform/host_tasks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using sim::kMs;
using sim::kS;
using sim::kUs;

constexpr unsigned kPages = 64;
constexpr double kPageBytes = 2048;

struct Figures {
    double bytesPerSecond;
    double registerCallsPerPage;
    double switchesPerPage;
};

harness::BoardSettings realisticTiming()
{
    harness::BoardSettings settings;
    settings.timing = harness::CpuTiming::realistic();
    return settings;
}

// Code takes its realistic time here: each byte cycle on the NAND window
// costs a register access (60 ns, near the SMC's 50 ns chip-select cycle).
class NandMeasure : public ::testing::Test {
protected:
    NandMeasure() : board(realisticTiming()) {}
    void SetUp() override
    {
        harness::bootWithNand(board);
        board.runFor(1 * kMs);
        ASSERT_EQ(client.open(), harness::VkNandflash::Status::Ok);
        ASSERT_EQ(RequestIODevice("NfIodev0", &device), Success);
        void* start = nullptr;
        Value length = 0;
        ASSERT_EQ(RequestMemoryRegion("_nandflashbuf", &start, &length), Success);
        region = static_cast<uint8_t*>(start);
    }
    void TearDown() override { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }

    template <typename F> Figures measure(F pageAction, unsigned long long* calls)
    {
        sim::Time start = board.now();
        unsigned long long callsBefore = *calls;
        unsigned long long switchesBefore = platform::taskStatistics().switches;
        for (unsigned p = 0; p < kPages; ++p)
            pageAction(p);
        double seconds = static_cast<double>(board.now() - start) / static_cast<double>(kS);
        return {kPages * kPageBytes / seconds, static_cast<double>(*calls - callsBefore) / kPages,
                static_cast<double>(platform::taskStatistics().switches - switchesBefore) / kPages};
    }

    // A caller that polls register 8 every `poll` of simulated time.
    void fastCommand(Value block, Value page, Value command, Value guard)
    {
        Value values[] = {block, page, 0, 2048, 1, 1};
        for (Value reg = 0; reg < 6; ++reg, ++fastCalls)
            ASSERT_EQ(WriteIODeviceRegister(device, reg, values[reg]), Success);
        if (guard != 0) {
            ++fastCalls;
            ASSERT_EQ(WriteIODeviceRegister(device, 6, guard), Success);
        }
        ++fastCalls;
        ASSERT_EQ(WriteIODeviceRegister(device, 7, command), Success);
        Value busy = 1;
        while (busy != 0) {
            board.runFor(10 * kUs);
            ++fastCalls;
            ASSERT_EQ(ReadIODeviceRegister(device, 8, &busy), Success);
        }
    }

    static void print(const char* what, const Figures& f)
    {
        std::printf("%-44s %10.0f bytes/s  %5.1f register calls/page  %5.1f task switches/page\n", what,
                    f.bytesPerSecond, f.registerCallsPerPage, f.switchesPerPage);
    }

    harness::SimulatedBoard board;
    harness::VkNandflash client;
    IODevice device = nullptr;
    uint8_t* region = nullptr;
    unsigned long long fastCalls = 0;
};

TEST_F(NandMeasure, PageReadAndWriteThroughput)
{
    std::vector<uint8_t> data(2048, 0x5A);
    unsigned long long clientCalls = 0;
    auto countClient = [this, &clientCalls] { clientCalls = client.registerCalls(); };

    ASSERT_EQ(client.eraseBlock(20), harness::VkNandflash::Status::Ok);
    countClient();
    unsigned long long before = clientCalls;
    Figures write = measure(
        [&](unsigned p) {
            ASSERT_EQ(client.writePage(20, p, data.data()), harness::VkNandflash::Status::Ok);
            countClient();
        },
        &clientCalls);
    (void)before;
    Figures read = measure(
        [&](unsigned p) {
            ASSERT_EQ(client.readPage(20, p, data.data()), harness::VkNandflash::Status::Ok);
            countClient();
        },
        &clientCalls);
    ASSERT_EQ(client.eraseBlock(21), harness::VkNandflash::Status::Ok);
    Figures fastWrite = measure([&](unsigned p) { fastCommand(21, p, 1, NANDFLASH_WRITE_GUARD_WORD); }, &fastCalls);
    Figures fastRead = measure([&](unsigned p) { fastCommand(21, p, 0, 0); }, &fastCalls);

    // The chip's limit: the page transfer (tR 25 us, or tPROG 200 us
    // typical) plus 2048 data cycles of the SMC's chip select 3 set-up
    // (CYCLE 5 master-clock cycles, 50 ns at 100 MHz; the datasheet allows
    // 25 ns).
    double readLimit = kPageBytes / (25e-6 + 2048 * 50e-9);
    double writeLimit = kPageBytes / (200e-6 + 2048 * 50e-9);
    std::printf("chip limit: read %.0f bytes/s, write %.0f bytes/s (datasheet timing, SMC cycle 50 ns)\n",
                readLimit, writeLimit);
    print("page write, client polling every 1 ms", write);
    print("page read, client polling every 1 ms", read);
    print("page write, caller polling every 10 us", fastWrite);
    print("page read, caller polling every 10 us", fastRead);
    RecordProperty("read_bytes_per_s_client", static_cast<int>(read.bytesPerSecond));
    RecordProperty("write_bytes_per_s_client", static_cast<int>(write.bytesPerSecond));
    RecordProperty("read_bytes_per_s_fast", static_cast<int>(fastRead.bytesPerSecond));
    RecordProperty("write_bytes_per_s_fast", static_cast<int>(fastWrite.bytesPerSecond));

    // What a faulty driver or model would break: no page is faster than the
    // chip allows, and the client's 1 ms poll bounds it to one page per poll.
    EXPECT_LT(fastRead.bytesPerSecond, readLimit * 1.01);
    EXPECT_LT(fastWrite.bytesPerSecond, writeLimit * 1.01);
    EXPECT_LE(read.bytesPerSecond, kPageBytes / 1e-3 * 1.001);
    EXPECT_GT(fastRead.bytesPerSecond, read.bytesPerSecond);
}

} // namespace
