// The RS-485 line, the DMX/RDM controller at its far end, and the board's
// wiring of a USART and its PIO lines to the line's transceiver.
#include "sim/rs485.h"

#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/usart.h"
#include "sim/board.h"
#include "sim/dmx_controller.h"
#include "sim/scheduler.h"
#include "sim/uart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using Kind = sim::Rs485Line::Record::Kind;
using sim::kMs;
using sim::kS;
using sim::kUs;
using sim::Time;

// Plays waveforms onto a simulated RS-485 line and compares the recorded edges, characters and
// collisions with times worked out by hand. Nodes attach to the line and set a driver enable and
// an input level; the line resolves them to mark or space, tells its listeners and logs the nodes
// attached for recording. The controller and the wire player queue timed levels, so a test must
// run the scheduler past their finish time before it checks results. The last test follows the
// same path from PIO registers through the board's transceiver, and back into a USART.
Time ns(double v) { return static_cast<Time>(std::llround(v)); }

// Times are compared exactly, with no tolerance, so an edge that is off by a single time unit
// fails a test.
struct Change {
    Time time;
    bool level;
    bool operator==(const Change& o) const { return time == o.time && level == o.level; }
};

// Something on the line that only listens: the level changes it sees, and
// a DMX receiver decoding them.
class Probe {
public:
    // The callbacks given to the receiver and the line capture this, so a Probe must stay at its
    // address and outlive the simulation that calls them. It attaches with recording off and never
    // calls drive(), so it affects neither the level nor the log.
    Probe(sim::Scheduler& scheduler, sim::Rs485Line& line) : scheduler_(scheduler), receiver_(scheduler)
    {
        receiver_.setFormat(sim::DmxController::dmxFormat());
        receiver_.setEnabled(true);
        receiver_.onCharacter([this](const sim::ReceivedCharacter& c) { characters.push_back(c); });
        line.attach("probe", [this](bool level) {
            changes.push_back({scheduler_.now(), level});
            // The same edge goes into the raw list and into the receiver, so changes and
            // characters describe one and the same signal.
            receiver_.wireChanged(level);
        }, false);
    }
    // Leaves out breaks, which also arrive as characters, so the result can be compared with the
    // bytes sent. Characters with a framing error stay in.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        for (const auto& c : characters)
            if (!c.isBreak)
                out.push_back(static_cast<uint8_t>(c.data));
        return out;
    }
    // Both lists grow until a test clears them, which a test that sends several packets has to do
    // between runs.
    std::vector<Change> changes;
    std::vector<sim::ReceivedCharacter> characters;

private:
    sim::Scheduler& scheduler_;
    sim::UartReceiver receiver_;
};

TEST(SimRs485Line, IdlesAtMarkWithNoDriverAndRecordsTheRecordedNodes)
{
    sim::Scheduler s;
    sim::Rs485Line line(s);
    std::vector<bool> heard;
    // The last argument asks for this node's changes to be recorded. The returned handle names the
    // node in drive() and in the records.
    auto fixture = line.attach("fixture", [&](bool l) { heard.push_back(l); }, true);
    auto other = line.attach("other", nullptr, false);
    EXPECT_TRUE(line.level());

    s.runUntil(10 * kUs);
    // A record follows the node's own enable and input, not the wire: this logs Low at 10 us
    // although the line stays at mark.
    line.drive(fixture, false, false); // driver input low, driver off: the line stays at mark
    EXPECT_TRUE(line.level());
    s.runUntil(20 * kUs);
    // The input was already low, so only DriverOn is logged, yet the wire now falls.
    line.drive(fixture, true, false);
    EXPECT_FALSE(line.level());
    s.runUntil(30 * kUs);
    line.drive(fixture, true, true);
    line.drive(fixture, true, true); // nothing changes, nothing recorded
    s.runUntil(40 * kUs);
    // Two things change in one call, which gives two records at the same time, DriverOff before
    // Low. The wire was high and stays high, so no receiver hears anything.
    line.drive(fixture, false, false); // driver off and input low at once
    EXPECT_TRUE(line.level());
    line.drive(other, true, false); // not recorded
    s.runUntil(50 * kUs);
    line.drive(other, false, true);

    using R = sim::Rs485Line::Record;
    std::vector<std::tuple<Time, unsigned, Kind>> got;
    for (const R& r : line.record())
        got.emplace_back(r.time, r.node, r.kind);
    EXPECT_EQ(got, (std::vector<std::tuple<Time, unsigned, Kind>>{{10 * kUs, fixture, Kind::Low},
                                                                  {20 * kUs, fixture, Kind::DriverOn},
                                                                  {30 * kUs, fixture, Kind::High},
                                                                  {40 * kUs, fixture, Kind::DriverOff},
                                                                  {40 * kUs, fixture, Kind::Low}}));
    // The four changes are the fixture's low at 20 us and high at 30 us, then the low at 40 us and
    // the release at 50 us of the other node, which is heard though not recorded.
    EXPECT_EQ(heard, (std::vector<bool>{false, true, false, true})) << "receivers hear level changes only";
    EXPECT_TRUE(line.driving(other) == false);
    EXPECT_EQ(line.nodeName(fixture), "fixture");
    line.clearRecord();
    EXPECT_TRUE(line.record().empty());
}

TEST(SimRs485Line, TwoDriversAtDifferentLevelsCollideAndSpaceWins)
{
    sim::Scheduler s;
    sim::Rs485Line line(s);
    auto a = line.attach("a", nullptr, true);
    auto b = line.attach("b", nullptr, false);
    line.drive(a, true, true);
    line.drive(b, true, true);
    EXPECT_TRUE(line.level());
    EXPECT_EQ(line.collisions(), 0u) << "two drivers at the same level do not collide";
    s.runUntil(5 * kUs);
    // The collision starts when the levels begin to differ, not when the second driver is switched
    // on.
    line.drive(b, true, false);
    EXPECT_FALSE(line.level());
    EXPECT_EQ(line.collisions(), 1u);
    s.runUntil(9 * kUs);
    line.drive(b, false, false);
    EXPECT_TRUE(line.level());
    s.runUntil(12 * kUs);
    // Node b's driver is off here, so this low is no conflict. The second collision starts when b
    // drives high in the next call.
    line.drive(a, true, false);
    line.drive(b, true, true);
    EXPECT_EQ(line.collisions(), 2u);
    std::vector<std::pair<Time, Kind>> collisions;
    for (const auto& r : line.record())
        if (r.kind == Kind::CollisionStart || r.kind == Kind::CollisionEnd) {
            collisions.emplace_back(r.time, r.kind);
            // A collision belongs to no single node. It is logged even though b was attached
            // without recording.
            EXPECT_EQ(r.node, sim::Rs485Line::kNoNode);
        }
    // The second collision is never ended, so it has a start record only.
    EXPECT_EQ(collisions, (std::vector<std::pair<Time, Kind>>{
                              {5 * kUs, Kind::CollisionStart}, {9 * kUs, Kind::CollisionEnd}, {12 * kUs, Kind::CollisionStart}}));
}

class SimDmxController : public ::testing::Test {
protected:
    // The extra 100 us let the receivers finish the last character after the controller's output
    // has ended.
    void run() { s.runUntil(controller.finishTime() + 100 * kUs); }
    sim::Scheduler s;
    // The order of these members matters: each one is built from those above it.
    sim::Rs485Line line{s};
    Probe probe{s, line};
    sim::DmxController controller{s, line};
};

TEST_F(SimDmxController, PacketTimingBreakMarkAfterBreakAndSlotGaps)
{
    struct Case {
        Time breakLength, mab, gap;
    };
    // The shortest legal break and mark, a long pair, a 1 us "break" and a
    // 1 s one; gaps between slots of 0, 1 us and 1 ms.
    const Case cases[] = {{88 * kUs, 8 * kUs, 0}, {176 * kUs, 12 * kUs, 1 * kUs}, {1 * kUs, 1 * kUs, 0},
                          {1 * kS, 1 * kMs, 1 * kMs}};
    // One bit at 250 kbaud is 4 us, written in the scheduler's time units. A slot of start bit, 8
    // data bits and 2 stop bits takes 11 bits, which is the 44 us used below.
    const double bit = 4000.0;
    for (const Case& c : cases) {
        probe.changes.clear();
        Time t0 = s.now();
        controller.packet({0x00, 0xFF, 0x00}, c.breakLength, c.mab, c.gap);
        // Gaps lie between slots only, so three slots have two. The second case gives 176 + 12 +
        // 132 + 2 = 322 us.
        EXPECT_EQ(controller.finishTime(), t0 + c.breakLength + c.mab + 3 * 44 * kUs + 2 * c.gap);
        run();
        // 0x00: start + 8 data low (9 bits) then 2 stop bits; 0xFF: start
        // low 1 bit, then high through its stop bits.
        Time slot0 = t0 + c.breakLength + c.mab;
        Time slot1 = slot0 + 44 * kUs + c.gap;
        Time slot2 = slot1 + 44 * kUs + c.gap;
        // A slot ends at mark and a gap is mark as well, so neither adds an edge. That leaves two
        // changes for the break and two for each slot, eight in all.
        std::vector<Change> expected{{t0, false},
                                     {t0 + c.breakLength, true},
                                     {slot0, false},
                                     {slot0 + ns(9 * bit), true},
                                     {slot1, false},
                                     {slot1 + ns(bit), true},
                                     {slot2, false},
                                     {slot2 + ns(9 * bit), true}};
        EXPECT_EQ(probe.changes, expected) << c.breakLength;
    }
}

TEST_F(SimDmxController, ShortAndLongPacketsArriveWhole)
{
    for (size_t count : {1u, 24u, 513u, 700u}) {
        probe.characters.clear();
        std::vector<uint8_t> data(count);
        // The factor 31 is odd, so 256 neighbouring slots all differ and a lost or swapped one
        // shows. Adding count makes the packets differ from each other.
        for (size_t i = 0; i < count; ++i)
            data[i] = static_cast<uint8_t>(i * 31 + count);
        // The counter runs on over all packets, so the loop compares differences. The break is not
        // counted as a character.
        uint64_t before = controller.charactersSent();
        controller.packet(data, 100 * kUs, 10 * kUs);
        run();
        EXPECT_EQ(controller.charactersSent() - before, count);
        ASSERT_FALSE(probe.characters.empty());
        EXPECT_TRUE(probe.characters.front().isBreak);
        EXPECT_EQ(probe.bytes(), data) << count;
    }
}

TEST_F(SimDmxController, FramingErrorIsOneBadCharacterAndTheNextOnesAreIntact)
{
    controller.bytes({0x10, 0x11});
    // The data bits arrive intact and only the stop bit is low, so the receiver reports 0x55 with
    // framingError set.
    controller.framingError(0x55);
    controller.bytes({0x12});
    controller.framingError(0x00); // all data low with a low stop bit: a break to the receiver
    // Five bit times of mark separate the break from the start bit of 0x13.
    controller.mark(20 * kUs);
    controller.bytes({0x13});
    run();
    std::vector<std::tuple<uint16_t, bool, bool>> got;
    for (const auto& c : probe.characters)
        got.emplace_back(c.data, c.framingError, c.isBreak);
    EXPECT_EQ(got, (std::vector<std::tuple<uint16_t, bool, bool>>{{0x10, false, false},
                                                                 {0x11, false, false},
                                                                 {0x55, true, false},
                                                                 {0x12, false, false},
                                                                 {0x00, false, true},
                                                                 {0x13, false, false}}));
}

TEST_F(SimDmxController, GarbageIsRandomButRepeatableAndEndsAtMark)
{
    // Two engines with the same seed and one with another: the first pair must give equal edges,
    // the third different ones.
    std::mt19937 a(7), b(7), c(8);
    // The levels the probe saw since `start`, timed from it.
    auto changesSince = [&](Time start) {
        std::vector<Change> seen;
        for (const auto& ch : probe.changes)
            seen.push_back({ch.time - start, ch.level});
        probe.changes.clear();
        return seen;
    };
    Time t0 = s.now();
    controller.garbage(2 * kMs, a);
    EXPECT_EQ(controller.finishTime(), t0 + 2 * kMs + 8 * kUs) << "the stretch, then two bits of mark";
    run();
    std::vector<Change> first = changesSince(t0);
    EXPECT_GT(first.size(), 50u);
    EXPECT_TRUE(line.level());
    // The line idles at mark, so the first change can only be a fall.
    EXPECT_FALSE(first.front().level);

    Time t1 = s.now();
    controller.garbage(2 * kMs, b);
    run();
    std::vector<Change> second = changesSince(t1);
    EXPECT_EQ(first, second) << "the same seed gives the same garbage";

    Time t2 = s.now();
    controller.garbage(2 * kMs, c);
    run();
    std::vector<Change> third = changesSince(t2);
    EXPECT_NE(first, third);
}

TEST_F(SimDmxController, ReceiverLogsWhatOthersSendWhileItsDriverIsOff)
{
    auto fixture = line.attach("fixture", nullptr, true);
    // The player's callback keeps the fixture's driver on for each level it plays, mark included.
    // That is why the test switches it off by hand at the end.
    sim::WirePlayer fixtureTx(s, [&](bool level) { line.drive(fixture, true, level); });
    std::vector<uint16_t> listened;
    controller.onHeard([&](const sim::DmxController::Heard& h) { listened.push_back(h.data); });

    // While the controller drives (at mark), the fixture's characters
    // collide and are not logged.
    line.drive(fixture, true, true);
    // The low bits of 0x77 meet the controller's mark, and each such stretch is a collision.
    fixtureTx.segments(sim::characterSegments(0x77, sim::DmxController::dmxFormat()));
    s.runUntil(s.now() + 100 * kUs);
    EXPECT_TRUE(controller.heard().empty());
    EXPECT_GT(line.collisions(), 0u);

    // From here the controller listens instead of driving, so what the fixture sends is logged.
    controller.driverEnable(false);
    run();
    Time breakStart = s.now();
    fixtureTx.level(false, 100 * kUs);
    fixtureTx.level(true, 12 * kUs);
    Time slot0 = breakStart + 112 * kUs;
    // One stop bit instead of the two of the controller's own format: 10 bits of 4 us make the 40
    // us spacing checked below.
    for (uint8_t b : {0xCC, 0x01, 0x18})
        fixtureTx.segments(sim::characterSegments(b, sim::UartFormat::forBaud(250000.0, 1)));
    s.runUntil(fixtureTx.finishTime() + 100 * kUs);
    line.drive(fixture, false, true);

    const auto& heard = controller.heard();
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_TRUE(heard[0].isBreak);
    EXPECT_EQ(heard[0].start, breakStart);
    std::vector<uint16_t> data;
    for (size_t i = 1; i < heard.size(); ++i) {
        data.push_back(heard[i].data);
        EXPECT_FALSE(heard[i].framingError);
        // Entry 0 is the break, so slot i starts (i - 1) x 40 us after slot0; for i = 3 that is 80
        // us.
        EXPECT_EQ(heard[i].start, slot0 + (i - 1) * 40 * kUs) << "8N1 slots back to back";
        // The stop bit's centre lies 9.5 bits after the start edge: 9.5 x 4 us = 38 us.
        EXPECT_EQ(heard[i].end, heard[i].start + 38 * kUs) << "taken at the stop bit's centre";
    }
    EXPECT_EQ(data, (std::vector<uint16_t>{0xCC, 0x01, 0x18}));
    EXPECT_EQ(listened.size(), 4u);
    controller.clearHeard();
    EXPECT_TRUE(controller.heard().empty());
}

// --- the board's wiring ----------------------------------------------------------

TEST(SimBoardSerialPort, FixtureDriverEnableAndTxdLevelsAreRecordedAndTheUsartHearsTheLine)
{
    sim::Board board;
    sim::Bus& bus = board.bus();
    sim::Board::SerialPort& port = board.serialPort(1); // USART1: TXD PD0, RXD PD1, driver enable PD7
    const uint32_t piod = at91::kPiodBase;
    // pio::line() turns a line number into its register mask; level() takes the plain number.
    const uint32_t de = pio::line(port.driverEnableLine), txd = pio::line(port.txdLine);
    EXPECT_FALSE(port.pio->level(port.driverEnableLine)) << "the board's pull-down keeps the driver off";
    EXPECT_TRUE(port.line->record().empty());
    EXPECT_FALSE(port.line->driving(port.fixtureNode));

    board.runUntil(10 * kUs);
    // The latch is set before the output is enabled, so the driver enable goes from the
    // pull-down's low straight to high. TXD is not an output yet and reads high, so only DriverOn
    // is logged.
    bus.write32(piod + pio::PIO_SODR, de);
    bus.write32(piod + pio::PIO_OER, de);
    board.runUntil(20 * kUs);
    // Latch first again, so that enabling the output gives one clean fall at 20 us.
    bus.write32(piod + pio::PIO_CODR, txd);
    bus.write32(piod + pio::PIO_OER, txd);
    EXPECT_FALSE(port.line->level());
    board.runUntil(30 * kUs);
    bus.write32(piod + pio::PIO_SODR, txd);
    board.runUntil(40 * kUs);
    // The USART's idle level equals the level the PIO was driving, so the handover at 40 us makes
    // no edge and leaves no record.
    bus.write32(piod + pio::PIO_PDR, txd); // to the USART (peripheral A), idle at mark
    bus.write32(piod + pio::PIO_ASR, txd);
    board.runUntil(50 * kUs);
    bus.write32(piod + pio::PIO_CODR, de);

    // The controller idles driving mark, so the fixture's low collides.
    std::vector<std::tuple<Time, Kind>> got, collisions;
    for (const auto& r : port.line->record()) {
        // Collision records carry no node, so they are kept apart before the node is checked.
        if (r.kind == Kind::CollisionStart || r.kind == Kind::CollisionEnd) {
            collisions.emplace_back(r.time, r.kind);
            continue;
        }
        EXPECT_EQ(r.node, port.fixtureNode);
        got.emplace_back(r.time, r.kind);
    }
    EXPECT_EQ(got, (std::vector<std::tuple<Time, Kind>>{
                       {10 * kUs, Kind::DriverOn}, {20 * kUs, Kind::Low}, {30 * kUs, Kind::High}, {50 * kUs, Kind::DriverOff}}));
    EXPECT_EQ(collisions,
              (std::vector<std::tuple<Time, Kind>>{{20 * kUs, Kind::CollisionStart}, {30 * kUs, Kind::CollisionEnd}}));

    // The controller's character reaches RXD (PD1) and USART1's receiver.
    const uint32_t us1 = at91::kUsart1Base;
    bus.write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kUs1);
    // With a master clock near 100 MHz and 16 samples a bit, 100 MHz / (16 x 25) gives 250 kbaud,
    // the rate of the controller.
    bus.write32(us1 + usart::US_BRGR, 25);
    bus.write32(us1 + usart::US_MR, 0x8C1);
    bus.write32(us1 + usart::US_CR, usart::RXEN);
    // TXD and the driver enable lie on the same PIO and have left their changes in ISR. This read
    // clears them, so the later check sees what the character causes.
    bus.read32(piod + pio::PIO_ISR);
    // The fixture's driver has been off since 50 us, so the controller has the line to itself. The
    // character takes 44 us and fits in the 100 us run.
    port.controller->character(0x5A);
    board.runFor(100 * kUs);
    EXPECT_TRUE(bus.read32(piod + pio::PIO_ISR) & pio::line(port.rxdLine)) << "RXD changed level";
    // Has to be checked before US_RHR is read, because that read clears RXRDY.
    EXPECT_TRUE(bus.read32(us1 + usart::US_CSR) & usart::RXRDY);
    EXPECT_EQ(bus.read32(us1 + usart::US_RHR), 0x5Au);
    EXPECT_TRUE(board.faults().empty()) << board.faults().describe();

    // The other port's line saw nothing of it.
    EXPECT_TRUE(board.serialPort(2).line->record().empty());
    EXPECT_TRUE(board.serialPort(2).line->level());
}

} // namespace
