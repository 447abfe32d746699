// A line error anywhere in a firmware upload's identification header
// abandons it: the port stays a DMX receiver at 250000 bit/s, raises no
// event and counts the error, whichever of the 17 header bytes was damaged
// (the last one ends the header's transfer in the same moment).
#include "support/dmx_port.h"

#include "harness/settings.h"
#include "sim/firmware_upload.h"

#include <gtest/gtest.h>

#include <vector>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

class FirmwareHeaderError : public BootedBoard, public ::testing::WithParamInterface<size_t> {
protected:
    FirmwareHeaderError()
    {
        port1.configure(1, 16, 0);
        port1.write(dmx::kFirmwareEnabled, 1);
    }
    double usartRate() { return 1e9 / board.board().usart(1).format().bitNs; }
};

TEST_P(FirmwareHeaderError, LineErrorOnAnyHeaderByteAbandonsTheHeader)
{
    const size_t damaged = GetParam();
    std::vector<uint8_t> header = {0xBB};
    for (uint8_t b : sim::FirmwareUpload::identification())
        header.push_back(b);
    ASSERT_EQ(header.size(), 17u);

    sim::DmxController& line = port1.controller();
    line.packet(std::vector<uint8_t>(header.begin(), header.begin() + static_cast<long>(damaged)));
    // A character with data bits set and a low stop bit: a framing error,
    // not a break.
    line.framingError(static_cast<uint8_t>(header[damaged] | 0x80));
    line.bytes(std::vector<uint8_t>(header.begin() + static_cast<long>(damaged) + 1, header.end()));
    line.mark(1 * kMs);
    EXPECT_FALSE(port1.waitForNotification(line.finishTime() - board.now())) << "the upload started";

    DmxEvent e = port1.event();
    EXPECT_NE(e.mode, 8u);
    EXPECT_EQ(e.eventKind, 0u);
    EXPECT_EQ(e.rxState, 0u);
    EXPECT_GE(port1.read(dmx::kErrorCount), 1u);
    EXPECT_NEAR(usartRate(), 250000.0, 250.0);

    // DMX reception goes on without command 3.
    sendFrames(line, dmxFrame(512), 3);
    closeLastFrame(line);
    runUntilSent(board, line);
    EXPECT_GE(port1.read(dmx::kFramesSinceRead), 1u);
    EXPECT_EQ(port1.read(dmx::kMode), 3u);
}

// Every byte of the header: the start code, the 15 bytes of the first
// transfer and the 17th byte that completes it.
INSTANTIATE_TEST_SUITE_P(EveryByte, FirmwareHeaderError, ::testing::Range<size_t>(0, 17));

// The start code's interrupt taken more than a character after the first
// 16 bytes (a long masked section elsewhere): the 17th byte is already in
// when the driver sees the start code. The header is still the start code
// and 16 bytes, and the payload after it arrives whole.
TEST(FirmwareHeaderLate, InterruptLaterThanACharacterStillStartsTheUploadOnTime)
{
    harness::BoardSettings settings = harness::BoardSettings::fromEnvironment();
    settings.timing = harness::CpuTiming::realistic();
    settings.timing.interruptLatency = 45 * kUs; // a character at 250000 bit/s 8N1 is 40 us
    harness::SimulatedBoard board(settings);
    board.boot();
    DmxPort port(board, "DmxDev1", "_dmxbuf1");
    port.configure(1, 16, 0);
    port.write(dmx::kFirmwareEnabled, 1);
    std::vector<uint8_t> data(1250);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 5);
    sim::FirmwareUpload upload(board.board().scheduler(), port.controller());
    upload.start(sim::FirmwareUpload::Header{}, sim::FirmwareUpload::Payload{}, data);
    std::vector<uint8_t> collected;
    std::vector<uint32_t> kinds;
    while (port.waitForNotification(100 * kMs)) {
        kinds.push_back(port.event().eventKind);
        if (kinds.back() == 8) {
            uint32_t n = port.read(dmx::kFirmwareChunkBytes);
            collected.insert(collected.end(), port.region(), port.region() + n);
        }
    }
    port.write(dmx::kFirmwareFlush, 1);
    if (port.waitForNotification(1 * kMs)) {
        uint32_t n = port.read(dmx::kFirmwareChunkBytes);
        collected.insert(collected.end(), port.region(), port.region() + n);
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), 7u);
    EXPECT_EQ(collected, data);
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

} // namespace
