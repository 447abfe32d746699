// The firmware upload sender, watched by UART receivers that sample the
// line: the header in DMX format, the payload at its own rate with the pace,
// stalls and line events asked for, and the garbage a receiver at the wrong
// rate makes of it.
#include "sim/dmx_controller.h"
#include "sim/firmware_upload.h"
#include "sim/rs485.h"
#include "sim/scheduler.h"
#include "sim/uart.h"
#include "support/firmware_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using sim::FirmwareUpload;
using sim::kMs;
using sim::kUs;
using sim::ReceivedCharacter;
using sim::UartFormat;
using testing_support::randomBytes;

// A line with the controller that sends the upload and a receiver that
// listens to it in a chosen format.
class UploadLine : public ::testing::Test {
protected:
    UploadLine() : line(scheduler), controller(scheduler, line), upload(scheduler, controller), probe(scheduler)
    {
        line.attach("probe", [this](bool level) { probe.wireChanged(level); }, false);
        probe.onCharacter([this](const ReceivedCharacter& c) { heard.push_back(c); });
        probe.setEnabled(true);
    }

    void listen(const UartFormat& format)
    {
        probe.setFormat(format);
        probe.reset();
    }

    void runUntilFinished(sim::Time limit = 10 * sim::kS)
    {
        sim::Time end = scheduler.now() + limit;
        scheduler.runUntil(end, [this] { return upload.finished(); });
        scheduler.runUntil(scheduler.now() + kMs);
    }

    // The characters heard, without breaks.
    std::vector<uint8_t> dataHeard() const
    {
        std::vector<uint8_t> out;
        for (const auto& c : heard)
            if (!c.isBreak)
                out.push_back(static_cast<uint8_t>(c.data));
        return out;
    }
    size_t framingErrors() const
    {
        size_t n = 0;
        for (const auto& c : heard)
            n += c.framingError ? 1 : 0;
        return n;
    }

    sim::Scheduler scheduler;
    sim::Rs485Line line;
    sim::DmxController controller;
    FirmwareUpload upload;
    sim::UartReceiver probe;
    std::vector<ReceivedCharacter> heard;
};

TEST(FirmwareUploadIdentification, TextThenNuls)
{
    std::vector<uint8_t> id = FirmwareUpload::identification();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(std::string(id.begin(), id.begin() + 7), "QTAPROF");
    for (size_t i = 7; i < 16; ++i)
        EXPECT_EQ(id[i], 0u) << i;
    // A longer text is cut at 16 bytes.
    EXPECT_EQ(FirmwareUpload::identification("ABCDEFGHIJKLMNOPQRS").back(), 'P');
}

TEST_F(UploadLine, HeaderInDmxFormatThenPayloadAtItsOwnRate)
{
    std::vector<uint8_t> payload = randomBytes(300, 7);
    FirmwareUpload::Header header;
    header.identification[8] = 0x5A; // byte 9: not compared by the receiver, sent as given
    FirmwareUpload::Payload pace;
    pace.pause = 2 * kMs;
    listen(sim::DmxController::dmxFormat());
    upload.start(header, pace, payload);

    // Break (176 us), mark after break, 17 characters of 44 us.
    sim::Time headerEnd = 176 * kUs + 12 * kUs + 17 * 44 * kUs;
    scheduler.runUntil(headerEnd + kMs);
    ASSERT_EQ(heard.size(), 18u);
    EXPECT_TRUE(heard[0].isBreak);
    std::vector<uint8_t> expected = {0xBB};
    expected.insert(expected.end(), header.identification.begin(), header.identification.end());
    std::vector<uint8_t> got = dataHeard();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(framingErrors(), 0u);
    EXPECT_EQ(heard[1].start, 188 * kUs);
    EXPECT_EQ(heard[17].start - heard[1].start, 16 * 44 * kUs);

    // The payload, 8N1 at 125000 bit/s: 80 us a character, back to back.
    heard.clear();
    listen(FirmwareUpload::payloadFormat());
    runUntilFinished();
    EXPECT_EQ(dataHeard(), payload);
    EXPECT_EQ(framingErrors(), 0u);
    ASSERT_EQ(heard.size(), payload.size());
    EXPECT_EQ(heard[0].start, headerEnd + 2 * kMs);
    EXPECT_EQ(heard.back().start - heard[0].start, (payload.size() - 1) * 80 * kUs);
    EXPECT_EQ(upload.bytesQueued(), payload.size());
}

// Sender and receiver at different rates: what the receiver takes is not
// what was sent, and bad stop bits show.
struct RateCase {
    double senderBaud;
    unsigned senderStopBits;
    double receiverBaud;
    bool matches;
};

class RateMismatch : public UploadLine, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateMismatch, ReceiverSeesWhatItsRateMakesOfTheLine)
{
    const RateCase& rc = GetParam();
    std::vector<uint8_t> payload = randomBytes(400, 11);
    FirmwareUpload::Header header;
    header.bytesSent = 0; // break and mark only
    FirmwareUpload::Payload pace;
    pace.format = UartFormat::forBaud(rc.senderBaud, rc.senderStopBits);
    upload.start(header, pace, payload);
    scheduler.runUntil(500 * kUs); // the break has passed
    heard.clear();
    listen(UartFormat::forBaud(rc.receiverBaud, 1));
    runUntilFinished();

    if (rc.matches) {
        EXPECT_EQ(dataHeard(), payload);
        EXPECT_EQ(framingErrors(), 0u);
    } else {
        EXPECT_NE(dataHeard(), payload);
        EXPECT_GT(framingErrors(), payload.size() / 10) << "of " << heard.size() << " characters";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RateMismatch,
                         ::testing::Values(RateCase{125000, 1, 125000, true},  // the upload as meant
                                           RateCase{125000, 1, 250000, false}, // receiver still at the DMX rate
                                           RateCase{250000, 2, 125000, false}, // sender stays at the DMX rate
                                           RateCase{250000, 2, 250000, true}));

TEST_F(UploadLine, PaceAndStallsOnTheLine)
{
    std::vector<uint8_t> payload = randomBytes(120, 3);
    FirmwareUpload::Header header;
    header.bytesSent = 0;
    FirmwareUpload::Payload pace;
    pace.gap = 20 * kUs;
    pace.events = {{50, FirmwareUpload::LineEvent::Kind::Stall, 30 * kMs},
                   {100, FirmwareUpload::LineEvent::Kind::Stall, 7 * kMs}};
    upload.start(header, pace, payload);
    scheduler.runUntil(500 * kUs);
    listen(FirmwareUpload::payloadFormat());
    heard.clear();
    runUntilFinished();

    ASSERT_EQ(dataHeard(), payload);
    for (size_t i = 1; i < heard.size(); ++i) {
        sim::Time spacing = heard[i].start - heard[i - 1].start;
        sim::Time expected = 100 * kUs + (i == 50 ? 30 * kMs : i == 100 ? 7 * kMs : 0);
        EXPECT_EQ(spacing, expected) << "before byte " << i;
    }
}

TEST_F(UploadLine, BreakAndBadStopBitInsideThePayload)
{
    std::vector<uint8_t> payload = randomBytes(40, 5);
    payload[20] = 0x81; // a value with high bits, so that the bad character is no break
    FirmwareUpload::Header header;
    header.bytesSent = 0;
    FirmwareUpload::Payload pace;
    pace.events = {{10, FirmwareUpload::LineEvent::Kind::Break, 400 * kUs},
                   {20, FirmwareUpload::LineEvent::Kind::FramingError, 0}};
    upload.start(header, pace, payload);
    scheduler.runUntil(500 * kUs);
    // A receiver 0.2% fast, as a baud divisor may make it: it samples the
    // bad stop bit before its centre and hunts on from there.
    listen(UartFormat::forBaud(125000.0 * 1.002, 1));
    heard.clear();
    runUntilFinished();

    ASSERT_EQ(heard.size(), payload.size() + 1);
    EXPECT_TRUE(heard[10].isBreak);
    EXPECT_FALSE(heard[9].isBreak);
    std::vector<uint8_t> got = dataHeard();
    EXPECT_EQ(got, payload); // the bad character still carries its data bits
    EXPECT_TRUE(heard[21].framingError);
    EXPECT_EQ(framingErrors(), 1u);
}

TEST_F(UploadLine, CutHeaderSendsOnlyItsFirstBytes)
{
    FirmwareUpload::Header header;
    header.bytesSent = 9; // start code and the first 8 identification bytes
    listen(sim::DmxController::dmxFormat());
    upload.start(header, FirmwareUpload::Payload{}, 0, nullptr);
    runUntilFinished();
    ASSERT_EQ(heard.size(), 10u);
    EXPECT_EQ(dataHeard(), (std::vector<uint8_t>{0xBB, 'Q', 'T', 'A', 'P', 'R', 'O', 'F', 0}));
}

TEST_F(UploadLine, EndlessPayloadKeepsAShortQueueUntilStopped)
{
    FirmwareUpload::Header header;
    header.bytesSent = 0;
    upload.start(header, FirmwareUpload::Payload{}, FirmwareUpload::kEndless,
                 [](uint64_t index) { return static_cast<uint8_t>(index * 13); });
    scheduler.runUntil(500 * kUs);
    listen(FirmwareUpload::payloadFormat());
    heard.clear();
    for (int step = 0; step < 20; ++step) {
        scheduler.runUntil(scheduler.now() + 10 * kMs);
        EXPECT_LE(controller.finishTime() - scheduler.now(), 6 * kMs);
        EXPECT_TRUE(upload.running());
    }
    upload.stop();
    runUntilFinished();
    EXPECT_FALSE(controller.busy());
    std::vector<uint8_t> got = dataHeard();
    ASSERT_GT(got.size(), 2000u); // 200 ms at 12500 bytes/s, and what was queued
    EXPECT_EQ(got.size(), upload.bytesQueued());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<uint8_t>(i * 13)) << i;
}

} // namespace
