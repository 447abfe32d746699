// The line transmitter and the timed RDM response, watched on the line: the
// turnaround wait, mark, break and mark after break measured from the line
// record, the ACK_TIMER response byte for byte, the application's reply
// inside and after the wait, and the return to DMX reception.
#include "platform/host.h"
#include "support/dmx_port.h"
#include "support/rdm_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

// Character counts measured against the USART's real bit period (the
// divisor from the master clock is not exactly 4 us): within 1 %, and no
// more than `steps` handler allowances longer (each step ends in an
// interrupt that takes the processor's time).
void expectCharacters(sim::Time measured, double characters, const char* what, unsigned steps = 1)
{
    double expected = characters * static_cast<double>(kCharacter);
    double tolerance = expected * 0.01 + 100.0;
    EXPECT_GE(static_cast<double>(measured), expected - tolerance) << what;
    EXPECT_LE(static_cast<double>(measured), expected + tolerance + steps * static_cast<double>(handlerAllowance()))
        << what;
}

// The GET of parameter 0x0060 from 0001:00000002 to 1234:56789ABC.
const std::vector<uint8_t> kGetDeviceInfo = {0xCC, 0x01, 0x18, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                             0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x05, 0x01, 0x00,
                                             0x00, 0x00, 0x20, 0x00, 0x60, 0x00, 0x03, 0xD8};
const std::vector<uint8_t> kAckTimerResponse = {0xCC, 0x01, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x12,
                                                0x34, 0x56, 0x78, 0x9A, 0xBC, 0x05, 0x01, 0x00, 0x00, 0x00,
                                                0x21, 0x00, 0x60, 0x02, 0x00, 0x0A, 0x03, 0xE7};

// A GET response the application might send back to the controller.
std::vector<uint8_t> applicationReply(uint8_t transaction, size_t parameterBytes)
{
    RdmRequest r;
    r.destination = kControllerUid;
    r.source = kFixtureUid;
    r.transaction = transaction;
    r.portId = 0x00; // response type ACK
    r.commandClass = 0x21;
    r.parameterId = 0x0060;
    r.data.assign(parameterBytes, 0x5A);
    return rdmBytes(r);
}

class RdmTransmit : public BootedBoard {
protected:
    void SetUp() override
    {
        port1.configure(1, 16, 0);
        configureRdm(port1);
        // The controller listens unless it sends.
        port1.controller().driverEnable(false);
        board.runFor(1 * kMs);
    }

    // Sends a request and runs until its event has been raised.
    sim::Time request(const std::vector<uint8_t>& bytes)
    {
        sim::Time end = sendRdm(port1.controller(), bytes);
        EXPECT_TRUE(port1.waitForNotification(5 * kMs));
        return end;
    }

    void settle() { board.runFor(5 * kMs); }
};

TEST_F(RdmTransmit, UnansweredGetGetsTheAckTimerResponseByteForByte)
{
    sim::Time requestEnd = request(kGetDeviceInfo);
    EXPECT_EQ(port1.event().eventKind, 4u);
    EXPECT_EQ(port1.event().mode, 7u);
    EXPECT_EQ(port1.event().rxState, 5u);

    ASSERT_TRUE(port1.waitForNotification(5 * kMs));
    EXPECT_EQ(port1.event().eventKind, 5u);
    settle();

    auto tx = fixtureTransmissions(port1);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(hex(tx[0].bytes), hex(kAckTimerResponse));
    EXPECT_EQ(tx[0].framingErrors, 0u);
    ASSERT_TRUE(tx[0].hasBreak);
    // The request's end is found 22 bit periods after its last character
    // was taken (the middle of its first stop bit); the driver goes on then.
    EXPECT_NEAR(static_cast<double>(tx[0].driverOn - requestEnd), 20.5 * kBit + handlerAllowance() / 2.0,
                1.0 * kBit + handlerAllowance() / 2.0);
    expectCharacters(tx[0].breakStart - tx[0].driverOn, 15 + 1, "turnaround wait and mark", 2);
    expectCharacters(tx[0].breakEnd - tx[0].breakStart, 5, "break");
    expectCharacters(tx[0].dataStart - tx[0].breakEnd, 1, "mark after break");
    expectCharacters(tx[0].driverOff - tx[0].dataStart, 28, "packet");

    DmxEvent e = port1.event();
    EXPECT_EQ(e.rxState, 0u);
    EXPECT_EQ(e.frameKind, 4u);
}

TEST_F(RdmTransmit, SetRequestGivesCommandClass31AndChecksumLargerBy0x10)
{
    auto set = kGetDeviceInfo;
    set[20] = 0x30;
    set[25] = static_cast<uint8_t>(set[25] + 0x10); // 0x03E8
    request(set);
    ASSERT_TRUE(port1.waitForNotification(5 * kMs));
    settle();

    auto expected = kAckTimerResponse;
    expected[20] = 0x31;
    expected[27] = static_cast<uint8_t>(expected[27] + 0x10); // 0x03F7
    auto tx = fixtureTransmissions(port1);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(hex(tx[0].bytes), hex(expected));
}

TEST_F(RdmTransmit, ReplyOrderedWithinTheWaitGoesOutAtOnceWithItsOwnBreak)
{
    sim::Time requestEnd = request(kGetDeviceInfo);
    sim::Time ordered = board.now();
    auto reply = applicationReply(0x05, 10);
    orderReply(port1, reply);
    EXPECT_EQ(port1.event().eventKind, 3u);
    EXPECT_FALSE(port1.waitForNotification(5 * kMs)) << "no event 5 after a reply in time";
    EXPECT_EQ(port1.event().eventKind, 3u);

    auto tx = fixtureTransmissions(port1);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(hex(tx[0].bytes), hex(reply));
    ASSERT_TRUE(tx[0].hasBreak);
    EXPECT_LE(tx[0].driverOn, ordered) << "the driver is on from the wait";
    expectCharacters(tx[0].breakStart - ordered, 1, "mark before the break");
    expectCharacters(tx[0].breakEnd - tx[0].breakStart, 5, "break");
    expectCharacters(tx[0].dataStart - tx[0].breakEnd, 1, "mark after break");
    expectCharacters(tx[0].driverOff - tx[0].dataStart, static_cast<double>(reply.size()), "packet");
    EXPECT_LT(tx[0].breakStart - requestEnd, 2 * kMs);
    EXPECT_EQ(port1.event().rxState, 0u);
    EXPECT_EQ(port1.event().frameKind, 4u);
}

TEST_F(RdmTransmit, ReplyOrderedInTheWaitsLastCharactersKeepsItsMarkBeforeTheBreak)
{
    // The wait's DMA runs out two characters before its end; a reply
    // ordered then still starts with a whole character of mark.
    request(kGetDeviceInfo);
    board.runFor(14 * kCharacter + kCharacter / 2);
    ASSERT_EQ(port1.event().rxState, 5u);
    sim::Time ordered = board.now();
    orderReply(port1, applicationReply(0x05, 0));
    settle();
    auto tx = fixtureTransmissions(port1);
    ASSERT_EQ(tx.size(), 1u);
    ASSERT_TRUE(tx[0].hasBreak);
    expectCharacters(tx[0].breakStart - ordered, 1, "mark before the break");
    EXPECT_EQ(hex(tx[0].bytes), hex(applicationReply(0x05, 0)));
}

TEST_F(RdmTransmit, LateReplyIsRefusedUntilTheNextUnicastRequest)
{
    request(kGetDeviceInfo);
    ASSERT_TRUE(port1.waitForNotification(5 * kMs)); // event 5
    settle();
    ASSERT_EQ(fixtureTransmissions(port1).size(), 1u);

    sim::Time late = board.now();
    orderReply(port1, applicationReply(0x05, 4));
    settle();
    EXPECT_TRUE(fixtureTransmissions(port1, late).empty()) << "the late reply is not sent";
    EXPECT_EQ(port1.event().eventKind, 5u);

    // A broadcast does not clear the refusal.
    RdmRequest broadcast;
    broadcast.destination = kBroadcastAll;
    broadcast.commandClass = kSetCommand;
    broadcast.parameterId = 0x1000;
    broadcast.data = {1};
    request(rdmBytes(broadcast));
    EXPECT_EQ(port1.event().eventKind, 6u);
    orderReply(port1, applicationReply(0x05, 4));
    settle();
    EXPECT_TRUE(fixtureTransmissions(port1, late).empty());

    // The next unicast request arms the response again.
    auto next = kGetDeviceInfo;
    next[15] = 0x06;
    next[25] = static_cast<uint8_t>(next[25] + 1);
    sim::Time again = board.now();
    request(next);
    auto reply = applicationReply(0x06, 4);
    orderReply(port1, reply);
    settle();
    auto tx = fixtureTransmissions(port1, again);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(hex(tx[0].bytes), hex(reply));
}

TEST_F(RdmTransmit, SecondCommand7ResendsTheReply)
{
    request(kGetDeviceInfo);
    auto reply = applicationReply(0x05, 3);
    orderReply(port1, reply);
    settle();
    port1.write(dmx::kCommand, dmx::kSendReply);
    settle();
    auto tx = fixtureTransmissions(port1);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(hex(tx[0].bytes), hex(reply));
    EXPECT_EQ(hex(tx[1].bytes), hex(reply));
    EXPECT_TRUE(tx[1].hasBreak);
}

TEST_F(RdmTransmit, ReplySendsExactlyItsMessageLengthPlusTwoBytesForEveryLengthByte)
{
    // No request is pending: command 7 is carried out while no timed
    // response has been sent. Every message-length byte, 0 to 255.
    std::mt19937 rng(7);
    for (unsigned length = 0; length <= 255; ++length) {
        std::vector<uint8_t> reply(520);
        for (auto& b : reply)
            b = static_cast<uint8_t>(rng());
        reply[0] = 0xCC;
        reply[2] = static_cast<uint8_t>(length);
        sim::Time from = board.now();
        orderReply(port1, reply);
        board.runFor(static_cast<sim::Time>(length + 12) * kCharacter);
        auto tx = fixtureTransmissions(port1, from);
        ASSERT_EQ(tx.size(), 1u) << "length byte " << length;
        std::vector<uint8_t> expected(reply.begin(), reply.begin() + length + 2);
        ASSERT_EQ(hex(tx[0].bytes), hex(expected)) << "length byte " << length;
    }
    EXPECT_EQ(port1.event().rxState, 0u);
}

TEST_F(RdmTransmit, BroadcastArmsNothing)
{
    RdmRequest broadcast;
    broadcast.destination = {0x1234, 0xFFFFFFFF};
    broadcast.commandClass = kSetCommand;
    broadcast.parameterId = 0x1000;
    broadcast.data = {1};
    request(rdmBytes(broadcast));
    EXPECT_EQ(port1.event().eventKind, 6u);
    EXPECT_FALSE(port1.waitForNotification(5 * kMs));
    EXPECT_TRUE(fixtureTransmissions(port1).empty());
    // A reply ordered after it is carried out (no timed response was sent).
    orderReply(port1, applicationReply(0x01, 0));
    settle();
    EXPECT_EQ(fixtureTransmissions(port1).size(), 1u);
}

TEST_F(RdmTransmit, DiscoveryClassUnicastUnansweredGetsAnAckTimerOfClass31)
{
    RdmRequest mute;
    mute.commandClass = kDiscoveryCommand;
    mute.parameterId = kDiscMute;
    request(rdmBytes(mute));
    EXPECT_EQ(port1.event().eventKind, 4u);
    ASSERT_TRUE(port1.waitForNotification(5 * kMs));
    EXPECT_EQ(port1.event().eventKind, 5u);
    settle();
    auto tx = fixtureTransmissions(port1);
    ASSERT_EQ(tx.size(), 1u);
    ASSERT_EQ(tx[0].bytes.size(), 28u);
    EXPECT_EQ(tx[0].bytes[20], 0x31);
    EXPECT_EQ(tx[0].bytes[16], 0x01);
}

TEST_F(RdmTransmit, PortReceivesDmxAgainAfterTheResponse)
{
    request(kGetDeviceInfo);
    ASSERT_TRUE(port1.waitForNotification(5 * kMs));
    settle();
    DmxEvent e = port1.event();
    EXPECT_EQ(e.rxState, 0u);
    EXPECT_EQ(e.frameKind, 4u);

    port1.write(dmx::kFrameDivider, 1);
    auto frame = dmxFrame(512, 0x00, 3);
    port1.controller().driverEnable(true);
    sendFrames(port1.controller(), frame, 3);
    port1.controller().space(176 * kUs);
    port1.controller().mark(12 * kUs);
    runUntilSent(board, port1.controller());
    e = port1.event();
    EXPECT_EQ(e.eventKind, 1u);
    EXPECT_EQ(e.mode, 3u);
    EXPECT_EQ(port1.window(16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));
    EXPECT_EQ(board.board().serialPort(1).line->collisions(), 0u);
}

TEST_F(RdmTransmit, AckTimerAnswersItsOwnPortsRequestWhileTheOtherPortTakesOne)
{
    // DmxDev2 has its own controller; its request ends while DmxDev1's
    // turnaround wait runs. Each port's ACK_TIMER answers its own request.
    const Uid otherUid{0x1234, 0x00000077};
    port2.configure(1, 16, 0);
    configureRdm(port2, otherUid);
    RdmRequest second;
    second.destination = otherUid;
    second.source = {0x4C55, 0x0000BEEF};
    second.transaction = 0x42;
    second.commandClass = kSetCommand;
    second.parameterId = 0x1000;
    second.data = {1};
    port2.controller().mark(300 * kUs);
    sendRdm(port2.controller(), rdmBytes(second));
    sendRdm(port1.controller(), kGetDeviceInfo);
    board.runFor(20 * kMs);

    auto tx1 = fixtureTransmissions(port1);
    ASSERT_EQ(tx1.size(), 1u);
    EXPECT_EQ(hex(tx1[0].bytes), hex(kAckTimerResponse));
    auto tx2 = fixtureTransmissions(port2);
    ASSERT_EQ(tx2.size(), 1u);
    ASSERT_EQ(tx2[0].bytes.size(), 28u);
    EXPECT_EQ(hex(std::vector<uint8_t>(tx2[0].bytes.begin() + 3, tx2[0].bytes.begin() + 16)),
              "4C 55 00 00 BE EF 12 34 00 00 00 77 42");
    EXPECT_EQ(tx2[0].bytes[20], 0x31);
}

TEST_F(RdmTransmit, Command5TurnsOnlyAConfiguredPortToTransmit)
{
    // DmxDev2 has never been configured: command 5 does nothing.
    auto& line2 = *port2.serial().line;
    port2.write(dmx::kCommand, dmx::kStartTransmitter);
    board.runFor(1 * kMs);
    EXPECT_FALSE(line2.driving(port2.serial().fixtureNode));
    EXPECT_EQ(port2.event().mode, 0u);
    // After command 3 it switches the bus driver on and sends nothing.
    port2.write(dmx::kCommand, dmx::kStartReceiver);
    port2.write(dmx::kCommand, dmx::kStartTransmitter);
    board.runFor(1 * kMs);
    EXPECT_TRUE(line2.driving(port2.serial().fixtureNode));
    EXPECT_TRUE(line2.level());
    EXPECT_EQ(port2.event().mode, 3u);
    EXPECT_TRUE(port2.controller().heard().empty());
    // Command 3 returns it to reception.
    port2.write(dmx::kCommand, dmx::kStartReceiver);
    EXPECT_FALSE(line2.driving(port2.serial().fixtureNode));
}

// Figures for the closing note: turnaround, break and mark after break of
// each kind of response, and the interrupts taken per request answered.
TEST_F(RdmTransmit, ResponseTimingFigures)
{
    const Value vector = 5 + 8; // USART1
    auto interrupts = [&] { return platform::interruptStatistics(vector).handled; };

    // Discovery response.
    auto before = interrupts();
    sim::Time from = board.now();
    sim::Time end = sendRdm(port1.controller(), rdmBytes(discUniqueBranch({0, 0}, kBroadcastAll)));
    settle();
    auto discovery = fixtureTransmissions(port1, from);
    auto discoveryInterrupts = interrupts() - before;
    ASSERT_EQ(discovery.size(), 1u);
    double discoveryTurnaround = static_cast<double>(discovery[0].dataStart - end) / kUs;

    // ACK_TIMER response.
    before = interrupts();
    from = board.now();
    end = request(kGetDeviceInfo);
    ASSERT_TRUE(port1.waitForNotification(5 * kMs));
    settle();
    auto ackTimer = fixtureTransmissions(port1, from);
    auto ackTimerInterrupts = interrupts() - before;
    ASSERT_EQ(ackTimer.size(), 1u);

    // A reply ordered at once when the request's event arrives.
    auto next = kGetDeviceInfo;
    next[15] = 0x06;
    next[25] = static_cast<uint8_t>(next[25] + 1);
    before = interrupts();
    from = board.now();
    sim::Time replyEnd = request(next);
    orderReply(port1, applicationReply(0x06, 0));
    settle();
    auto reply = fixtureTransmissions(port1, from);
    auto replyInterrupts = interrupts() - before;
    ASSERT_EQ(reply.size(), 1u);

    auto us = [](sim::Time t) { return static_cast<double>(t) / kUs; };
    std::printf("discovery: request end -> first start bit %.1f us, %llu interrupts\n", discoveryTurnaround,
                static_cast<unsigned long long>(discoveryInterrupts));
    std::printf("ACK_TIMER: request end -> break %.1f us, break %.1f us, MAB %.1f us, %llu interrupts\n",
                us(ackTimer[0].breakStart - end), us(ackTimer[0].breakEnd - ackTimer[0].breakStart),
                us(ackTimer[0].dataStart - ackTimer[0].breakEnd), static_cast<unsigned long long>(ackTimerInterrupts));
    std::printf("reply at once: request end -> break %.1f us, break %.1f us, MAB %.1f us, %llu interrupts\n",
                us(reply[0].breakStart - replyEnd), us(reply[0].breakEnd - reply[0].breakStart),
                us(reply[0].dataStart - reply[0].breakEnd), static_cast<unsigned long long>(replyInterrupts));

    // The figures follow the driver's character counts.
    EXPECT_FALSE(discovery[0].hasBreak);
    const double allowance = us(handlerAllowance());
    EXPECT_NEAR(discoveryTurnaround, 20.5 * 4 + 44 + allowance, 8 + allowance);
    EXPECT_NEAR(us(ackTimer[0].breakStart - end), 20.5 * 4 + 16 * 44 + 1.5 * allowance, 16 + 1.5 * allowance);
    EXPECT_LT(us(reply[0].breakStart - replyEnd), 2000.0);
    EXPECT_LE(replyInterrupts, 16u);
}

} // namespace
