// Measurements of "CanDev0" on a 1 Mbit/s bus: what the transmit chain puts
// on the bus against what the bus can carry, interrupts per frame, and the
// frames lost when module boards send back to back while the bus task reads
// the ring as it is notified. The figures are printed; the asserts hold the
// properties they show.
#include "support/can_device.h"

#include "platform/host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <random>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {


using CanMeasure = CanBoard;

TEST_F(CanMeasure, TransmitChainAgainstBusCapacity)
{
    constexpr uint32_t kFrames = 2000;
    std::mt19937 rng(7);
    std::vector<CanRecord> records;
    for (uint32_t i = 0; i < kFrames; ++i) {
        CanRecord r = canRecord((0x1000000 + i * 7919u) & 0x1FFFFFFF, {});
        r.size = 8;
        for (auto& b : r.data)
            b = static_cast<uint8_t>(rng());
        records.push_back(r);
    }
    unsigned long long before = canInterruptsHandled();
    // The application tops the queue up every millisecond; the chain runs
    // by itself in between.
    uint32_t next = 0;
    while (framesFrom(kFixture).size() < kFrames) {
        while (next < kFrames && can.queue(records[next]) == 0)
            ++next;
        can.writeRegister(candev::kStartTransmission);
        board.runFor(1 * kMs);
        can.readAll();
        ASSERT_LT(board.now(), 10 * sim::kS);
    }
    unsigned long long interrupts = canInterruptsHandled() - before;

    double bit = controller().bitNs();
    double busTime = 0.0; // what the same frames need back to back
    std::vector<const sim::CanBus::Record*> sent;
    for (const auto& r : bus().record())
        if (r.sender == kFixture && r.acknowledged)
            sent.push_back(&r);
    ASSERT_EQ(sent.size(), kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(sent[i]->frame.id, records[i].id);
        busTime += (sent[i]->bits + sim::kCanIntermissionBits) * bit;
    }
    double elapsed = double(sent.back()->end - sent.front()->start) + sim::kCanIntermissionBits * bit;
    double achieved = kFrames / (elapsed / 1e9);
    double capacity = kFrames / (busTime / 1e9);
    double perFrame = double(interrupts) / kFrames;
    std::printf("[ measure  ] bit time %.2f ns; 8-byte extended data frames: %.0f frames/s sent, "
                "bus capacity for these frames %.0f frames/s (%.2f %%); without stuff bits %.0f, "
                "most stuff bits %.0f\n",
                bit, achieved, capacity, 100.0 * achieved / capacity, 1e9 / (131 * bit), 1e9 / (160 * bit));
    std::printf("[ measure  ] interrupts per frame sent: %.3f\n", perFrame);
    // Each completion reloads mailbox 1 from the interrupt: the next frame
    // starts within the intermission unless the handler's latency and its
    // register accesses (60 at most) take longer.
    harness::CpuTiming timing = harness::BoardSettings::fromEnvironment().timing;
    double reload = double(timing.interruptLatency + 60 * timing.accessCycles * 10);
    double bound = busTime / (busTime + kFrames * std::max(0.0, reload - sim::kCanIntermissionBits * bit));
    EXPECT_GT(achieved / capacity, 0.99 * bound);
    EXPECT_LE(achieved / capacity, 1.0001); // event times are whole nanoseconds
    EXPECT_NEAR(perFrame, 1.0, 0.01);
}

// A module board sends `count` frames back to back at the bus's full rate;
// the bus task wakes `latency` after each notification and reads until the
// ring is empty. Answers the frames that never reached the task.
uint64_t lostWhileReading(harness::SimulatedBoard& board, CanDevice& can, sim::CanPeer& sender,
                          sim::Time latency, uint32_t count, unsigned long long* interrupts)
{
    unsigned long long before = canInterruptsHandled();
    for (uint32_t i = 0; i < count; ++i)
        sender.send(canFrame(0x0100000 + i, {uint8_t(i), uint8_t(i >> 8), 3, 4, 5, 6, 7, 8}));
    uint64_t received = 0;
    uint32_t expectedId = 0x0100000;
    bool ordered = true;
    auto take = [&] {
        for (const auto& m : can.readAll()) {
            if (m.type != 4)
                continue;
            ++received;
            ordered &= m.obj.id >= expectedId;
            expectedId = m.obj.id + 1;
        }
    };
    while (sender.queued() > 0) {
        if (board.waitForNotification(can.device(), 50 * kMs)) {
            board.runFor(latency);
            take();
        }
    }
    board.runFor(latency + 1 * kMs);
    take();
    EXPECT_TRUE(ordered);
    *interrupts = canInterruptsHandled() - before;
    return count - received;
}

TEST_F(CanMeasure, ReceptionInterruptsAndLossesAgainstTaskLatency)
{
    ASSERT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    constexpr uint32_t kFrames = 1000;
    struct Row {
        sim::Time latency;
        uint64_t lost;
        double interruptsPerFrame;
    };
    std::vector<Row> rows;
    for (sim::Time latency : {sim::Time(0), 100 * kUs, 1 * kMs, 10 * kMs, 16 * kMs, 20 * kMs, 50 * kMs}) {
        unsigned long long interrupts = 0;
        uint64_t lost = lostWhileReading(board, can, *peer, latency, kFrames, &interrupts);
        rows.push_back(Row{latency, lost, double(interrupts) / kFrames});
        std::printf("[ measure  ] %u frames back to back, task wakes %6.1f ms after notification: "
                    "%4llu lost, %.3f interrupts per frame received\n",
                    kFrames, double(latency) / 1e6, static_cast<unsigned long long>(lost),
                    rows.back().interruptsPerFrame);
    }
    EXPECT_EQ(controller().framesLost(), 0u); // the controller never ran out of free mailboxes
    // The ring holds 128 frames, about 16.8 ms of back-to-back 8-byte
    // frames: below that nothing is lost, well above it the ring overflows.
    for (const auto& row : rows) {
        EXPECT_NEAR(row.interruptsPerFrame, 1.0, 0.01);
        if (row.latency <= 10 * kMs) {
            EXPECT_EQ(row.lost, 0u) << row.latency;
        }
    }
    EXPECT_GT(rows.back().lost, 0u);
}

} // namespace
