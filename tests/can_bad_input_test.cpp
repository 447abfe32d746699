// Random device calls from the application and random traffic from the
// module boards at the bus's full rate, through error states and bus-off:
// nothing reads or writes outside a buffer (run under the sanitizers), and
// the device serves again once the bus is sound.
#include "support/can_device.h"

#include <gtest/gtest.h>

#include <random>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

using CanBadInput = CanBoard;

sim::CanFrame randomFrame(std::mt19937& rng)
{
    sim::CanFrame f;
    f.extended = rng() % 4 != 0;
    f.id = rng() & (f.extended ? 0x1FFFFFFFu : 0x7FFu);
    f.remote = rng() % 5 == 0;
    f.dlc = static_cast<uint8_t>(rng() % 16);
    for (auto& b : f.data)
        b = static_cast<uint8_t>(rng());
    return f;
}

TEST_F(CanBadInput, RandomCallsAndTrafficThenTheDeviceStillServes)
{
    std::mt19937 rng(12345);
    sim::CanPeer second(board.board().scheduler(), bus(), "second module");
    peer->answer(0x0000100, true, {1, 2, 3}, 20 * kUs);

    // Status buffers larger than any transfer, with guard bytes around the
    // part the call may touch.
    constexpr size_t kGuard = 16;
    for (int round = 0; round < 3000; ++round) {
        uint8_t buffer[kGuard + 32 + kGuard];
        for (auto& b : buffer)
            b = static_cast<uint8_t>(rng());
        uint8_t before[sizeof buffer];
        std::copy(std::begin(buffer), std::end(buffer), before);
        Value length = 1 + rng() % 32;
        Value number = rng() % 3 == 0 ? static_cast<Value>(rng()) : static_cast<Value>(rng() % 10);
        switch (rng() % 4) {
        case 0:
            WriteIODeviceStatus(can.device(), number, buffer + kGuard, length);
            break;
        case 1: {
            Error e = ReadIODeviceStatus(can.device(), number, buffer + kGuard, length);
            // A refused read leaves the buffer as it was; a served one
            // writes 28 bytes at most (or the name for status 0).
            size_t written = e != 0 ? 0 : (number == 0 ? length : 28);
            for (size_t i = kGuard + written; i < sizeof buffer; ++i)
                ASSERT_EQ(buffer[i], before[i]) << "status " << number << " length " << length;
            break;
        }
        case 2: WriteIODeviceRegister(can.device(), number, static_cast<Value>(rng())); break;
        default: {
            Value v = 0;
            ReadIODeviceRegister(can.device(), number, &v);
            break;
        }
        }
        for (size_t i = 0; i < kGuard; ++i)
            ASSERT_EQ(buffer[i], before[i]);
        if (round % 7 == 0) {
            // A record with random contents, sent the way VKBus sends.
            CanRecord r;
            uint8_t* raw = reinterpret_cast<uint8_t*>(&r);
            for (size_t i = 0; i < sizeof r; ++i)
                raw[i] = static_cast<uint8_t>(rng());
            if (rng() % 2)
                r.id &= 0x1FFFFFFF;
            if (rng() % 2)
                r.size %= 9;
            can.writeStatus(1 + rng() % 3, r);
            can.writeRegister(1 + rng() % 7);
        }
        // Peers keep the bus full.
        if (peer->queued() < 4)
            peer->send(randomFrame(rng));
        if (second.queued() < 4)
            second.send(randomFrame(rng));
        if (round == 1000)
            bus().holdDominant(true);
        if (round == 1300)
            bus().holdDominant(false);
        if (round == 1800)
            second.leave();
        if (round == 2000)
            peer->leave(); // alone: error passive
        if (round == 2400)
            peer->join();
        board.runFor(static_cast<sim::Time>(rng() % 200) * kUs);
        can.readAll();
    }

    // Sound bus again: quiet peers, the device serves every kind of call.
    bus().holdDominant(false);
    peer->join();
    board.runFor(5 * kMs);
    can.writeRegister(candev::kCancelRequest);
    can.writeRegister(candev::kCancelConfirmedSend);
    can.writeRegister(candev::kStopReceiving);
    // Drain whatever the random sends left queued.
    board.runFor(50 * kMs);
    can.readAll();
    peer->clearHeard();
    ASSERT_EQ(can.writeRegister(candev::kReceiveAll), 0u);
    ASSERT_EQ(can.send(canRecord(0x0ABCDEF, {1, 2, 3})), 0u);
    ASSERT_TRUE(can.waitFor(board, 5 * kMs) || !peer->heard().empty());
    board.runFor(2 * kMs);
    bool heard = false;
    for (const auto& h : peer->heard())
        heard |= h.frame == canFrame(0x0ABCDEF, {1, 2, 3});
    EXPECT_TRUE(heard);
    ASSERT_EQ(can.writeStatus(candev::kStatusRequest, canRecord(0x0000100, {0, 0, 0})), 0u);
    ASSERT_EQ(can.writeRegister(candev::kStartRequest), 0u);
    board.runFor(2 * kMs);
    auto m = can.readAll();
    auto answers = ofType(m, 3);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].obj.id, 0x100u);
    EXPECT_EQ(answers[0].obj.size, 3u);
}

} // namespace
