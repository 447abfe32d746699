// Serial characters on a wire: the level history, the character segments,
// the receiver that samples bit centres as the USART does, and the player
// that drives a wire on the simulated clock.
#include "sim/uart.h"

#include "sim/scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using sim::kUs;
using sim::Segment;
using sim::Time;
using sim::UartFormat;

Time ns(double v) { return static_cast<Time>(std::llround(v)); }

TEST(SimWireHistory, KeepsChangesAndAnswersLevelsAtAnyTime)
{
    sim::WireHistory h(true);
    h.change(10, false);
    h.change(10, false); // no change
    h.change(20, true);
    h.change(30, false);
    h.change(30, true); // two changes at one instant: the low never showed
    h.change(40, false);
    EXPECT_TRUE(h.levelAt(5));
    EXPECT_FALSE(h.levelAt(10)) << "a change counts from its instant";
    EXPECT_FALSE(h.levelAt(19));
    EXPECT_TRUE(h.levelAt(20));
    EXPECT_TRUE(h.levelAt(35));
    EXPECT_FALSE(h.levelAt(40));
    EXPECT_FALSE(h.current());
    Time at = 0;
    ASSERT_TRUE(h.nextChangeTo(false, 11, at));
    EXPECT_EQ(at, 40u) << "the instant low at 30 was dropped";
    ASSERT_TRUE(h.nextChangeTo(true, 20, at));
    EXPECT_EQ(at, 20u);
    EXPECT_FALSE(h.nextChangeTo(true, 21, at));
    h.prune(25);
    EXPECT_TRUE(h.levelAt(25)) << "pruning keeps the level in force";
    EXPECT_FALSE(h.levelAt(40));
}

TEST(SimCharacterSegments, StartBitDataLsbFirstParityAndStopBits)
{
    UartFormat f = UartFormat::forBaud(250000.0, 2);
    std::vector<Segment> s = sim::characterSegments(0x55, f);
    ASSERT_EQ(s.size(), 10u);
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].level, i % 2 == 1) << i; // start low, then 1,0,1,0...,0, stop high
        EXPECT_DOUBLE_EQ(s[i].durationNs, i + 1 == s.size() ? 8000.0 : 4000.0) << i;
    }
    // Equal neighbouring bits are merged; the total is the character time.
    s = sim::characterSegments(0x0F, f);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_DOUBLE_EQ(s[0].durationNs, 4000.0);
    EXPECT_TRUE(s[1].level);
    EXPECT_DOUBLE_EQ(s[1].durationNs, 16000.0);
    EXPECT_FALSE(s[2].level);
    EXPECT_DOUBLE_EQ(s[2].durationNs, 16000.0);
    EXPECT_TRUE(s[3].level);
    EXPECT_DOUBLE_EQ(s[3].durationNs, 8000.0);
    double total = 0;
    for (const Segment& x : sim::characterSegments(0xA3, f))
        total += x.durationNs;
    EXPECT_DOUBLE_EQ(total, f.characterNs());
    EXPECT_DOUBLE_EQ(f.characterNs(), 44000.0);

    // Even parity of 0x01 is 1; a low stop level gives a framing error.
    UartFormat e = UartFormat::forBaud(250000.0, 1, UartFormat::Parity::Even);
    EXPECT_TRUE(sim::parityBit(0x01, e));
    EXPECT_FALSE(sim::parityBit(0x03, e));
    s = sim::characterSegments(0x00, e, false);
    ASSERT_EQ(s.size(), 1u) << "an all-low character is one low stretch";
    EXPECT_DOUBLE_EQ(s[0].durationNs, 11 * 4000.0);
}

// A receiver on a wire that a player drives.
class SimUartReceiver : public ::testing::Test {
protected:
    SimUartReceiver()
    {
        receiver.setFormat(UartFormat::forBaud(250000.0, 1));
        receiver.setEnabled(true);
        receiver.onCharacter([this](const sim::ReceivedCharacter& c) { got.push_back(c); });
        receiver.onBreakEnd([this](Time t) { breakEnds.push_back(t); });
    }
    double bit() const { return receiver.format().bitNs; }
    void send(const std::vector<uint8_t>& bytes, const UartFormat& f)
    {
        for (uint8_t b : bytes)
            player.segments(sim::characterSegments(b, f));
    }
    void finish() { scheduler.runUntil(player.finishTime() + ns(bit() * 20)); }
    std::vector<uint16_t> data() const
    {
        std::vector<uint16_t> out;
        for (const auto& c : got)
            out.push_back(c.data);
        return out;
    }
    unsigned framingErrors() const
    {
        unsigned n = 0;
        for (const auto& c : got)
            n += c.framingError ? 1 : 0;
        return n;
    }

    sim::Scheduler scheduler;
    sim::UartReceiver receiver{scheduler};
    sim::WirePlayer player{scheduler, [this](bool level) { receiver.wireChanged(level); }};
    std::vector<sim::ReceivedCharacter> got;
    std::vector<Time> breakEnds;
};

TEST_F(SimUartReceiver, SamplesEachBitAtItsCentre)
{
    // Every bit edge moved by 0.4 bit: the centres still fall in the right
    // bits, so the character reads correctly; moved by 0.6 it does not.
    auto shifted = [&](uint8_t value, double shift) {
        std::vector<Segment> s;
        s.push_back({false, bit() * (1.0 + shift)});
        for (int i = 0; i < 8; ++i)
            s.push_back({((value >> i) & 1) != 0, bit()});
        s.push_back({true, bit() * 3});
        return s;
    };
    player.segments(shifted(0xA5, 0.4));
    finish();
    player.segments(shifted(0xA5, 0.6));
    finish();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, 0xA5u);
    EXPECT_FALSE(got[0].framingError);
    EXPECT_NE(got[1].data, 0xA5u);
    // The character is reported at its stop bit's centre.
    EXPECT_EQ(got[0].end - got[0].start, ns(bit() * 9.5));
}

TEST_F(SimUartReceiver, MatchedAndMismatchedRates)
{
    struct Case {
        double senderRate;
        bool intact;
    };
    // A few per cent off still reads (the stop bit centre moves by under
    // half a bit over a character); far off gives garbage and framing errors.
    const Case cases[] = {{250000, true}, {242500, true}, {257500, true}, {125000, false},
                          {500000, false}, {200000, false}, {300000, false}};
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
    for (const Case& c : cases) {
        got.clear();
        send(bytes, UartFormat::forBaud(c.senderRate, 1));
        finish();
        bool intact = got.size() == bytes.size() && framingErrors() == 0;
        for (size_t i = 0; intact && i < bytes.size(); ++i)
            intact = got[i].data == bytes[i];
        EXPECT_EQ(intact, c.intact) << c.senderRate;
        if (c.senderRate == 125000) {
            EXPECT_GT(framingErrors(), 0u) << "stop bits sampled inside the slow sender's data";
        }
    }
}

TEST_F(SimUartReceiver, LowsShorterThanHalfABitAreGlitches)
{
    for (double lowBits : {0.05, 0.25, 0.45}) {
        player.level(false, bit() * lowBits);
        player.level(true, bit() * 20);
    }
    finish();
    EXPECT_TRUE(got.empty()) << got.size();
    // A glitch just before a real start bit, and a low-high-low start that
    // is not low for half a bit from its first edge.
    player.level(false, bit() * 0.2);
    player.level(true, bit() * 0.2);
    send({0x3C}, receiver.format());
    player.level(true, bit() * 5);
    player.level(false, bit() * 0.3);
    player.level(true, bit() * 0.1);
    send({0xC3}, receiver.format());
    finish();
    EXPECT_EQ(data(), (std::vector<uint16_t>{0x3C, 0xC3}));
    EXPECT_EQ(framingErrors(), 0u);
    // A low of 0.6 bit is a start bit: a character of all ones.
    got.clear();
    player.level(false, bit() * 0.6);
    player.level(true, bit() * 20);
    finish();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, 0xFFu);
}

TEST_F(SimUartReceiver, LongStringsDoNotDrift)
{
    // 115200 bit/s: a bit of 8680.55... ns, so any rounding per segment
    // would add up over 20000 characters.
    UartFormat f = UartFormat::forBaud(115200.0, 1);
    receiver.setFormat(f);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 20000; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 13));
    Time t0 = scheduler.now();
    send(bytes, f);
    finish();
    ASSERT_EQ(got.size(), bytes.size());
    EXPECT_EQ(framingErrors(), 0u);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(got[i].data, bytes[i]) << i;
    Time expectedLastStart = t0 + ns(f.characterNs() * 19999);
    EXPECT_LE(std::llabs(static_cast<long long>(got.back().start) - static_cast<long long>(expectedLastStart)), 1);
}

TEST_F(SimUartReceiver, FramingErrorsAndTheCharactersAfterThem)
{
    UartFormat f = receiver.format();
    // The stop bit low at its centre, the line high a quarter bit later.
    std::vector<Segment> bad = sim::characterSegments(0x81, f, false);
    bad.back().durationNs = bit() * 0.75;
    bad.push_back({true, bit() * 0.25});
    player.segments(bad);
    send({0x42, 0x43}, f);
    player.segments(bad);
    send({0x44}, f);
    finish();
    EXPECT_EQ(data(), (std::vector<uint16_t>{0x81, 0x42, 0x43, 0x81, 0x44}));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_TRUE(got[0].framingError);
    EXPECT_FALSE(got[1].framingError);
    EXPECT_TRUE(got[3].framingError);
    EXPECT_FALSE(got[0].isBreak);
}

TEST_F(SimUartReceiver, BreakAndItsEnd)
{
    Time t0 = scheduler.now();
    player.level(false, bit() * 30);
    player.level(true, bit() * 0.1); // too short to end it
    player.level(false, bit() * 5);
    player.level(true, bit() * 10);
    send({0x66}, receiver.format());
    finish();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].isBreak);
    EXPECT_FALSE(got[0].framingError);
    EXPECT_EQ(got[0].end, t0 + ns(bit() * 9.5));
    ASSERT_EQ(breakEnds.size(), 1u);
    Time rise = t0 + ns(bit() * 30) + ns(bit() * 0.1) + ns(bit() * 5);
    EXPECT_NEAR(static_cast<double>(breakEnds[0]), static_cast<double>(rise) + bit() * 2 / 16, 2.0);
    EXPECT_EQ(got[1].data, 0x66u);
}

TEST_F(SimUartReceiver, DisabledIgnoresTheWireEnabledLookForALowLevel)
{
    receiver.setEnabled(false);
    send({0x11}, receiver.format());
    finish();
    EXPECT_TRUE(got.empty());
    // Enabled while the line is low: the low counts as a start bit from then.
    player.level(false, bit() * 3);
    player.level(true, bit() * 20);
    scheduler.runUntil(scheduler.now() + ns(bit() * 1));
    receiver.setEnabled(true);
    finish();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, 0xFEu) << "one data bit low after the start bit, then high";
    // reset() abandons a character under way.
    got.clear();
    send({0x22}, receiver.format());
    scheduler.runUntil(scheduler.now() + ns(bit() * 5));
    receiver.reset();
    finish();
    EXPECT_TRUE(got.empty() || got[0].data != 0x22u);
}

TEST(SimWirePlayer, PlaysLevelsAndActionsInOrderAtExactTimes)
{
    sim::Scheduler scheduler;
    std::vector<std::pair<Time, bool>> changes;
    std::vector<Time> actions;
    sim::WirePlayer player(scheduler, [&](bool level) { changes.emplace_back(scheduler.now(), level); });
    EXPECT_FALSE(player.busy());
    EXPECT_TRUE(player.currentLevel());
    player.level(false, 10 * kUs);
    player.level(false, 5 * kUs); // same level: no change reported
    player.action([&] { actions.push_back(scheduler.now()); });
    player.level(true, 2.5);
    player.level(false, 7.5);
    player.action([&] { actions.push_back(scheduler.now()); });
    EXPECT_TRUE(player.busy());
    EXPECT_EQ(player.finishTime(), 15 * kUs + 10);
    scheduler.runUntil(1000 * kUs);
    EXPECT_EQ(changes, (std::vector<std::pair<Time, bool>>{{0, false}, {15 * kUs, true}, {15 * kUs + 3, false}}));
    EXPECT_EQ(actions, (std::vector<Time>{15 * kUs, 15 * kUs + 10}));
    EXPECT_FALSE(player.busy());
    EXPECT_FALSE(player.currentLevel()) << "the last level stays";

    // abort() drops what is queued, including actions; the level stays.
    player.level(true, 10 * kUs);
    player.level(false, 10 * kUs);
    player.action([&] { actions.push_back(scheduler.now()); });
    scheduler.runUntil(scheduler.now() + 5 * kUs);
    player.abort();
    scheduler.runUntil(scheduler.now() + 100 * kUs);
    EXPECT_EQ(actions.size(), 2u);
    EXPECT_TRUE(player.currentLevel());
    EXPECT_FALSE(player.busy());
}

TEST(SimWirePlayer, QueuedCharactersPlayAsTheirSegmentsWithGaps)
{
    // The same bytes queued as characters and as segments give the same
    // levels at the same times, gaps of mark included.
    UartFormat f = UartFormat::forBaud(115200.0, 2, UartFormat::Parity::Odd);
    std::vector<uint8_t> bytes{0x00, 0xFF, 0x5A, 0x81, 0x7E};
    const double gap = 3333.3;
    std::vector<std::vector<std::pair<Time, bool>>> seen(2);
    for (int way = 0; way < 2; ++way) {
        sim::Scheduler scheduler;
        sim::WirePlayer player(scheduler, [&](bool level) { seen[way].emplace_back(scheduler.now(), level); });
        double total = 0;
        if (way == 0) {
            player.characters(bytes.data(), bytes.size(), f, gap);
        } else {
            for (size_t i = 0; i < bytes.size(); ++i) {
                player.segments(sim::characterSegments(bytes[i], f));
                if (i + 1 < bytes.size())
                    player.level(true, gap);
            }
        }
        total = f.characterNs() * bytes.size() + gap * (bytes.size() - 1);
        EXPECT_EQ(player.finishTime(), ns(total));
        scheduler.runUntil(ns(total / 2));
        EXPECT_EQ(player.finishTime(), ns(total)) << "while playing";
        scheduler.runUntil(ns(total) + 1000);
        EXPECT_FALSE(player.busy());
        EXPECT_TRUE(player.currentLevel());
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_GT(seen[0].size(), 10u);
}

} // namespace
