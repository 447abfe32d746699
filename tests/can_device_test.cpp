// "CanDev0" watched from the bus and through the device calls.
#include "support/can_device.h"

#include "chip/can.h"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {


using CanDeviceTest = CanBoard;

TEST_F(CanDeviceTest, BootConfiguresControllerAndRegistersDevice)
{
    EXPECT_NE(can.device(), nullptr);
    // The same word is what the controller must be programmed with for 1000 ns per bit, that is 1
    // Mbit/s; the check of bitNs below confirms that the divider and the clock together really
    // give that period.
    EXPECT_EQ(canRegister(can::CAN_BR), 0x00043754u);
    EXPECT_TRUE(controller().synchronized());
    EXPECT_NEAR(controller().bitNs(), 1000.0, 5.0);
    // The controller layer reports a wait that gave up with a console line beginning with canHal,
    // so finding none means that every bounded wait during boot ended in time.
    EXPECT_EQ(board.console().find("canHal"), std::string::npos) << board.console();
}

TEST_F(CanDeviceTest, TransmitChainSendsQueuedFramesInOrder)
{
    // The number goes into both the identifier and the first data byte, so a frame sent out of
    // order or with another frame's data shows up in the loop below.
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(can.send(canRecord(0x1000 + i, {uint8_t(i), 1, 2, 3, 4, 5, 6, 7})), 0u);
    ASSERT_TRUE(runFrames(20));
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 20u);
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(frames[i].id, 0x1000 + i);
        EXPECT_TRUE(frames[i].extended);
        EXPECT_FALSE(frames[i].remote);
        EXPECT_EQ(frames[i].dlc, 8);
        EXPECT_EQ(frames[i].data[0], i);
    }
    EXPECT_EQ(peer->heard().size(), 20u);
    EXPECT_TRUE(can.readAll().empty()); // queued sends give no driver message
}

TEST_F(CanDeviceTest, RegisterAndStatusTables)
{
    Value value = 0xDEADBEEF;
    EXPECT_EQ(ReadIODeviceRegister(can.device(), 0, &value), 0u);
    EXPECT_EQ(value, 0xDEADBEEFu);
    for (Value reg : {1u, 2u, 8u, 0xFFFFFFFFu})
        EXPECT_EQ(ReadIODeviceRegister(can.device(), reg, &value), 1u) << reg;

    struct Write {
        Value reg;
        Error result;
    } writes[] = {{0, 0}, {8, 1}, {100, 1}, {0xFFFFFFFFu, 1}, {3, 0}, {5, 0}, {7, 0}, {4, 0}, {4, 0}, {5, 0}};
    for (const auto& w : writes)
        EXPECT_EQ(can.writeRegister(w.reg), w.result) << w.reg;

    uint8_t buffer[32] = {};
    EXPECT_EQ(WriteIODeviceStatus(can.device(), 0, buffer, 5), 0u);
    for (Value status : {1u, 2u, 3u})
        for (Value length : {1u, 23u, 25u, 28u, 32u})
            EXPECT_EQ(WriteIODeviceStatus(can.device(), status, buffer, length), 1u) << status << " " << length;
    for (Value status : {4u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(WriteIODeviceStatus(can.device(), status, buffer, 24), 1u) << status;

    // Read status 1 wants 28 bytes; an empty ring leaves the buffer alone.
    std::fill(std::begin(buffer), std::end(buffer), 0xA5);
    EXPECT_EQ(ReadIODeviceStatus(can.device(), 1, buffer, 28), 1u);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(ReadIODeviceStatus(can.device(), 2, buffer, 28), 1u);
    EXPECT_EQ(ReadIODeviceStatus(can.device(), 0xFFFFFFFFu, buffer, 28), 1u);
    // With a message waiting, 24 bytes still answer 1 and take nothing.
    can.writeRegister(candev::kReceiveAll);
    peer->send(canFrame(0x10, {1}));
    ASSERT_TRUE(can.waitFor(board, 1 * kMs));
    EXPECT_EQ(ReadIODeviceStatus(can.device(), 1, buffer, 24), 1u);
    EXPECT_EQ(can.readAll().size(), 1u);
}

TEST_F(CanDeviceTest, RecordsOutsideTheBusRangesAreRefused)
{
    struct Case {
        uint32_t id;
        uint8_t size;
        Error result;
    } cases[] = {{0x1FFFFFFF, 8, 0}, {0x20000000, 1, 1}, {0xFFFFFFFF, 1, 1}, {0x100, 9, 1}, {0x100, 255, 1},
                 {0, 0, 0}};
    for (Value status : {1u, 2u, 3u})
        for (const auto& c : cases) {
            CanRecord r = canRecord(c.id, {});
            r.size = c.size;
            EXPECT_EQ(can.writeStatus(status, r), c.result) << status << " " << c.id << " " << int(c.size);
        }
    // Only the two accepted records reached the queue.
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u);
    ASSERT_TRUE(runFrames(2));
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0x1FFFFFFFu);
    EXPECT_EQ(frames[1].id, 0u);
    board.runFor(2 * kMs);
    EXPECT_EQ(framesFrom(kFixture).size(), 2u);
}

TEST_F(CanDeviceTest, QueueHolds128FramesThenRefuses)
{
    for (uint32_t i = 0; i < 127; ++i)
        ASSERT_EQ(can.queue(canRecord(i, {uint8_t(i)})), 0u) << i;
    EXPECT_EQ(can.queue(canRecord(127, {127})), 0u);
    EXPECT_EQ(can.queue(canRecord(128, {128})), 1u);
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u);
    ASSERT_TRUE(runFrames(128));
    board.runFor(1 * kMs);
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 128u);
    for (uint32_t i = 0; i < 128; ++i)
        EXPECT_EQ(frames[i].id, i);
    // The chain ended by itself: a new frame starts it again.
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 1u);
    EXPECT_EQ(can.send(canRecord(500, {})), 0u);
    ASSERT_TRUE(runFrames(1));
    EXPECT_EQ(framesFrom(kFixture).back().id, 500u);
}

TEST_F(CanDeviceTest, RegisterOneStartsOnlyAnIdleChain)
{
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 1u); // idle and empty
    peer->leave();
    EXPECT_EQ(can.send(canRecord(0x77, {1})), 0u);
    board.runFor(200 * kUs);
    EXPECT_EQ(can.queue(canRecord(0x78, {2})), 0u);
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u); // running: starts nothing
    board.runFor(1 * kMs);
    for (const auto& r : bus().record())
        EXPECT_EQ(r.frame.id, 0x77u); // only the first frame is tried
    peer->join();
    ASSERT_TRUE(runFrames(2));
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].id, 0x78u);
}

TEST_F(CanDeviceTest, FillStateReportsWithHysteresis)
{
    peer->leave(); // nothing is acknowledged: the queue only fills
    ASSERT_EQ(can.send(canRecord(0, {})), 0u);
    board.runFor(100 * kUs);
    for (uint32_t i = 1; i <= 89; ++i)
        ASSERT_EQ(can.queue(canRecord(i, {})), 0u);
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u);
    EXPECT_TRUE(can.readAll().empty()); // 89: state kept
    ASSERT_EQ(can.send(canRecord(90, {})), 0u);
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{1});
    for (uint32_t i = 91; i <= 126; ++i)
        ASSERT_EQ(can.send(canRecord(i, {})), 0u);
    EXPECT_TRUE(can.readAll().empty());
    ASSERT_EQ(can.send(canRecord(127, {})), 0u);
    EXPECT_TRUE(can.notified());
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{2});

    // Each completion loads the next frame from the queue: after 66 frames
    // on the bus 61 remain queued. Still full.
    peer->join();
    ASSERT_TRUE(runFrames(66));
    peer->leave();
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u);
    EXPECT_TRUE(can.readAll().empty());
    // Down to 38: still full; at 37: low.
    peer->join();
    ASSERT_TRUE(runFrames(23));
    peer->leave();
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u);
    EXPECT_TRUE(can.readAll().empty());
    peer->join();
    ASSERT_TRUE(runFrames(1));
    peer->leave();
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u);
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{0});
}

TEST_F(CanDeviceTest, FullQueueDrainingTo100BecomesHigh)
{
    peer->leave();
    ASSERT_EQ(can.send(canRecord(0, {})), 0u);
    for (uint32_t i = 1; i <= 127; ++i)
        ASSERT_EQ(can.queue(canRecord(i, {})), 0u);
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u);
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{2});
    peer->join();
    ASSERT_TRUE(runFrames(27)); // 100 remain queued
    peer->leave();
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 0u);
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{1});
}

TEST_F(CanDeviceTest, StallRecoveryAtThe52ndCheckWithoutPeer)
{
    peer->leave();
    ASSERT_EQ(can.send(canRecord(0x0AA, {0xAA})), 0u);
    board.runFor(100 * kUs);
    for (uint32_t i = 1; i <= 100; ++i)
        ASSERT_EQ(can.queue(canRecord(0x100 + i, {})), 0u);
    // Calls spread over more than the stall's minimum time (10 ms).
    for (int call = 1; call <= 51; ++call) {
        ASSERT_EQ(can.writeRegister(candev::kStartTransmission), 0u) << call;
        board.runFor(250 * kUs);
    }
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{1});
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 1u); // the 52nd: flushed, nothing to start
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{1});
    // Mailbox 1 is aborted: once the attempt on the bus ends, no more.
    board.runFor(200 * kUs);
    size_t attempts = bus().record().size();
    board.runFor(2 * kMs);
    EXPECT_EQ(bus().record().size(), attempts);
    // The next frame starts the chain again and the state is low again.
    peer->join();
    EXPECT_EQ(can.send(canRecord(0x555, {5})), 0u);
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{0});
    ASSERT_TRUE(runFrames(1));
    board.runFor(1 * kMs);
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x555u);
}

TEST_F(CanDeviceTest, RequestAnsweredByModuleBoard)
{
    peer->answer(0x0ABC123, true, {1, 2, 3, 4, 5}, 200 * kUs);
    ASSERT_EQ(can.writeStatus(candev::kStatusRequest, canRecord(0x0ABC123, {0, 0, 0, 0, 0})), 0u);
    ASSERT_EQ(can.writeRegister(candev::kStartRequest), 0u);
    EXPECT_EQ(can.writeRegister(candev::kStartRequest), 1u); // a request is running
    ASSERT_TRUE(can.waitFor(board, 10 * kMs));
    auto messages = can.readAll();
    ASSERT_EQ(messages.size(), 1u);
    const CanMessage& m = messages[0];
    EXPECT_EQ(m.type, 3u);
    EXPECT_EQ(m.obj.type, 2u);
    EXPECT_EQ(m.obj.id, 0x0ABC123u);
    EXPECT_EQ(m.obj.mask, 0x3FFFFFFFu);
    EXPECT_EQ(m.obj.size, 5u);
    EXPECT_EQ(std::vector<uint8_t>(m.obj.data, m.obj.data + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_GE(bus().record().size(), 2u);
    const auto& ask = bus().record()[0].frame;
    EXPECT_TRUE(ask.remote);
    EXPECT_EQ(ask.dlc, 5);
    EXPECT_EQ(ask.id, 0x0ABC123u);
    EXPECT_EQ(can.writeRegister(candev::kStartRequest), 0u); // idle again
}

TEST_F(CanDeviceTest, RequestWithoutAnswerIsCancelled)
{
    ASSERT_EQ(can.writeStatus(candev::kStatusRequest, canRecord(0x0000321, {0, 0})), 0u);
    ASSERT_EQ(can.writeRegister(candev::kStartRequest), 0u);
    EXPECT_FALSE(can.waitFor(board, 10 * kMs));
    EXPECT_TRUE(can.readAll().empty());
    EXPECT_EQ(can.writeRegister(candev::kStartRequest), 1u);
    EXPECT_EQ(can.writeRegister(candev::kCancelRequest), 0u);
    EXPECT_EQ(can.writeRegister(candev::kStartRequest), 0u);
    board.runFor(1 * kMs);
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].remote && frames[1].remote);
}

TEST_F(CanDeviceTest, ConfirmedSendReportsTheSentFrame)
{
    ASSERT_EQ(can.writeStatus(candev::kStatusConfirmedSend, canRecord(0x1234567, {9, 8, 7, 6})), 0u);
    ASSERT_EQ(can.writeRegister(candev::kStartConfirmedSend), 0u);
    EXPECT_EQ(can.writeRegister(candev::kStartConfirmedSend), 1u);
    ASSERT_TRUE(can.waitFor(board, 10 * kMs));
    auto messages = can.readAll();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, 5u);
    EXPECT_EQ(messages[0].obj.id, 0x1234567u);
    EXPECT_EQ(messages[0].obj.mask, 0x3FFFFFFFu);
    EXPECT_EQ(messages[0].obj.size, 4u);
    EXPECT_EQ(messages[0].obj.data[3], 6u);
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], canFrame(0x1234567, {9, 8, 7, 6}));
    // Without a peer it never completes; register 7 ends it. (The peer
    // leaves first: a frame already on the bus when it leaves may still be
    // acknowledged.)
    peer->leave();
    EXPECT_EQ(can.writeRegister(candev::kStartConfirmedSend), 0u);
    board.runFor(2 * kMs);
    can.readAll();
    EXPECT_EQ(can.writeRegister(candev::kStartConfirmedSend), 1u);
    EXPECT_EQ(can.writeRegister(candev::kCancelConfirmedSend), 0u);
    EXPECT_EQ(can.writeRegister(candev::kStartConfirmedSend), 0u);
}

TEST_F(CanDeviceTest, ReceiveAllDeliversDataRemoteAndLongLengthCodes)
{
    peer->send(canFrame(0x1, {1}));
    board.runFor(1 * kMs);
    EXPECT_TRUE(can.readAll().empty());
    EXPECT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    sim::CanFrame long12 = canFrame(0x0FEDCBA, {1, 2, 3, 4, 5, 6, 7, 8});
    long12.dlc = 12;
    peer->send(canFrame(0x1ABCDEF, {0xDE, 0xAD}));
    peer->send(remoteFrame(0x0000042, 3));
    peer->send(long12);
    peer->send(canFrame(0x123, {7}, false)); // standard: not accepted by the extended mailboxes
    board.runFor(2 * kMs);
    auto m = can.readAll();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(typesOf(m), (std::vector<uint32_t>{4, 4, 4}));
    EXPECT_EQ(m[0].obj.type, 2u);
    EXPECT_EQ(m[0].obj.id, 0x1ABCDEFu);
    EXPECT_EQ(m[0].obj.mask, 0x20000000u);
    EXPECT_EQ(m[0].obj.size, 2u);
    EXPECT_EQ(m[0].obj.data[1], 0xADu);
    EXPECT_EQ(m[1].obj.type, 3u);
    EXPECT_EQ(m[1].obj.id, 0x42u);
    EXPECT_EQ(m[1].obj.size, 3u);
    EXPECT_EQ(m[2].obj.size, 12u);
    EXPECT_EQ(std::vector<uint8_t>(m[2].obj.data, m[2].obj.data + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(std::vector<uint8_t>(m[2].obj.reserved, m[2].obj.reserved + 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(can.writeRegister(candev::kStopReceiving), 0u);
    peer->send(canFrame(0x2, {2}));
    board.runFor(1 * kMs);
    EXPECT_TRUE(can.readAll().empty());
}

TEST_F(CanDeviceTest, BackToBackFramesUseBothReceiveMailboxes)
{
    EXPECT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    // Mailbox 4 is freed at once, so to see 5 in use hold the interrupt
    // off while two frames arrive.
    DisableVector(17);
    peer->send(canFrame(0x11, {1}));
    peer->send(canFrame(0x12, {2}));
    peer->send(canFrame(0x13, {3})); // both full: lost in the controller
    board.runFor(1 * kMs);
    EnableVector(17);
    auto m = can.readAll();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].obj.id, 0x11u);
    EXPECT_EQ(m[1].obj.id, 0x12u);
}

TEST_F(CanDeviceTest, RingKeepsFirst128AndLosesThe129th)
{
    EXPECT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    for (uint32_t i = 0; i < 129; ++i)
        peer->send(canFrame(i, {uint8_t(i)}));
    ASSERT_TRUE(runFrames(129));
    board.runFor(1 * kMs);
    EXPECT_TRUE(can.notified());
    auto m = can.readAll();
    ASSERT_EQ(m.size(), 128u);
    for (uint32_t i = 0; i < 128; ++i) {
        EXPECT_EQ(m[i].obj.id, i);
        EXPECT_EQ(m[i].obj.data[0], uint8_t(i));
    }
    // The device keeps delivering once read.
    peer->send(canFrame(0x999, {}));
    ASSERT_TRUE(can.waitFor(board, 1 * kMs));
    EXPECT_EQ(can.readAll().size(), 1u);
}

} // namespace

namespace {

using CanStallTest = CanBoard;

// A sender that keeps the queue at 90 or more on a healthy bus: it sends
// faster than the bus carries frames, so many register 1 calls in a row
// find no completion since the previous one, while frames do go out all
// the time. Every frame the device accepted must reach the bus.
TEST_F(CanStallTest, BusySenderOnAHealthyBusLosesNoAcceptedFrame)
{
    uint32_t accepted = 0;
    for (uint32_t i = 0; i < 600; ++i) {
        if (can.send(canRecord(0x2000 + i, {uint8_t(i), uint8_t(i >> 8)})) == 0)
            ++accepted;
        board.runFor(20 * kUs); // a frame takes about 100 us at 1 Mbit/s
    }
    board.runFor(50 * kMs);
    auto frames = framesFrom(kFixture);
    EXPECT_GT(accepted, 200u);
    EXPECT_LT(accepted, 600u) << "the queue reached its bound";
    ASSERT_EQ(frames.size(), accepted) << "accepted " << accepted << ", sent " << frames.size();
    for (uint32_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].id, frames[i - 1].id) << "in order";
    for (const auto& m : can.readAll())
        EXPECT_LE(m.type, 2u);
}

// A dead bus is still recovered, but only once the stall has lasted: 52
// checks without progress in a short burst do not flush the queue.
TEST_F(CanStallTest, DeadBusRecoveredOnlyAfterTheStallHasLasted)
{
    peer->leave();
    ASSERT_EQ(can.send(canRecord(0x0AA, {0xAA})), 0u);
    board.runFor(100 * kUs);
    for (uint32_t i = 1; i <= 100; ++i)
        ASSERT_EQ(can.queue(canRecord(0x100 + i, {})), 0u);
    for (int call = 1; call <= 60; ++call) {
        ASSERT_EQ(can.writeRegister(candev::kStartTransmission), 0u) << call;
        board.runFor(10 * kUs);
    }
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{1});
    // The stall goes on: the first check once it has lasted flushes.
    board.runFor(20 * kMs);
    EXPECT_EQ(can.writeRegister(candev::kStartTransmission), 1u);
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{1});
    peer->join();
    EXPECT_EQ(can.send(canRecord(0x555, {5})), 0u);
    EXPECT_EQ(typesOf(can.readAll()), std::vector<uint32_t>{0});
    ASSERT_TRUE(runFrames(1));
    board.runFor(1 * kMs);
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x555u);
}

} // namespace

namespace {

// On the chip a transmit mailbox's MSR is not loaded by its transmission:
// the confirmation still carries the sent frame's length and data, under
// both models of the MSR.
TEST(CanConfirmation, CarriesTheSentFrameWhateverTheMsrShows)
{
    for (auto model : {sim::CanController::TransmitMsr::AsTheChip, sim::CanController::TransmitMsr::Loaded}) {
        harness::BoardSettings settings = harness::BoardSettings::fromEnvironment();
        settings.canTransmitMsr = model;
        harness::SimulatedBoard board(settings);
        board.boot();
        CanDevice can(board);
        sim::CanPeer peer(board.board().scheduler(), board.board().canBus(), "module");
        ASSERT_EQ(can.writeStatus(candev::kStatusConfirmedSend, canRecord(0x1234567, {9, 8, 7})), 0u);
        ASSERT_EQ(can.writeRegister(candev::kStartConfirmedSend), 0u);
        ASSERT_TRUE(can.waitFor(board, 10 * kMs));
        auto messages = can.readAll();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].type, 5u);
        EXPECT_EQ(messages[0].obj.type, 2u) << "a data frame";
        EXPECT_EQ(messages[0].obj.size, 3u) << static_cast<int>(model);
        EXPECT_EQ(std::vector<uint8_t>(messages[0].obj.data, messages[0].obj.data + 3), (std::vector<uint8_t>{9, 8, 7}));
    }
}

} // namespace
