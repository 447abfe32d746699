// "CanDev0"'s task-level calls walked with forced interrupts: a CAN
// interrupt (a frame received on the receive-all mailboxes) forced at every
// register access of each call, and the outcome judged from the bus and the
// driver messages. The windows that need protection: a mailbox set up as a
// transmit mailbox shows MRDY (ready to be written) until its transfer
// command, and the interrupt serves every mailbox whose MRDY is set.
#include "harness/forced_interrupts.h"
#include "support/can_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

// The module board of the run in progress (each run has a board of its own).
std::unique_ptr<sim::CanPeer> g_peer;

sim::CanPeer& runPeer() { return *g_peer; }

// A frame from the module board: with receive-all on it raises vector 17.
harness::ForcedEvent receivedFrame()
{
    return harness::ForcedEvent::canFrameReceived(runPeer, canFrame(0x0000042, {0x42}));
}

std::vector<sim::CanFrame> framesSentBy(sim::CanBus& bus, sim::CanBus::NodeId sender)
{
    std::vector<sim::CanFrame> out;
    for (const auto& r : bus.record())
        if (r.acknowledged && r.sender == sender)
            out.push_back(r.frame);
    return out;
}

// One run's board: booted, "CanDev0" opened, a module board on the bus and
// receive-all on, so that a frame from the module board interrupts.
struct CanRun {
    explicit CanRun(harness::SimulatedBoard& b) : board(b), can(booted(b))
    {
        g_peer = std::make_unique<sim::CanPeer>(board.board().scheduler(), board.board().canBus(), "module");
        EXPECT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    }
    ~CanRun()
    {
        EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
        g_peer.reset();
    }
    static harness::SimulatedBoard& booted(harness::SimulatedBoard& b)
    {
        b.boot();
        return b;
    }
    sim::CanBus& bus() { return board.board().canBus(); }

    harness::SimulatedBoard& board;
    CanDevice can;
};

struct WalkReport {
    harness::WalkResult result;
    std::set<unsigned> failedAt;
};

std::string accessList(const std::set<unsigned>& ks)
{
    std::string out;
    for (unsigned k : ks)
        out += (out.empty() ? "" : " ") + std::to_string(k);
    return out;
}

// Walks `call` with a received frame forced at each access; `check` judges
// the run (answers false for a fault, recording where).
WalkReport walkCan(const std::function<void(CanRun&)>& prepare, const std::function<Error(CanRun&)>& call,
                   const std::function<bool(CanRun&, Error)>& check)
{
    WalkReport report;
    harness::ForcedInterruptWalk walk(receivedFrame());
    report.result = walk.walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
        CanRun run(board);
        prepare(run);
        forcing.arm();
        Error result = call(run);
        forcing.disarm();
        if (!check(run, result))
            report.failedAt.insert(forcing.k());
    });
    return report;
}

// Register 6 with the interrupt at every access: the frame goes on the bus
// once, and exactly one confirmation follows it.
TEST(CanWalk, ConfirmedSendIsConfirmedOnlyOnceItWasSent)
{
    WalkReport r = walkCan(
        [](CanRun& run) { ASSERT_EQ(run.can.writeStatus(candev::kStatusConfirmedSend, canRecord(0x1234567, {9, 8, 7, 6})), 0u); },
        [](CanRun& run) { return run.can.writeRegister(candev::kStartConfirmedSend); },
        [](CanRun& run, Error result) {
            run.board.runFor(2 * kMs);
            auto confirmations = ofType(run.can.readAll(), 5);
            auto frames = framesSentBy(run.bus(), kFixture);
            return result == 0 && frames.size() == 1 && frames[0] == canFrame(0x1234567, {9, 8, 7, 6}) &&
                   confirmations.size() == 1 && confirmations[0].obj.id == 0x1234567u;
        });
    EXPECT_TRUE(r.result.complete);
    EXPECT_TRUE(r.failedAt.empty()) << "faults at accesses " << accessList(r.failedAt) << " of "
                                    << r.result.accesses;
    RecordProperty("accesses_walked", std::to_string(r.result.accesses));
}

// Register 1 starting the chain, the interrupt at every access: every
// queued frame goes out once, in order, with its own length.
TEST(CanWalk, TransmitChainStartSendsEveryQueuedFrameWhole)
{
    WalkReport r = walkCan(
        [](CanRun& run) {
            for (uint32_t i = 0; i < 3; ++i)
                ASSERT_EQ(run.can.queue(canRecord(0x300 + i, std::vector<uint8_t>(i + 1, uint8_t(i)))), 0u);
        },
        [](CanRun& run) { return run.can.writeRegister(candev::kStartTransmission); },
        [](CanRun& run, Error result) {
            run.board.runFor(3 * kMs);
            auto frames = framesSentBy(run.bus(), kFixture);
            if (result != 0 || frames.size() != 3)
                return false;
            for (uint32_t i = 0; i < 3; ++i)
                if (!(frames[i] == canFrame(0x300 + i, std::vector<uint8_t>(i + 1, uint8_t(i)))))
                    return false;
            return true;
        });
    EXPECT_TRUE(r.result.complete);
    EXPECT_TRUE(r.failedAt.empty()) << "faults at accesses " << accessList(r.failedAt) << " of "
                                    << r.result.accesses;
    RecordProperty("accesses_walked", std::to_string(r.result.accesses));
}

// The other register calls and the status writes: with the interrupt at
// every access, each leaves the device serving as before. One row a call:
// what to set up, the call, and what must hold afterwards.
struct CallCase {
    const char* name;
    std::function<void(CanRun&)> prepare;
    std::function<Error(CanRun&)> call;
    std::function<bool(CanRun&, Error)> check;
};

bool requestAnswered(CanRun& run, uint32_t id)
{
    run.board.runFor(2 * kMs);
    auto answers = ofType(run.can.readAll(), 3);
    return answers.size() == 1 && answers[0].obj.id == id && answers[0].obj.size == 2 &&
           answers[0].obj.data[0] == 0xA1;
}

TEST(CanWalk, EveryOtherCallLeavesTheDeviceServing)
{
    const CallCase cases[] = {
        {"register 2 (request)",
         [](CanRun& run) {
             g_peer->answer(0x0000321, true, {0xA1, 0xA2}, 100 * kUs);
             ASSERT_EQ(run.can.writeStatus(candev::kStatusRequest, canRecord(0x0000321, {0, 0})), 0u);
         },
         [](CanRun& run) { return run.can.writeRegister(candev::kStartRequest); },
         [](CanRun& run, Error result) { return result == 0 && requestAnswered(run, 0x0000321); }},
        {"register 3 (cancel a request without answer)",
         [](CanRun& run) {
             ASSERT_EQ(run.can.writeStatus(candev::kStatusRequest, canRecord(0x0000654, {0, 0})), 0u);
             ASSERT_EQ(run.can.writeRegister(candev::kStartRequest), 0u);
             run.board.runFor(1 * kMs);
         },
         [](CanRun& run) { return run.can.writeRegister(candev::kCancelRequest); },
         [](CanRun& run, Error result) {
             g_peer->answer(0x0000321, true, {0xA1, 0xA2}, 100 * kUs);
             run.can.readAll();
             return result == 0 &&
                    run.can.writeStatus(candev::kStatusRequest, canRecord(0x0000321, {0, 0})) == 0 &&
                    run.can.writeRegister(candev::kStartRequest) == 0 && requestAnswered(run, 0x0000321);
         }},
        {"register 5 (stop receiving), then 4",
         [](CanRun&) {},
         [](CanRun& run) { return run.can.writeRegister(candev::kStopReceiving); },
         [](CanRun& run, Error result) {
             run.board.runFor(1 * kMs);
             run.can.readAll();
             g_peer->send(canFrame(0x0000777, {7}));
             run.board.runFor(1 * kMs);
             bool quiet = run.can.readAll().empty();
             run.can.writeRegister(candev::kReceiveAll);
             g_peer->send(canFrame(0x0000778, {8}));
             run.board.runFor(1 * kMs);
             auto received = ofType(run.can.readAll(), 4);
             return result == 0 && quiet && received.size() == 1 && received[0].obj.id == 0x0000778u;
         }},
        {"register 7 (cancel an unconfirmed send)",
         [](CanRun& run) {
             g_peer->setAcknowledge(false);
             ASSERT_EQ(run.can.writeStatus(candev::kStatusConfirmedSend, canRecord(0x0000999, {9})), 0u);
             ASSERT_EQ(run.can.writeRegister(candev::kStartConfirmedSend), 0u);
             run.board.runFor(300 * kUs);
         },
         [](CanRun& run) { return run.can.writeRegister(candev::kCancelConfirmedSend); },
         [](CanRun& run, Error result) {
             g_peer->setAcknowledge(true);
             run.board.runFor(1 * kMs);
             run.can.readAll();
             bool started = run.can.writeStatus(candev::kStatusConfirmedSend, canRecord(0x0000998, {8})) == 0 &&
                            run.can.writeRegister(candev::kStartConfirmedSend) == 0;
             run.board.runFor(2 * kMs);
             auto confirmations = ofType(run.can.readAll(), 5);
             return result == 0 && started && confirmations.size() == 1 && confirmations[0].obj.id == 0x0000998u;
         }},
        {"status 1 (queue a frame while the chain runs)",
         [](CanRun& run) {
             for (uint32_t i = 0; i < 3; ++i)
                 ASSERT_EQ(run.can.send(canRecord(0x500 + i, {uint8_t(i)})), 0u);
         },
         [](CanRun& run) { return run.can.writeStatus(candev::kStatusSend, canRecord(0x503, {3})); },
         [](CanRun& run, Error result) {
             run.can.writeRegister(candev::kStartTransmission);
             run.board.runFor(3 * kMs);
             auto frames = framesSentBy(run.bus(), kFixture);
             if (result != 0 || frames.size() != 4)
                 return false;
             for (uint32_t i = 0; i < 4; ++i)
                 if (frames[i].id != 0x500 + i)
                     return false;
             return true;
         }},
        {"status 3 (the confirmed-send record)",
         [](CanRun&) {},
         [](CanRun& run) { return run.can.writeStatus(candev::kStatusConfirmedSend, canRecord(0x0000AAA, {1, 2})); },
         [](CanRun& run, Error result) {
             bool started = run.can.writeRegister(candev::kStartConfirmedSend) == 0;
             run.board.runFor(2 * kMs);
             auto confirmations = ofType(run.can.readAll(), 5);
             return result == 0 && started && confirmations.size() == 1 && confirmations[0].obj.id == 0x0000AAAu;
         }},
        {"register 1 recovering a stalled chain",
         [](CanRun& run) {
             g_peer->setAcknowledge(false); // the module board sends, but acknowledges nothing
             ASSERT_EQ(run.can.send(canRecord(0x0AA, {0xAA})), 0u);
             run.board.runFor(100 * kUs);
             for (uint32_t i = 1; i <= 100; ++i)
                 ASSERT_EQ(run.can.queue(canRecord(0x100 + i, {})), 0u);
             for (int call = 1; call <= 51; ++call) {
                 ASSERT_EQ(run.can.writeRegister(candev::kStartTransmission), 0u);
                 run.board.runFor(250 * kUs);
             }
             run.can.readAll();
         },
         [](CanRun& run) { return run.can.writeRegister(candev::kStartTransmission); },
         [](CanRun& run, Error result) {
             g_peer->setAcknowledge(true);
             run.board.runFor(1 * kMs);
             run.can.readAll();
             size_t before = framesSentBy(run.bus(), kFixture).size();
             bool sent = run.can.send(canRecord(0x555, {5})) == 0;
             auto levels = ofType(run.can.readAll(), 0);
             run.board.runFor(2 * kMs);
             auto frames = framesSentBy(run.bus(), kFixture);
             return result == 1 && sent && levels.size() == 1 && frames.size() == before + 1 &&
                    frames.back().id == 0x555u;
         }},
    };
    for (const auto& c : cases) {
        WalkReport r = walkCan(c.prepare, c.call, c.check);
        EXPECT_TRUE(r.result.complete) << c.name;
        EXPECT_TRUE(r.failedAt.empty()) << c.name << ": faults at accesses " << accessList(r.failedAt) << " of "
                                        << r.result.accesses;
        std::printf("[ walk     ] %s: %u accesses walked, %zu windows\n", c.name, r.result.accesses,
                    r.failedAt.size());
    }
}

} // namespace
