// The simulated CAN controller and bus against the chip's and the bus's
// behaviour, through the controller's registers only (no driver).
#include "chip/at91sam9263.h"
#include "chip/can.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "sim/board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using sim::CanFrame;
using sim::kMs;
using sim::kUs;

// Bit timing for 1 Mbit/s, the default of enable(). One bit lasts 100 master clock cycles, or
// about 1 us, which is why bit counts and microseconds are interchangeable in the tests below.
constexpr uint32_t kBr1M = 0x00043754u;

// The length code is taken from the data size, while copying stops at the eight bytes a frame can
// hold. Tests that need a remote frame pass no data and set remote and dlc afterwards.
CanFrame frame(uint32_t id, std::vector<uint8_t> data, bool extended = true)
{
    CanFrame f;
    f.id = id;
    f.extended = extended;
    f.dlc = static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        f.data[i] = data[i];
    return f;
}

// Puts the controller on a simulated bus with one other node, the peer, which acknowledges and
// sends frames until a test calls leave(). Simulated time moves on only in runFor(), so register
// writes made between two such calls happen at the same moment.
class CanModel : public ::testing::Test {
protected:
    CanModel() : peer(board.scheduler(), board.canBus(), "module") {}

    void w(uint32_t offset, uint32_t value) { board.bus().write32(at91::kCanBase + offset, value); }
    uint32_t r(uint32_t offset) { return board.bus().read32(at91::kCanBase + offset); }
    uint32_t mb(unsigned n, uint32_t reg) { return r(can::mailbox(n, reg)); }
    void mbw(unsigned n, uint32_t reg, uint32_t value) { w(can::mailbox(n, reg), value); }
    // Asks the model for its status instead of reading CAN_SR over the bus. Tests of error bits
    // that clear on reading use r(can::CAN_SR).
    uint32_t sr() { return board.canController().status(); }
    bool line() { return board.interruptLines().level(at91::pid::kCan); }

    // Selects peripheral A for the CAN lines before taking them from the PIO controller, so that
    // they are handed over with the right function already chosen.
    void pins()
    {
        board.bus().write32(at91::kPioaBase + pio::PIO_ASR, can::kPioaLines);
        board.bus().write32(at91::kPioaBase + pio::PIO_PDR, can::kPioaLines);
    }
    // Clock and bit timing come before CANEN, because the controller does not synchronise without
    // its peripheral clock. Passing withPins as false leaves the controller cut off from the bus
    // until pins() is called.
    void enable(uint32_t br = kBr1M, bool withPins = true)
    {
        board.bus().write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kCan);
        if (withPins)
            pins();
        w(can::CAN_BR, br);
        w(can::CAN_MR, can::MR_CANEN);
    }
    // Prepares a mailbox without sending it; the frame is offered to the bus only when transfer()
    // is called for the same number. Identifiers are always extended here.
    void txMailbox(unsigned n, uint32_t id, std::vector<uint8_t> data, uint32_t prior = 0, bool remote = false)
    {
        mbw(n, can::CAN_MMR, can::MOT_TX << can::MMR_MOT_SHIFT | prior << can::MMR_PRIOR_SHIFT);
        mbw(n, can::CAN_MID, id | can::MID_MIDE);
        uint8_t b[8] = {};
        for (size_t i = 0; i < data.size() && i < 8; ++i)
            b[i] = data[i];
        // The first data byte goes into the lowest byte of the register. The cast keeps a top byte
        // of 0x80 or more from being shifted into the sign bit of an int.
        mbw(n, can::CAN_MDL, b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
        mbw(n, can::CAN_MDH, b[4] | b[5] << 8 | b[6] << 16 | uint32_t(b[7]) << 24);
        // Kept in the layout of the upper half of CAN_MCR: length in the low four bits, remote
        // flag in bit 4. Three data bytes give 3, which transfer() shifts to 0x00030000.
        txDlc_[n] = static_cast<uint32_t>(data.size()) | (remote ? 0x10u : 0u);
    }
    void transfer(unsigned n) { mbw(n, can::CAN_MCR, txDlc_[n] << 16 | can::MCR_MTCR); }
    // Switches the mailbox off while mask and identifier change and sets its type last, so that no
    // frame is compared with a half-written filter. This also lets a test set up a mailbox again
    // that has already received something.
    void rxMailbox(unsigned n, uint32_t mid, uint32_t mam, uint32_t mot = can::MOT_RX)
    {
        mbw(n, can::CAN_MMR, 0);
        mbw(n, can::CAN_MAM, mam);
        mbw(n, can::CAN_MID, mid);
        mbw(n, can::CAN_MMR, mot << can::MMR_MOT_SHIFT);
    }
    // Frames that one node got acknowledged, in bus order. Node 0 is the controller. The bus
    // record also holds failed attempts, which is why the acknowledged flag is tested.
    std::vector<CanFrame> validFrom(unsigned node)
    {
        std::vector<CanFrame> out;
        for (const auto& rec : board.canBus().record())
            if (rec.acknowledged && rec.sender == node)
                out.push_back(rec.frame);
        return out;
    }
    void TearDown() override { EXPECT_TRUE(board.faults().empty()) << board.faults().describe(); }

    // Must stay declared before the peer, whose constructor takes the board's scheduler and bus:
    // members are built in declaration order and destroyed in reverse.
    sim::Board board;
    sim::CanPeer peer;
    uint32_t txDlc_[16] = {};
};

TEST_F(CanModel, BitTimeFromBitTimingWordAndMasterClock)
{
    // The cycles are the prescaler plus one, times the quanta in a bit: one for synchronisation
    // and each segment field plus one. For 0x00093376 that is (9 + 1) x (1 + 4 + 8 + 7) = 200.
    struct Case {
        uint32_t word;
        double cycles;
    } cases[] = {{0x00043754u, 100}, {0x00093376u, 200}, {0x00183165u, 400}, {0x00313066u, 800}};
    double mck = board.pmc().masterClockHz();
    for (const auto& c : cases) {
        w(can::CAN_BR, c.word);
        EXPECT_NEAR(board.canController().bitNs(), c.cycles * 1e9 / mck, 1e-6) << std::hex << c.word;
    }
    w(can::CAN_BR, 0x00003754u); // BRP 0 is not a valid set-up
    EXPECT_EQ(board.canController().bitNs(), 0.0);
}

TEST_F(CanModel, FrameLengthCountsStuffBitsFromContents)
{
    // Unstuffed: SOF, arbitration, control, data, CRC.
    EXPECT_EQ(sim::canUnstuffedBits(frame(0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8})), 1u + 32 + 6 + 64 + 15);
    // A standard frame has 12 arbitration bits, the 11 identifier bits and RTR. The extended
    // format has 32: 29 identifier bits, SRR, IDE and RTR.
    EXPECT_EQ(sim::canUnstuffedBits(frame(0x123, {}, false)), 1u + 12 + 6 + 15);
    // All-zero contents need a stuff bit after every four zeros that follow
    // a stuff bit; alternating contents need none in the data.
    CanFrame zeros = frame(0, {0, 0, 0, 0, 0, 0, 0, 0});
    CanFrame mixed = frame(0x0AAAAAAA & 0x1FFFFFFF, {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA});
    EXPECT_GT(sim::canStuffBits(zeros), 15u);
    EXPECT_LT(sim::canStuffBits(mixed), sim::canStuffBits(zeros));
    // The last 10 bits are never stuffed: CRC delimiter, acknowledge slot and delimiter, and seven
    // end-of-frame bits.
    EXPECT_EQ(sim::canFrameBits(zeros), sim::canUnstuffedBits(zeros) + sim::canStuffBits(zeros) + 10);

    // On the bus a frame lasts its bits times the bit time.
    enable();
    // Same identifier, format and data as the zeros frame, so the length computed for that one
    // must match what the bus records.
    txMailbox(1, 0, {0, 0, 0, 0, 0, 0, 0, 0});
    transfer(1);
    board.runFor(1 * kMs);
    ASSERT_EQ(board.canBus().record().size(), 1u);
    const auto& rec = board.canBus().record()[0];
    EXPECT_EQ(rec.bits, sim::canFrameBits(zeros));
    EXPECT_NEAR(double(rec.end - rec.start), rec.bits * board.canController().bitNs(), 1.0);
}

TEST_F(CanModel, WakeupSleepAndEnable)
{
    EXPECT_EQ(sr() & (can::SR_WAKEUP | can::SR_SLEEP), 0u);
    // Without the peripheral clock nothing synchronises.
    w(can::CAN_BR, kBr1M);
    w(can::CAN_MR, can::MR_CANEN);
    EXPECT_EQ(sr() & can::SR_WAKEUP, 0u);
    // Withdraws the start made without a clock, so that enable() sets CANEN afresh with the clock
    // running.
    w(can::CAN_MR, 0);
    enable();
    // No time has passed since enable(): on a free bus the controller synchronises at once.
    EXPECT_EQ(sr() & (can::SR_WAKEUP | can::SR_SLEEP | can::SR_ERRA), can::SR_WAKEUP | can::SR_ERRA);
    w(can::CAN_MR, can::MR_CANEN | can::MR_LPM);
    EXPECT_EQ(sr() & (can::SR_WAKEUP | can::SR_SLEEP), can::SR_SLEEP);
    w(can::CAN_MR, can::MR_CANEN);
    EXPECT_EQ(sr() & (can::SR_WAKEUP | can::SR_SLEEP), can::SR_WAKEUP);
    w(can::CAN_MR, 0);
    EXPECT_EQ(sr() & can::SR_WAKEUP, 0u);

    // A bus held dominant keeps the controller from synchronising; 11
    // recessive bits after the release it does.
    board.canBus().holdDominant(true);
    w(can::CAN_MR, can::MR_CANEN);
    board.runFor(1 * kMs);
    EXPECT_EQ(sr() & can::SR_WAKEUP, 0u);
    board.canBus().holdDominant(false);
    // Eleven bits take 11 us at this rate, so 10 us is just too short and the 2 us that follow are
    // enough.
    board.runFor(10 * kUs);
    EXPECT_EQ(sr() & can::SR_WAKEUP, 0u);
    board.runFor(2 * kUs);
    EXPECT_NE(sr() & can::SR_WAKEUP, 0u);
}

TEST_F(CanModel, TransmitMailboxReadyFlagAndInterrupt)
{
    enable();
    txMailbox(1, 0x1234567, {9, 8, 7});
    // A transmit mailbox is ready to be written as soon as it is set up;
    // CAN_SR shows it whatever CAN_IMR holds, the interrupt only with IMR.
    EXPECT_NE(mb(1, can::CAN_MSR) & can::MSR_MRDY, 0u);
    EXPECT_EQ(sr() & 0xFFFFu, 0x2u);
    EXPECT_FALSE(line());
    transfer(1);
    EXPECT_EQ(mb(1, can::CAN_MSR) & can::MSR_MRDY, 0u);
    w(can::CAN_IER, 1u << 1);
    EXPECT_FALSE(line());
    board.runFor(1 * kMs);
    auto sent = validFrom(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], frame(0x1234567, {9, 8, 7}));
    uint32_t msr = mb(1, can::CAN_MSR);
    EXPECT_NE(msr & can::MSR_MRDY, 0u);
    EXPECT_EQ(msr & (can::MSR_MDLC_MASK | can::MSR_MRTR), 0u) << "MDLC and MRTR: no action for a transmit mailbox";
    EXPECT_TRUE(line());
    w(can::CAN_IDR, 1u << 1);
    EXPECT_FALSE(line());
    ASSERT_EQ(peer.heard().size(), 1u);
    EXPECT_EQ(peer.heard()[0].frame, sent[0]);
}

// MSR of a transmit mailbox after sending, under both models: the chip
// leaves MDLC and MRTR as they were (here: from a frame the mailbox received
// before it was set up to transmit); the kinder model loads them from the
// frame sent. The time stamp is the frame's under both.
TEST_F(CanModel, TransmitMailboxMsrAfterSendingUnderBothModels)
{
    using Model = sim::CanController::TransmitMsr;
    EXPECT_EQ(board.canController().transmitMsr(), Model::AsTheChip) << "the model's default";
    enable();
    for (Model model : {Model::AsTheChip, Model::Loaded}) {
        board.canController().setTransmitMsr(model);
        // A receive mailbox takes a remote frame of length 6...
        mbw(2, can::CAN_MMR, can::MOT_RX << can::MMR_MOT_SHIFT);
        mbw(2, can::CAN_MAM, 0);
        mbw(2, can::CAN_MID, 0);
        mbw(2, can::CAN_MCR, can::MCR_MTCR);
        sim::CanFrame remote = frame(0x55, {});
        remote.remote = true;
        remote.dlc = 6;
        peer.sendAt(board.now(), remote);
        board.runFor(1 * kMs);
        ASSERT_EQ((mb(2, can::CAN_MSR) & can::MSR_MDLC_MASK) >> can::MSR_MDLC_SHIFT, 6u);
        // ...then becomes a transmit mailbox and sends 3 data bytes.
        txMailbox(2, 0x1234567, {9, 8, 7});
        transfer(2);
        board.runFor(1 * kMs);
        uint32_t msr = mb(2, can::CAN_MSR);
        ASSERT_NE(msr & can::MSR_MRDY, 0u);
        bool chip = model == Model::AsTheChip;
        EXPECT_EQ((msr & can::MSR_MDLC_MASK) >> can::MSR_MDLC_SHIFT, chip ? 6u : 3u);
        EXPECT_EQ((msr & can::MSR_MRTR) != 0, chip);
        EXPECT_EQ(msr & can::MSR_MTIMESTAMP_MASK, r(can::CAN_TIMESTP) & can::MSR_MTIMESTAMP_MASK);
    }
}

TEST_F(CanModel, ArbitrationByPriorityMailboxNumberAndIdentifier)
{
    enable();
    txMailbox(3, 0x300, {3}, 1);
    txMailbox(5, 0x500, {5}, 0);
    txMailbox(6, 0x600, {6}, 0);
    // Requested in an order that differs from the expected one. The lower priority value goes
    // first, then the lower mailbox number: 5, 6, and 3 last although its identifier is the lowest
    // of the three.
    transfer(3);
    transfer(6);
    transfer(5);
    // The peer offers a lower identifier at the same moment: it wins first.
    peer.send(frame(0x100, {1}));
    board.runFor(2 * kMs);
    std::vector<uint32_t> order;
    for (const auto& rec : board.canBus().record())
        order.push_back(rec.frame.id);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x100, 0x500, 0x600, 0x300}));
}

TEST_F(CanModel, ReceivedFrameGoesToLowestFreeAcceptingMailbox)
{
    enable();
    rxMailbox(2, 0x0ABCDEF | can::MID_MIDE, 0x1FFFFFFF | can::MID_MIDE); // one identifier
    rxMailbox(3, can::MID_MIDE, can::MID_MIDE);                         // every extended frame
    rxMailbox(5, can::MID_MIDE, can::MID_MIDE);
    // Mailbox 2 takes only its own identifier, so 0x111 goes to 3. 0x0ABCDEF fits 2, the lowest
    // that accepts it, and 0x333 finds 3 full and moves on to 5.
    peer.send(frame(0x0000111, {1}));
    peer.send(frame(0x0ABCDEF, {2}));
    peer.send(frame(0x0000333, {3}));
    peer.send(frame(0x0000444, {4})); // 3 and 5 full: lost
    board.runFor(2 * kMs);
    EXPECT_EQ(mb(2, can::CAN_MID), 0x0ABCDEFu | can::MID_MIDE);
    // Reception overwrites CAN_MID with the identifier of the frame, including the bits the mask
    // left open.
    EXPECT_EQ(mb(3, can::CAN_MID), 0x0000111u | can::MID_MIDE);
    EXPECT_EQ(mb(5, can::CAN_MID), 0x0000333u | can::MID_MIDE);
    EXPECT_EQ(mb(5, can::CAN_MDL) & 0xFF, 3u);
    EXPECT_EQ(sr() & 0xFFFFu, (1u << 2) | (1u << 3) | (1u << 5));
    EXPECT_EQ(board.canController().framesLost(), 1u);
    // MMI marks the loss on the end of the chain and clears on reading.
    EXPECT_NE(mb(5, can::CAN_MSR) & can::MSR_MMI, 0u);
    EXPECT_EQ(mb(5, can::CAN_MSR) & can::MSR_MMI, 0u);
    EXPECT_EQ(mb(3, can::CAN_MSR) & can::MSR_MMI, 0u);
    // MTCR frees mailbox 3: the next frame goes there.
    mbw(3, can::CAN_MCR, can::MCR_MTCR);
    EXPECT_EQ(mb(3, can::CAN_MSR) & can::MSR_MRDY, 0u);
    peer.send(frame(0x0000555, {5}));
    board.runFor(1 * kMs);
    EXPECT_EQ(mb(3, can::CAN_MID), 0x0000555u | can::MID_MIDE);
    EXPECT_EQ(mb(5, can::CAN_MID), 0x0000333u | can::MID_MIDE);
    // MFID: the identifier bits the mask leaves free.
    EXPECT_EQ(mb(3, can::CAN_MFID), 0x0000555u);
    EXPECT_EQ(mb(2, can::CAN_MFID), 0u);
}

TEST_F(CanModel, AcceptanceMaskAndFormat)
{
    // A standard identifier occupies bits 18 to 28 of CAN_MID, hence the shifts. Only bits set in
    // the mask are compared: 0x12F & 0x7F0 is 0x120 and passes, while 0x2000000 & 0x1F000000 is
    // 0x2000000, not the 0x1000000 asked for.
    struct Case {
        uint32_t mid, mam;
        CanFrame f;
        bool accepted;
    } cases[] = {
        {0x123u << 18, (0x7FFu << 18) | can::MID_MIDE, frame(0x123, {1}, false), true},
        {0x123u << 18, (0x7FFu << 18) | can::MID_MIDE, frame(0x124, {1}, false), false},
        {0x123u << 18, (0x7FFu << 18) | can::MID_MIDE, frame(0x123u << 18, {1}, true), false}, // format differs
        {0x120u << 18, (0x7F0u << 18) | can::MID_MIDE, frame(0x12F, {1}, false), true},
        {0x1000000u | can::MID_MIDE, 0x1F000000u | can::MID_MIDE, frame(0x1FFFFFF, {1}), true},
        {0x1000000u | can::MID_MIDE, 0x1F000000u | can::MID_MIDE, frame(0x2000000, {1}), false},
        {can::MID_MIDE, can::MID_MIDE, frame(0x7FF, {1}, false), false},
        {0, 0, frame(0x7FF, {1}, false), true}, // MIDE not compared: any format
        {0, 0, frame(0x1FFFFFFF, {1}, true), true},
    };
    enable();
    for (const auto& c : cases) {
        // Setting mailbox 4 up again clears the ready flag of the previous case; otherwise a
        // refused frame after an accepted one would look accepted.
        rxMailbox(4, c.mid, c.mam);
        peer.send(c.f);
        board.runFor(1 * kMs);
        EXPECT_EQ((mb(4, can::CAN_MSR) & can::MSR_MRDY) != 0, c.accepted)
            << std::hex << c.mid << " " << c.mam << " " << c.f.id;
    }
}

TEST_F(CanModel, RemoteFrameStoredWithLengthAndFlag)
{
    enable();
    rxMailbox(4, can::MID_MIDE, can::MID_MIDE);
    // A known pattern, so that data stored by mistake would show.
    mbw(4, can::CAN_MDL, 0x11223344);
    CanFrame remote = frame(0x42, {});
    remote.remote = true;
    remote.dlc = 6;
    peer.send(remote);
    board.runFor(1 * kMs);
    uint32_t msr = mb(4, can::CAN_MSR);
    EXPECT_NE(msr & can::MSR_MRDY, 0u);
    EXPECT_NE(msr & can::MSR_MRTR, 0u);
    EXPECT_EQ((msr & can::MSR_MDLC_MASK) >> can::MSR_MDLC_SHIFT, 6u);
    EXPECT_EQ(mb(4, can::CAN_MDL), 0x11223344u); // a remote frame carries no data
}

TEST_F(CanModel, AloneOnTheBusErrorCountersClimbToErrorPassive)
{
    // With no other node on the bus, nobody drives the acknowledge slot and each attempt fails.
    peer.leave();
    enable();
    txMailbox(1, 0x77, {1, 2});
    transfer(1);
    board.runFor(200 * kUs);
    EXPECT_TRUE(validFrom(0).empty());
    EXPECT_NE(r(can::CAN_SR) & can::SR_AERR, 0u);
    unsigned tec = (r(can::CAN_ECR) & can::ECR_TEC_MASK) >> can::ECR_TEC_SHIFT;
    EXPECT_GE(tec, 8u);
    board.runFor(2 * kMs);
    uint32_t s = r(can::CAN_SR);
    EXPECT_EQ(s & (can::SR_ERRA | can::SR_ERRP | can::SR_BOFF | can::SR_WARN), can::SR_ERRP | can::SR_WARN);
    // Each failed attempt adds 8, so 16 of them reach 128, where the controller turns error
    // passive. That is also the least number of error frames expected next.
    EXPECT_EQ(board.canController().tec(), 128u); // acknowledgement errors stop counting when passive
    EXPECT_GE(board.canBus().errorFrames(), 16u);
    // A module board joins: the frame goes through and TEC comes down.
    peer.join();
    board.runFor(1 * kMs);
    ASSERT_EQ(validFrom(0).size(), 1u);
    // One successful transmission takes one off the counter: 128 - 1. The request made before the
    // peer joined is still the one being served.
    EXPECT_EQ(board.canController().tec(), 127u);
    EXPECT_NE(mb(1, can::CAN_MSR) & can::MSR_MRDY, 0u);
}

TEST_F(CanModel, HeldDominantBusGoesBusOffAndRecovers)
{
    enable();
    txMailbox(1, 0x77, {1});
    // Recessive bits now read back dominant, and each such error adds 8 to the transmit counter.
    // The controller goes bus-off once the counter passes 255, which takes 32 errors.
    board.canBus().holdDominant(true);
    transfer(1);
    board.runFor(1 * kMs);
    EXPECT_TRUE(board.canController().busOff());
    EXPECT_EQ(sr() & (can::SR_ERRA | can::SR_ERRP | can::SR_BOFF), can::SR_BOFF);
    EXPECT_NE(r(can::CAN_SR) & can::SR_BERR, 0u);
    board.canBus().holdDominant(false);
    // At 1 us a bit, 128 x 11 bits take 1408 us. The check after 1 ms falls before that point and
    // the one after 2 ms beyond it.
    board.runFor(1000 * kUs);
    EXPECT_TRUE(board.canController().busOff()); // 128 x 11 recessive bits first
    board.runFor(1 * kMs);
    EXPECT_FALSE(board.canController().busOff());
    EXPECT_NE(sr() & can::SR_ERRA, 0u);
    // The request outlives bus-off: the frame goes out after recovery without another transfer().
    ASSERT_EQ(validFrom(0).size(), 1u);
}

TEST_F(CanModel, AbortRequestEndsRetriesWithMabt)
{
    peer.leave();
    enable();
    txMailbox(1, 0x77, {1});
    transfer(1);
    board.runFor(100 * kUs);
    mbw(1, can::CAN_MCR, can::MCR_MACR);
    // Leaves time for an attempt already under way to end before the flags are read.
    board.runFor(500 * kUs);
    uint32_t msr = mb(1, can::CAN_MSR);
    EXPECT_NE(msr & can::MSR_MABT, 0u);
    EXPECT_NE(msr & can::MSR_MRDY, 0u);
    // Counts failed attempts too, so an unchanged size shows that the retries have stopped.
    size_t attempts = board.canBus().record().size();
    board.runFor(500 * kUs);
    EXPECT_EQ(board.canBus().record().size(), attempts);
}

TEST_F(CanModel, NothingLeavesWithoutTheTransmitLine)
{
    enable(kBr1M, false);
    txMailbox(1, 0x77, {1});
    transfer(1);
    board.runFor(500 * kUs);
    EXPECT_TRUE(board.canBus().record().empty());
    EXPECT_NE(r(can::CAN_SR) & can::SR_BERR, 0u);
    // Connecting the lines is enough; the pending request is then sent without a new transfer().
    pins();
    board.runFor(2 * kMs);
    EXPECT_EQ(validFrom(0).size(), 1u);
}

TEST_F(CanModel, ConsumerAsksAndProducerAnswers)
{
    enable();
    // Has to be in place before mailbox 7 sends its request.
    peer.answer(0x0123456, true, {0xCA, 0xFE}, 50 * kUs);
    mbw(7, can::CAN_MMR, can::MOT_CONSUMER << can::MMR_MOT_SHIFT);
    mbw(7, can::CAN_MAM, 0x1FFFFFFF | can::MID_MIDE);
    mbw(7, can::CAN_MID, 0x0123456 | can::MID_MIDE);
    // For a consumer, MTCR sends a remote frame asking for two bytes, and the answer is stored in
    // the same mailbox. The first byte, 0xCA, lands lowest, so the register reads 0xFECA.
    mbw(7, can::CAN_MCR, 2u << 16 | can::MCR_MTCR);
    board.runFor(1 * kMs);
    EXPECT_NE(mb(7, can::CAN_MSR) & can::MSR_MRDY, 0u);
    EXPECT_EQ(mb(7, can::CAN_MDL) & 0xFFFF, 0xFECAu);
    ASSERT_GE(board.canBus().record().size(), 2u);
    EXPECT_TRUE(board.canBus().record()[0].frame.remote);

    mbw(8, can::CAN_MMR, can::MOT_PRODUCER << can::MMR_MOT_SHIFT);
    mbw(8, can::CAN_MAM, 0x1FFFFFFF | can::MID_MIDE);
    mbw(8, can::CAN_MID, 0x0000099 | can::MID_MIDE);
    mbw(8, can::CAN_MDL, 0x04030201);
    // For a producer, MTCR only arms the mailbox: its data leave when a remote frame with its
    // identifier arrives.
    mbw(8, can::CAN_MCR, 4u << 16 | can::MCR_MTCR);
    CanFrame ask = frame(0x99, {});
    ask.remote = true;
    ask.dlc = 4;
    // The peer has already heard the consumer's request; cleared here so that the single frame
    // counted below is the producer's answer.
    peer.clearHeard();
    peer.send(ask);
    board.runFor(1 * kMs);
    ASSERT_EQ(peer.heard().size(), 1u);
    EXPECT_EQ(peer.heard()[0].frame, frame(0x99, {1, 2, 3, 4}));
    EXPECT_NE(mb(8, can::CAN_MSR) & can::MSR_MRDY, 0u);
}

TEST_F(CanModel, OtherBitRateNeitherReceivesNorIsAcknowledged)
{
    enable(0x00093376u); // 500 kbit/s on a 1 Mbit/s bus
    rxMailbox(4, can::MID_MIDE, can::MID_MIDE);
    peer.send(frame(0x55, {1}));
    board.runFor(500 * kUs);
    EXPECT_EQ(mb(4, can::CAN_MSR) & can::MSR_MRDY, 0u);
    // The peer's bits are half as long as the controller expects, so its frame is taken as
    // malformed.
    EXPECT_NE(r(can::CAN_SR) & can::SR_FERR, 0u);
    txMailbox(1, 0x66, {1});
    transfer(1);
    board.runFor(1 * kMs);
    EXPECT_TRUE(validFrom(0).empty());
}

TEST_F(CanModel, ErrorEventBitsClearOnReadStatesStay)
{
    peer.leave();
    enable();
    txMailbox(1, 0x77, {1});
    transfer(1);
    board.runFor(3 * kMs);
    // The acknowledgement error is already pending from the failed attempts, so enabling it raises
    // the line at once.
    w(can::CAN_IER, can::SR_AERR);
    EXPECT_TRUE(line());
    EXPECT_NE(r(can::CAN_SR) & can::SR_AERR, 0u);
    EXPECT_FALSE(line()); // cleared by the read, until the next attempt
    // Read twice on purpose: the first read must not clear a state bit as it does an event bit.
    EXPECT_NE(r(can::CAN_SR) & can::SR_ERRP, 0u);
    EXPECT_NE(r(can::CAN_SR) & can::SR_ERRP, 0u);
}

} // namespace
