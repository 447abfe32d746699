// The CAN controller layer and its interrupt, watched on the bus and through
// "CanDev0": one interrupt serving several mailboxes, a second
// configuration, bit-timing words, the bounded waits and error states.
#include "support/can_device.h"

#include "chip/at91sam9263.h"
#include "chip/can.h"
#include "kernel/7731-kernel/src/canHal.h"
#include "platform/host.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {


using CanHalTest = CanBoard;

TEST_F(CanHalTest, OneInterruptServesMailboxes1_4_6InOrderThenErrors)
{
    ASSERT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    // While the vector is masked the three mailboxes become ready. (Register
    // 1 and 6 mask it themselves around a mailbox's set-up and unmask it
    // after: the test masks it again.)
    DisableVector(kCanInterruptVector);
    ASSERT_EQ(can.send(canRecord(0x0000600, {1})), 0u);
    DisableVector(kCanInterruptVector);
    ASSERT_EQ(can.queue(canRecord(0x0000601, {2})), 0u);
    ASSERT_EQ(can.writeStatus(candev::kStatusConfirmedSend, canRecord(0x0000700, {3})), 0u);
    ASSERT_EQ(can.writeRegister(candev::kStartConfirmedSend), 0u);
    DisableVector(kCanInterruptVector);
    peer->send(canFrame(0x0000800, {4}));
    board.runFor(2 * kMs);
    EXPECT_EQ(bus().validFrames(), 3u);
    EXPECT_EQ(controller().status() & 0xFFFFu, (1u << 1) | (1u << 4) | (1u << 6));
    unsigned long long before = canInterruptsHandled();
    uint32_t entries = interruptCount;

    EnableVector(kCanInterruptVector);
    EXPECT_EQ(canInterruptsHandled(), before + 1);
    EXPECT_EQ(interruptCount, entries + 1);
    // Mailbox 4's frame, then mailbox 6's confirmation; mailbox 1 loaded
    // the next queued frame; the error-active state was recorded after.
    auto m = can.readAll();
    EXPECT_EQ(typesOf(m), (std::vector<uint32_t>{4, 5}));
    EXPECT_NE(errors & (1u << 16), 0u);
    board.runFor(1 * kMs);
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].id, 0x0000601u);
}

void otherRxTx(uint32_t) { ADD_FAILURE() << "second configuration's mailbox handler called"; }
void otherError(uint32_t) { ADD_FAILURE() << "second configuration's error handler called"; }

TEST_F(CanHalTest, SecondConfigurationKeepsTheFirstHandlers)
{
    ASSERT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    CanNodeConfig config{};
    config.bitTiming = kCanBitTiming1000k;
    config.powerMode = kCanPowerOn;
    config.idFormat = kCanIdExtended;
    config.rxTxHandler = otherRxTx;
    config.errorHandler = otherError;
    canHal_ConfigNode(&config);
    EXPECT_TRUE(controller().synchronized());
    // Every mailbox was reset: receive-all no longer hears the bus.
    peer->send(canFrame(0x10, {1}));
    board.runFor(1 * kMs);
    EXPECT_TRUE(can.readAll().empty());
    // The first handlers still run the transmit chain.
    unsigned long long before = canInterruptsHandled();
    ASSERT_EQ(can.send(canRecord(0x20, {2})), 0u);
    ASSERT_EQ(can.queue(canRecord(0x21, {3})), 0u);
    board.runFor(1 * kMs);
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].id, 0x21u);
    EXPECT_GE(canInterruptsHandled(), before + 2);
    EXPECT_EQ(can.send(canRecord(0x22, {4})), 0u); // the chain went idle: startable
    ASSERT_TRUE(runFrames(1));
}

TEST_F(CanHalTest, BitTimingWordOutsideTheFourLeavesCanBr)
{
    const uint32_t br = at91::kCanBase + can::CAN_BR;
    for (uint32_t word : {0x00043755u, 0u, 0xFFFFFFFFu, 0x00183166u}) {
        canHal_SetBaudrate(word);
        EXPECT_EQ(board.board().bus().read32(br), 0x00043754u) << std::hex << word;
        EXPECT_TRUE(controller().synchronized()); // off and on again
    }
    canHal_SetBaudrate(kCanBitTiming125k);
    EXPECT_EQ(board.board().bus().read32(br), kCanBitTiming125k);
    EXPECT_NEAR(controller().bitNs(), 8000.0, 40.0);
    canHal_SetBaudrate(kCanBitTiming1000k);
    ASSERT_EQ(can.send(canRecord(0x30, {})), 0u);
    ASSERT_TRUE(runFrames(1));
    EXPECT_EQ(board.console().find("canHal"), std::string::npos) << board.console();
}

// The size byte kept by a set-up carries the remote-frame flag in bit 4
// next to the length: a transmit mailbox set up with it sends a remote frame
// of that length, one set up without it a data frame.
TEST_F(CanHalTest, KeptSizeByteCarriesTheRemoteFrameFlag)
{
    constexpr uint32_t kSpare = 7; // not used by the device
    ASSERT_EQ(canHal_RequestObj(kSpare), 1u);
    struct Case {
        uint8_t size;
        bool remote;
        uint8_t dlc;
    };
    for (Case c : {Case{0x13, true, 3}, Case{0x05, false, 5}, Case{0x10, true, 0}}) {
        CanMsgObj record{};
        record.type = kCanObjTransmit;
        record.id = 0x0123456;
        record.mask = 0x1FFFFFFF;
        record.size = c.size;
        for (uint8_t i = 0; i < 8; ++i)
            record.data[i] = static_cast<uint8_t>(0xA0 + i);
        canHal_SetObj(kSpare, &record);
        canHal_ObjTxEnable(kSpare);
        ASSERT_TRUE(runFrames(1)) << int(c.size);
        sim::CanFrame f = framesFrom(kFixture).back();
        EXPECT_EQ(f.id, 0x0123456u);
        EXPECT_EQ(f.remote, c.remote) << int(c.size);
        EXPECT_EQ(f.dlc, c.dlc) << int(c.size);
    }
    canHal_DelObj(kSpare);
    EXPECT_EQ(canHal_RequestObj(kSpare), 1u);
    canHal_DelObj(kSpare);
}

TEST_F(CanHalTest, BusOffIsRecordedAndTheChainResumesAfterRecovery)
{
    ASSERT_EQ(can.send(canRecord(0x40, {1})), 0u);
    for (uint32_t i = 1; i < 5; ++i)
        ASSERT_EQ(can.queue(canRecord(0x40 + i, {uint8_t(i)})), 0u);
    ASSERT_TRUE(runFrames(1));
    bus().holdDominant(true);
    board.runFor(2 * kMs);
    EXPECT_TRUE(controller().busOff());
    // Error indications are seen in the snapshot of a mailbox interrupt:
    // a frame from a peer after the release gives one.
    bus().holdDominant(false);
    board.runFor(3 * kMs);
    EXPECT_FALSE(controller().busOff());
    board.runFor(2 * kMs);
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(frames[i].id, 0x40 + i);
    EXPECT_NE(errors & (1u << 16), 0u);
}

TEST_F(CanHalTest, AloneOnTheBusTheErrorStatesAreRecorded)
{
    peer->leave();
    ASSERT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    ASSERT_EQ(can.send(canRecord(0x50, {1})), 0u);
    board.runFor(3 * kMs);
    EXPECT_NE(controller().status() & can::SR_ERRP, 0u);
    // The next mailbox interrupt's snapshot carries warning, passive and
    // the acknowledgement error.
    peer->join();
    peer->send(canFrame(0x51, {}));
    board.runFor(1 * kMs);
    EXPECT_EQ(errors & ((1u << 17) | (1u << 18) | (1u << 26)), (1u << 17) | (1u << 18) | (1u << 26));
}

} // namespace

// Boots with the bus held dominant: the WAKEUP wait gives up with a console
// line, the device is registered all the same and works once the bus is
// released.
TEST(CanHalWait, WakeupWaitIsBoundedOnADominantBus)
{
    harness::SimulatedBoard board;
    board.board().canBus().holdDominant(true);
    board.boot();
    EXPECT_FALSE(board.stopped());
    EXPECT_NE(board.console().find("canHal: timeout waiting for WAKEUP"), std::string::npos) << board.console();
    CanDevice can(board);
    sim::CanPeer peer(board.board().scheduler(), board.board().canBus(), "module");
    ASSERT_NE(can.device(), nullptr);
    board.board().canBus().holdDominant(false);
    board.runFor(100 * kUs);
    EXPECT_TRUE(board.board().canController().synchronized());
    ASSERT_EQ(can.send(canRecord(0x60, {6})), 0u);
    board.runFor(1 * kMs);
    ASSERT_EQ(peer.heard().size(), 1u);
    EXPECT_EQ(peer.heard()[0].frame.id, 0x60u);
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

// Low power waits for SLEEP, which a frame nobody acknowledges never lets
// come: the wait gives up with a console line and power mode 2 brings the
// controller back.
TEST_F(CanHalTest, SleepWaitIsBoundedWhileAFrameIsPending)
{
    peer->leave();
    ASSERT_EQ(can.send(canRecord(0x70, {7})), 0u);
    board.runFor(100 * kUs);
    canHal_UpdateCanPowerMode(kCanPowerLow);
    EXPECT_NE(board.console().find("canHal: timeout waiting for SLEEP"), std::string::npos) << board.console();
    // Once the frame is acknowledged the controller goes to sleep by itself.
    peer->join();
    board.runFor(1 * kMs);
    EXPECT_NE(controller().status() & can::SR_SLEEP, 0u);
    ASSERT_EQ(framesFrom(kFixture).size(), 1u);
    // Mode 2 does not clear LPM: the controller stays asleep until it is.
    canHal_UpdateCanPowerMode(kCanPowerOn);
    EXPECT_NE(board.console().find("canHal: timeout waiting for WAKEUP"), std::string::npos);
    board.board().bus().write32(at91::kCanBase + can::CAN_MR, can::MR_CANEN);
    EXPECT_TRUE(controller().synchronized());
}

// The name is taken before the CAN entry runs: the console says so and the
// rest of the boot goes on.
TEST(CanRegistration, RefusedRegistrationIsReported)
{
    harness::SimulatedBoard board;
    IODeviceVector other{};
    ASSERT_EQ(RegisterIODeviceVector(&other, "CanDev0"), Success);
    board.boot();
    EXPECT_FALSE(board.stopped());
    char expected[64];
    std::snprintf(expected, sizeof expected, "Error %d Registering Can IODeviceVector\n",
                  static_cast<int>(NameAlreadyRegistered));
    EXPECT_NE(board.console().find(expected), std::string::npos) << board.console();
    EXPECT_TRUE(board.board().canController().synchronized()); // configured all the same
}
