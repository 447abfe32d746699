// The DMX port's task-level calls that share words and hardware with the
// port's interrupt handlers, walked with forced interrupts: the port's
// interrupt is forced at every register access of the call (a break on the
// line, the end of the turnaround wait, a firmware chunk completing), and
// the outcome is judged from the line and through the device calls.
#include "harness/forced_interrupts.h"
#include "chip/at91sam9263.h"
#include "chip/pdc.h"
#include "sim/firmware_upload.h"
#include "support/dmx_port.h"
#include "support/rdm_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

constexpr Value kPort1Vector = at91::vectorOfPeripheral(at91::pid::kUs1);

std::string accessList(const std::set<unsigned>& ks)
{
    std::string out;
    for (unsigned k : ks)
        out += (out.empty() ? "" : " ") + std::to_string(k);
    return out;
}

struct WalkReport {
    harness::WalkResult result;
    std::set<unsigned> failedAt;
};

void expectClean(const WalkReport& r, const char* call)
{
    EXPECT_TRUE(r.result.complete) << call;
    EXPECT_TRUE(r.failedAt.empty()) << call << ": faults at accesses " << accessList(r.failedAt) << " of "
                                    << r.result.accesses;
    ::testing::Test::RecordProperty(std::string("accesses_walked_") + call, std::to_string(r.result.accesses));
}

// One run's board with "DmxDev1" opened and receiving full universes.
struct DmxRun {
    explicit DmxRun(harness::SimulatedBoard& b) : board(b), port(booted(b), "DmxDev1", "_dmxbuf1")
    {
        port.configure(1, 16, 1);
        port.controller().driverEnable(true);
    }
    ~DmxRun() { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }
    static harness::SimulatedBoard& booted(harness::SimulatedBoard& b)
    {
        b.boot();
        return b;
    }
    // `count` full universes, the last one closed by a break.
    void frames(unsigned count, uint8_t seed)
    {
        sendFrames(port.controller(), dmxFrame(512, 0x00, seed), count);
        closeLastFrame(port.controller());
        runUntilSent(board, port.controller());
    }
    harness::SimulatedBoard& board;
    DmxPort port;
};

// --- command 3 ----------------------------------------------------------------

// Command 3 restarts the receiver while a break arrives: every universe
// sent after it is accepted and delivered.
TEST(DmxWalk, CommandThreeWithABreakAtEachAccess)
{
    // A break whose start is held off at most 100 us: a task that keeps the
    // port's vector masked for longer than a whole break (176 us) makes
    // the break's beginning and end one RXBRK, which no order of the call
    // can help; with DisableVector and EnableVector now register accesses
    // of the interrupt controller, the walk also lands inside them.
    harness::ForcedEvent shortHold = harness::ForcedEvent::dmxBreak(1);
    shortHold.within = 100 * kUs;
    WalkReport r;
    harness::ForcedInterruptWalk walk(shortHold);
    r.result = walk.walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
        DmxRun run(board);
        run.frames(3, 1);
        forcing.arm();
        run.port.write(dmx::kCommand, dmx::kStartReceiver);
        forcing.disarm();
        run.board.runFor(300 * kUs);
        (void)run.port.read(dmx::kFramesSinceRead);
        (void)run.port.read(dmx::kErrorCount);
        run.frames(3, 7);
        auto frame = dmxFrame(512, 0x00, 7);
        bool ok = run.port.read(dmx::kFramesSinceRead) == 3 && run.port.read(dmx::kErrorCount) == 0 &&
                  run.port.window(16) == std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17);
        if (!ok)
            r.failedAt.insert(forcing.k());
    });
    expectClean(r, "command3");
}

// Commands 1 (stop) and 5 (start the transmitter) with a break at each
// access: afterwards command 3 brings the port back, and every universe
// sent then is accepted.
TEST(DmxWalk, CommandsOneAndFiveWithABreakAtEachAccess)
{
    for (Value command : {Value{dmx::kStop}, Value{dmx::kStartTransmitter}}) {
        harness::ForcedEvent shortHold = harness::ForcedEvent::dmxBreak(1);
        shortHold.within = 100 * kUs;
        WalkReport r;
        harness::ForcedInterruptWalk walk(shortHold);
        r.result = walk.walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
            DmxRun run(board);
            run.frames(3, 1);
            forcing.arm();
            run.port.write(dmx::kCommand, command);
            forcing.disarm();
            run.board.runFor(300 * kUs);
            run.port.write(dmx::kCommand, dmx::kStartReceiver);
            (void)run.port.read(dmx::kFramesSinceRead);
            (void)run.port.read(dmx::kErrorCount);
            run.frames(3, 7);
            if (run.port.read(dmx::kFramesSinceRead) != 3 || run.port.read(dmx::kErrorCount) != 0)
                r.failedAt.insert(forcing.k());
        });
        expectClean(r, command == dmx::kStop ? "command1" : "command5");
    }
}

// Registers 4 and 8 read and clear counts the break handler adds to: with
// a break (ending a frame) at each access, no accepted frame and no error is
// lost or counted twice between the read and the clear.
TEST(DmxWalk, ReadAndClearCountersWithABreakAtEachAccess)
{
    for (uint32_t reg : {4u, 8u}) {
        WalkReport r;
        harness::ForcedInterruptWalk walk(harness::ForcedEvent::dmxBreak(1));
        r.result = walk.walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
            DmxRun run(board);
            run.frames(2, 1);
            (void)run.port.read(dmx::kFramesSinceRead);
            (void)run.port.read(dmx::kErrorCount);
            // A frame under way: the forced break ends it. For register 8
            // it is short, so the break rejects it (one error).
            run.port.controller().packet(dmxFrame(reg == 4 ? 512 : 40, 0x00, 3));
            runUntilSent(board, run.port.controller(), 0);
            DmxStats before = run.port.stats();
            forcing.arm();
            uint32_t taken = run.port.read(reg);
            forcing.disarm();
            run.board.runFor(300 * kUs);
            uint32_t after = run.port.read(reg);
            DmxStats s = run.port.stats();
            uint32_t counted = reg == 4 ? s.dmxFramesAccepted - before.dmxFramesAccepted : (forcing.fired() ? 1u : 0u);
            // Without a forced break the frame is still open: nothing new.
            if (taken + after != counted)
                r.failedAt.insert(forcing.k());
        });
        expectClean(r, reg == 4 ? "register4" : "register8");
    }
}

// --- command 7 ----------------------------------------------------------------

// Command 7 ordered just as the turnaround wait ends: the line carries
// either the application's reply or the driver's ACK_TIMER response (and
// then event 5), never both and never one cut into the other.
TEST(DmxWalk, CommandSevenAsTheTurnaroundWaitEnds)
{
    const std::vector<uint8_t> request = {0xCC, 0x01, 0x18, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                          0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x05, 0x01, 0x00,
                                          0x00, 0x00, 0x20, 0x00, 0x60, 0x00, 0x03, 0xD8};
    RdmRequest replyRequest;
    replyRequest.destination = kControllerUid;
    replyRequest.source = kFixtureUid;
    replyRequest.transaction = 5;
    replyRequest.commandClass = 0x21;
    replyRequest.parameterId = 0x0060;
    replyRequest.data = {1, 2, 3, 4};
    const std::vector<uint8_t> reply = rdmBytes(replyRequest);
    // The wait's end: its last character leaves the transmitter (the
    // TX-empty interrupt after the transfer's end).
    harness::ForcedEvent waitEnds{"end of the turnaround wait", nullptr, kPort1Vector, 150 * kUs};
    WalkReport r;
    harness::ForcedInterruptWalk walk(waitEnds);
    r.result = walk.walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
        DmxRun run(board);
        configureRdm(run.port);
        run.board.runFor(1 * kMs);
        sendRdm(run.port.controller(), request);
        ASSERT_TRUE(run.port.waitForNotification(5 * kMs));
        ASSERT_EQ(run.port.event().eventKind, 4u);
        // Run to the wait's last character: its transfer has ended.
        unsigned long long taken = run.port.interruptsTaken();
        ASSERT_TRUE(board.board().scheduler().runUntil(board.now() + 2 * kMs,
                                                       [&] { return run.port.interruptsTaken() > taken; }));
        sim::Time from = board.now();
        std::memcpy(run.port.region() + 0x400, reply.data(), reply.size());
        forcing.arm();
        run.port.write(dmx::kCommand, dmx::kSendReply);
        forcing.disarm();
        run.board.runFor(4 * kMs);
        // The driver has been on the line since the wait began: one
        // stretch, whose bytes are what the controller heard.
        auto tx = fixtureTransmissions(run.port);
        // Event 5 tells the application its reply will not be sent.
        bool timed = run.port.event().eventKind == 5;
        const std::vector<uint8_t> heard = tx.empty() ? std::vector<uint8_t>{} : tx.back().bytes;
        bool ok = tx.size() == 1 && board.now() > from &&
                  ((heard == reply && !timed) || (timed && heard.size() == 28 && heard[20] == 0x21));
        if (!ok)
            r.failedAt.insert(forcing.k());
    });
    expectClean(r, "command7");
}

// --- register 18 --------------------------------------------------------------

// The flush ordered as a chunk completes: every payload byte reaches the
// application once, in order.
TEST(DmxWalk, FirmwareFlushAsAChunkCompletes)
{
    std::vector<uint8_t> data(1600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    // The next payload byte completes the chunk (at 125000 bit/s, 80 us).
    harness::ForcedEvent chunkEnds{"a firmware chunk completes", nullptr, kPort1Vector, 100 * kUs};
    WalkReport r;
    harness::ForcedInterruptWalk walk(chunkEnds);
    r.result = walk.walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
        DmxRun run(board);
        run.port.write(dmx::kFirmwareEnabled, 1);
        sim::FirmwareUpload upload(board.board().scheduler(), run.port.controller());
        upload.start(sim::FirmwareUpload::Header{}, sim::FirmwareUpload::Payload{}, data);
        std::vector<uint8_t> collected;
        auto serve = [&](sim::Time timeout) {
            if (!run.port.waitForNotification(timeout))
                return false;
            uint32_t kind = run.port.event().eventKind;
            if (kind == 8 || kind == 9) {
                uint32_t n = run.port.read(dmx::kFirmwareChunkBytes);
                collected.insert(collected.end(), run.port.region(), run.port.region() + (n < 500 ? n : 500));
            }
            return true;
        };
        ASSERT_TRUE(serve(10 * kMs));
        // Into the second chunk, up to one byte before it is full.
        uint32_t rcr = at91::kUsart1Base + pdc::kBlockOffset + pdc::PERIPH_RCR;
        while (!(collected.size() == 500 && board.board().bus().read32(rcr) == 1)) {
            serve(0);
            board.runFor(5 * kUs);
            ASSERT_LT(collected.size(), 1000u);
        }
        forcing.arm();
        run.port.write(dmx::kFirmwareFlush, 1);
        forcing.disarm();
        while (serve(100 * kMs)) {
        }
        run.port.write(dmx::kFirmwareFlush, 1);
        while (serve(1 * kMs)) {
        }
        if (collected != data)
            r.failedAt.insert(forcing.k());
        upload.stop();
    });
    expectClean(r, "register18");
}

} // namespace
