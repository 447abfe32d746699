// RDM request handling and discovery, watched from outside: requests on the
// simulated line, what the application gets (events, header and data in the
// shared region, counters) and what the fixture sends back.
#include "support/dmx_port.h"
#include "support/rdm_line.h"
#include "support/test_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

class Rdm : public BootedBoard {
protected:
    void SetUp() override
    {
        // The third argument is the frame divider. At 0 accepted DMX frames raise no event, so a
        // notification in these tests comes from RDM.
        port1.configure(1, 16, 0);
        configureRdm(port1);
        board.runFor(1 * kMs);
    }

    // Sends the bytes, runs well past any response and answers whether the
    // application was notified.
    bool exchange(const std::vector<uint8_t>& bytes, sim::Time settle = 4 * kMs)
    {
        // Queue first: finishTime() below must already include these bytes, or the wait would end
        // too early.
        sendRdm(port1.controller(), bytes);
        bool notified = port1.waitForNotification(port1.controller().finishTime() - board.now() + settle);
        // The wait can end early at a notification. Running on to the same end time lets a
        // response be recorded whether or not the application was notified.
        board.runUntil(port1.controller().finishTime() + settle);
        return notified;
    }

    // Stops the driver's own ACK_TIMER from answering: the application
    // restarts the receiver, as the port task does when it drops a request.
    void dropRequest() { port1.write(dmx::kCommand, dmx::kStartReceiver); }
};

TEST_F(Rdm, DiscoveryResponseForTheWorkedUidByteForByte)
{
    const std::vector<uint8_t> expected = {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xAA,
                                           0xBA, 0x57, 0xBE, 0x75, 0xFE, 0x57, 0xFA, 0x7D,
                                           0xBA, 0xDF, 0xBE, 0xFD, 0xAA, 0x5D, 0xEE, 0x75};
    ASSERT_EQ(hex(discoveryResponseOf(kFixtureUid)), hex(expected));
    std::memset(port1.region() + 0x200, 0xEE, 0x140);

    EXPECT_FALSE(exchange(rdmBytes(discUniqueBranch({0, 0}, kBroadcastAll))));
    auto tx = fixtureTransmissions(port1);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(hex(tx[0].bytes), hex(expected));
    EXPECT_FALSE(tx[0].hasBreak) << "a discovery response has no break";
    // One character of mark, then the 24 bytes.
    EXPECT_NEAR(static_cast<double>(tx[0].dataStart - tx[0].driverOn), kCharacter + handlerAllowance() / 2.0,
                kCharacter * 0.01 + 100 + handlerAllowance() / 2.0);
    // The driver lets go of the line two interrupts after the last byte.
    EXPECT_NEAR(static_cast<double>(tx[0].driverOff - tx[0].dataStart), 24.0 * kCharacter + handlerAllowance(),
                24 * kCharacter * 0.01 + handlerAllowance());

    // DISC_UNIQUE_BRANCH never reaches the application.
    EXPECT_EQ(port1.event().eventKind, 0u);
    for (unsigned i = 0x200; i < 0x340; ++i)
        ASSERT_EQ(port1.region()[i], 0xEE) << "region offset " << i;
    EXPECT_EQ(port1.stats().rdmPacketsAccepted, 1u);
    DmxEvent e = port1.event();
    EXPECT_EQ(e.rxState, 0u);
    EXPECT_EQ(e.frameKind, 4u);
}

struct BoundsCase {
    const char* name;
    // Both bounds are inclusive, as the cases with a bound equal to the UID show.
    Uid lower, upper, destination;
    bool answered;
};

TEST_F(Rdm, DiscoveryIsAnsweredExactlyForBoundsThatIncludeTheUid)
{
    const uint64_t own = kFixtureUid.value();
    // Bounds compare as whole 48-bit numbers. In the 1233:80000000 case the device half 56789ABC
    // is below 80000000, yet the UID lies inside because manufacturer 1234 is above 1233.
    // Comparing the halves separately would fail there.
    const BoundsCase cases[] = {
        {"whole range", {0, 0}, kBroadcastAll, kBroadcastAll, true},
        {"lower bound is the UID", kFixtureUid, kBroadcastAll, kBroadcastAll, true},
        {"upper bound is the UID", {0, 0}, kFixtureUid, kBroadcastAll, true},
        {"both bounds are the UID", kFixtureUid, kFixtureUid, kBroadcastAll, true},
        {"1233:80000000 - 1234:7FFFFFFF", {0x1233, 0x80000000}, {0x1234, 0x7FFFFFFF}, kBroadcastAll, true},
        {"sent to the own UID", {0, 0}, kBroadcastAll, kFixtureUid, true},
        {"sent to the own manufacturer", {0, 0}, kBroadcastAll, {0x1234, 0xFFFFFFFF}, true},
        {"lower bound one above", Uid::of(own + 1), kBroadcastAll, kBroadcastAll, false},
        {"upper bound one below", {0, 0}, Uid::of(own - 1), kBroadcastAll, false},
        {"bounds the wrong way round", kBroadcastAll, {0, 0}, kBroadcastAll, false},
        {"other manufacturer's range", {0x1235, 0}, {0x1235, 0xFFFFFFFF}, kBroadcastAll, false},
        {"sent to another manufacturer", {0, 0}, kBroadcastAll, {0x4321, 0xFFFFFFFF}, false},
    };
    for (const auto& c : cases) {
        // Responses of earlier cases stay in the line record, so only transmissions from here on
        // belong to this case.
        sim::Time from = board.now();
        exchange(rdmBytes(discUniqueBranch(c.lower, c.upper, c.destination)));
        auto tx = fixtureTransmissions(port1, from);
        ASSERT_EQ(tx.size(), c.answered ? 1u : 0u) << c.name;
        if (c.answered) {
            EXPECT_EQ(hex(tx[0].bytes), hex(discoveryResponseOf(kFixtureUid))) << c.name;
        }
    }
    EXPECT_EQ(port1.event().eventKind, 0u);
}

TEST_F(Rdm, MutedFixtureIgnoresDiscoveryButStillPassesUnMuteUp)
{
    auto branch = rdmBytes(discUniqueBranch({0, 0}, kBroadcastAll));
    port1.write(dmx::kMuted, 5);
    EXPECT_EQ(port1.read(dmx::kMuted), 1u);
    EXPECT_FALSE(exchange(branch));
    EXPECT_TRUE(fixtureTransmissions(port1).empty());
    EXPECT_EQ(port1.stats().rdmPacketsAccepted, 1u) << "a muted discovery is still counted";

    // The mute survives a restart of the receiver.
    port1.write(dmx::kCommand, dmx::kStartReceiver);
    EXPECT_FALSE(exchange(branch));
    EXPECT_TRUE(fixtureTransmissions(port1).empty());

    RdmRequest unMute;
    unMute.destination = kBroadcastAll;
    unMute.commandClass = kDiscoveryCommand;
    unMute.parameterId = kDiscUnMute;
    EXPECT_TRUE(exchange(rdmBytes(unMute)));
    EXPECT_EQ(port1.event().eventKind, 6u);
    EXPECT_EQ(regionHeader(port1).parameterId, kDiscUnMute);

    port1.write(dmx::kMuted, 0); // the application handled the un-mute
    sim::Time from = board.now();
    exchange(branch);
    EXPECT_EQ(fixtureTransmissions(port1, from).size(), 1u);
}

struct AddressCase {
    const char* name;
    Uid destination;
    uint32_t event; // 0: nothing changes
};

TEST_F(Rdm, DestinationDecidesTheEvent)
{
    const AddressCase cases[] = {
        {"own UID", kFixtureUid, 4},
        {"all devices", kBroadcastAll, 6},
        {"all devices of the own manufacturer", {0x1234, 0xFFFFFFFF}, 6},
        {"all devices of another manufacturer", {0x4321, 0xFFFFFFFF}, 0},
        {"own device id, other manufacturer", {0x4321, 0x56789ABC}, 0},
        {"another device", {0x1234, 0x56789ABD}, 0},
        {"broadcast manufacturer, own device id", {0xFFFF, 0x56789ABC}, 0},
    };
    uint8_t transaction = 0;
    for (const auto& c : cases) {
        // The event kind is only overwritten by the next event: start from 0.
        port1.write(dmx::kCommand, dmx::kStartReceiver);
        DmxStats before = port1.stats();
        RdmRequest r;
        r.destination = c.destination;
        r.transaction = ++transaction;
        r.parameterId = 0x00F0;
        bool notified = exchange(rdmBytes(r), 300 * kUs);
        dropRequest();
        board.runFor(2 * kMs);
        DmxStats after = port1.stats();
        EXPECT_EQ(notified, c.event != 0) << c.name;
        EXPECT_EQ(port1.event().eventKind, 0u) << c.name << " (after command 3)";
        EXPECT_EQ(after.rdmPacketsAccepted - before.rdmPacketsAccepted, c.event != 0 ? 1u : 0u) << c.name;
        EXPECT_EQ(after.rdmChecksumErrors, before.rdmChecksumErrors) << c.name;
        if (c.event != 0) {
            RegionHeader h = regionHeader(port1);
            EXPECT_EQ(h.transaction, transaction) << c.name;
        }
    }
    EXPECT_TRUE(linesSent(port1).empty()) << "every unicast request was dropped in time";
}

TEST_F(Rdm, EventKindOfEachDestination)
{
    RdmRequest r;
    r.parameterId = 0x00F0;
    EXPECT_TRUE(exchange(rdmBytes(r), 300 * kUs));
    EXPECT_EQ(port1.event().eventKind, 4u);
    EXPECT_EQ(port1.event().mode, 7u);
    dropRequest();
    r.destination = kBroadcastAll;
    EXPECT_TRUE(exchange(rdmBytes(r)));
    EXPECT_EQ(port1.event().eventKind, 6u);
    EXPECT_EQ(port1.event().rxState, 3u) << "a broadcast leaves the receiver until the next break";
    r.destination = {0x1234, 0xFFFFFFFF};
    port1.write(dmx::kCommand, dmx::kStartReceiver);
    EXPECT_TRUE(exchange(rdmBytes(r)));
    EXPECT_EQ(port1.event().eventKind, 6u);
    EXPECT_TRUE(linesSent(port1).empty());
}

TEST_F(Rdm, BadChecksumCountsOnlyForTheFixture)
{
    RdmRequest r;
    r.parameterId = 0x00F0;
    auto bad = rdmBytes(r);
    // Flips the lowest bit of the checksum's low byte, leaving the destination intact, so the
    // packet is still recognised as addressed to the fixture.
    bad.back() ^= 0x01;
    EXPECT_FALSE(exchange(bad));
    DmxStats s = port1.stats();
    EXPECT_EQ(s.rdmChecksumErrors, 1u);
    EXPECT_EQ(s.rdmPacketsAccepted, 0u);
    EXPECT_EQ(port1.event().eventKind, 0u);
    EXPECT_TRUE(fixtureTransmissions(port1).empty());

    // Same manufacturer but another device: a damaged packet for someone else must leave both
    // counters alone.
    r.destination = {0x1234, 0x00000001};
    auto other = rdmBytes(r);
    other.back() ^= 0x01;
    EXPECT_FALSE(exchange(other));
    s = port1.stats();
    EXPECT_EQ(s.rdmChecksumErrors, 1u);
    EXPECT_EQ(s.rdmPacketsAccepted, 0u);

    // A good one afterwards is accepted.
    r.destination = kBroadcastAll;
    EXPECT_TRUE(exchange(rdmBytes(r)));
    EXPECT_EQ(port1.stats().rdmPacketsAccepted, 1u);
}

TEST_F(Rdm, HeaderAndParameterDataInTheRegion)
{
    std::memset(port1.region() + 0x200, 0xEE, 0x140);
    RdmRequest r;
    r.source = {0x4C55, 0x01020304};
    r.transaction = 0x77;
    r.portId = 3;
    r.messageCount = 2;
    r.subDevice = 0x0102;
    r.commandClass = kSetCommand;
    r.parameterId = 0x8001;
    r.data = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
    auto bytes = rdmBytes(r);
    EXPECT_TRUE(exchange(bytes, 300 * kUs));
    dropRequest();

    RegionHeader h = regionHeader(port1);
    EXPECT_EQ(h.startCode, 0xCC);
    EXPECT_EQ(h.subStartCode, 0x01);
    // 24 bytes up to and including the data length, plus 5 data bytes. The checksum therefore sits
    // at bytes 29 and 30, high byte first.
    EXPECT_EQ(h.messageLength, 29);
    EXPECT_EQ(h.destinationManufacturer, 0x1234);
    EXPECT_EQ(h.destinationDevice, 0x56789ABCu);
    EXPECT_EQ(h.sourceManufacturer, 0x4C55);
    EXPECT_EQ(h.sourceDevice, 0x01020304u);
    EXPECT_EQ(h.transaction, 0x77);
    EXPECT_EQ(h.portId, 3);
    EXPECT_EQ(h.messageCount, 2);
    EXPECT_EQ(h.subDevice, 0x0102);
    EXPECT_EQ(h.commandClass, kSetCommand);
    EXPECT_EQ(h.parameterId, 0x8001);
    EXPECT_EQ(h.parameterDataLength, 5);
    EXPECT_EQ(h.parameterDataReference, 0u);
    EXPECT_EQ(h.checksum, static_cast<uint16_t>((bytes[29] << 8) | bytes[30]));
    EXPECT_TRUE(h.reservedBytesZero);
    EXPECT_EQ(std::vector<uint8_t>(port1.region() + 0x228, port1.region() + 0x22D), r.data);
    EXPECT_EQ(port1.region()[0x22D], 0xEE) << "bytes past PDL are left alone";

    // PDL 0 leaves the data area as it was.
    r.data.clear();
    r.parameterId = 0x8002;
    r.destination = kBroadcastAll;
    EXPECT_TRUE(exchange(rdmBytes(r)));
    h = regionHeader(port1);
    EXPECT_EQ(h.parameterDataLength, 0);
    EXPECT_EQ(h.parameterId, 0x8002);
    // The old five bytes are still there, so a reader must go by parameterDataLength and not by
    // what the data area holds.
    EXPECT_EQ(std::vector<uint8_t>(port1.region() + 0x228, port1.region() + 0x22D),
              std::vector<uint8_t>({0xA1, 0xB2, 0xC3, 0xD4, 0xE5}));
}

// The request's checksum over its own first `length` bytes, after them.
std::vector<uint8_t> withChecksumAt(std::vector<uint8_t> bytes, uint8_t length)
{
    bytes[2] = length;
    bytes.resize(std::max<size_t>(bytes.size(), length + 2u), 0x00);
    uint16_t sum = rdmSum(bytes.data(), length);
    bytes[length] = static_cast<uint8_t>(sum >> 8);
    bytes[length + 1] = static_cast<uint8_t>(sum);
    return bytes;
}

struct MalformedCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// Requests that are not well formed get no answer and no event, whatever
// they carry, and are counted as refused; a well-formed one afterwards is
// handled as usual.
TEST_F(Rdm, MalformedRequestsStaySilentAndAreCounted)
{
    RdmRequest get;
    get.parameterId = 0x00F0;
    get.data = {1, 2, 3, 4};
    RdmRequest broadcast = get;
    broadcast.destination = kBroadcastAll;
    auto classed = [](RdmRequest r, uint8_t commandClass) {
        r.commandClass = commandClass;
        return rdmBytes(r);
    };
    auto subStart = rdmBytes(get);
    subStart[1] = 0x02;
    subStart = withChecksumAt(subStart, subStart[2]);
    auto pdlTooLong = rdmBytes(get);
    pdlTooLong[23] = 5;
    pdlTooLong = withChecksumAt(pdlTooLong, pdlTooLong[2]);
    auto branchWith = [](size_t dataLength) {
        RdmRequest r = discUniqueBranch({0, 0}, kBroadcastAll);
        r.data.resize(dataLength, 0xFF);
        if (dataLength >= 6)
            std::fill(r.data.begin(), r.data.begin() + 6, 0x00);
        return rdmBytes(r);
    };
    const MalformedCase cases[] = {
        {"message length 20, checksum at 20", withChecksumAt(rdmBytes(get), 20)},
        {"message length 23, checksum at 23", withChecksumAt(rdmBytes(get), 23)},
        {"broadcast with message length 10", withChecksumAt(rdmBytes(broadcast), 10)},
        {"sub-start code 0x02", subStart},
        {"PDL past the message", pdlTooLong},
        {"command class 0x21 (a response)", classed(get, 0x21)},
        {"command class 0x11", classed(broadcast, 0x11)},
        {"command class 0x31", classed(get, 0x31)},
        {"command class 0x00", classed(get, 0x00)},
        {"command class 0xFF", classed(broadcast, 0xFF)},
        {"DISC_UNIQUE_BRANCH with PDL 6", branchWith(6)},
        {"DISC_UNIQUE_BRANCH with PDL 0", branchWith(0)},
        {"DISC_UNIQUE_BRANCH with PDL 13", branchWith(13)},
    };
    uint32_t refused = 0;
    for (const auto& c : cases) {
        sim::Time from = board.now();
        DmxStats before = port1.stats();
        EXPECT_FALSE(exchange(c.bytes)) << c.name;
        DmxStats after = port1.stats();
        EXPECT_TRUE(fixtureTransmissions(port1, from).empty()) << c.name;
        EXPECT_EQ(after.rdmRequestsRefused, before.rdmRequestsRefused + 1) << c.name;
        EXPECT_EQ(after.rdmPacketsAccepted, before.rdmPacketsAccepted) << c.name;
        EXPECT_EQ(after.rdmChecksumErrors, before.rdmChecksumErrors) << c.name;
        ++refused;
    }
    EXPECT_EQ(port1.event().eventKind, 0u);
    EXPECT_EQ(port1.stats().rdmRequestsRefused, refused);

    // Not addressed to the fixture: dropped before it is judged, not counted.
    RdmRequest other = get;
    other.destination = {0x4321, 0x00000001};
    EXPECT_FALSE(exchange(classed(other, 0x21)));
    EXPECT_EQ(port1.stats().rdmRequestsRefused, refused);

    // A well-formed DISC_UNIQUE_BRANCH and GET are still handled.
    sim::Time from = board.now();
    EXPECT_FALSE(exchange(rdmBytes(discUniqueBranch({0, 0}, kBroadcastAll))));
    EXPECT_EQ(fixtureTransmissions(port1, from).size(), 1u);
    EXPECT_TRUE(exchange(rdmBytes(get), 300 * kUs));
    EXPECT_EQ(port1.event().eventKind, 4u);
    dropRequest();
    EXPECT_EQ(port1.stats().rdmPacketsAccepted, 2u);
}

// A request decided on the bytes received: one cut short, whose message
// length points into bytes an earlier packet left in the same receive
// buffer (the buffers swap at every break, so two packets back), is not
// judged on those stale bytes, even where they hold the right checksum. (A
// request of exactly 16 bytes never ends: the receiver time-out starts only
// with a 17th character, and the next break starts over.)
TEST_F(Rdm, RequestCutShortIsNotCompletedFromAnEarlierPacket)
{
    RdmRequest r;
    r.parameterId = 0x00F0;
    r.data = {1, 2, 3, 4, 5, 6, 7, 8};
    auto whole = rdmBytes(r);
    r.destination = kBroadcastAll;
    EXPECT_TRUE(exchange(rdmBytes(r))); // the same bytes, in the same buffer
    exchange(rdmBytes(discUniqueBranch({0x1235, 0}, kBroadcastAll))); // the other buffer

    struct Cut {
        const char* name;
        size_t bytes;
    } cuts[] = {{"17 bytes", 17}, {"24 bytes", 24}, {"one byte of the checksum", whole.size() - 1}};
    uint32_t refused = port1.stats().rdmRequestsRefused;
    for (const auto& cut : cuts) {
        // Refill the buffer two packets back with the whole request.
        exchange(std::vector<uint8_t>(whole.begin(), whole.end()));
        dropRequest();
        exchange(rdmBytes(discUniqueBranch({0x1235, 0}, kBroadcastAll)));
        sim::Time from = board.now();
        DmxStats before = port1.stats();
        EXPECT_FALSE(exchange(std::vector<uint8_t>(whole.begin(), whole.begin() + cut.bytes))) << cut.name;
        EXPECT_TRUE(fixtureTransmissions(port1, from).empty()) << cut.name;
        EXPECT_EQ(port1.stats().rdmPacketsAccepted, before.rdmPacketsAccepted) << cut.name;
        EXPECT_EQ(port1.stats().rdmRequestsRefused, ++refused) << cut.name;
    }
}

TEST_F(Rdm, RdmOffDropsTheStartCodeAsAnError)
{
    port1.write(dmx::kRdmEnabled, 0);
    port1.read(dmx::kErrorCount);
    RdmRequest r;
    EXPECT_FALSE(exchange(rdmBytes(r)));
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    DmxStats s = port1.stats();
    EXPECT_EQ(s.rdmPacketsAccepted + s.rdmChecksumErrors, 0u);
    EXPECT_TRUE(fixtureTransmissions(port1).empty());
}

TEST_F(Rdm, LongPacketFillingTheBufferIsHandedOverOnce)
{
    // A broadcast followed by slots up to a full buffer and one byte more
    // (held in the receive holding register, no overrun): ended by the full
    // buffer, then again by the line's silence; one event only.
    RdmRequest r;
    r.destination = kBroadcastAll;
    r.parameterId = 0x00F0;
    auto bytes = rdmBytes(r);
    // The message length byte still says 24, so the checksum at bytes 24 and 25 stays valid and
    // the added zeros are only padding. 513 bytes fill the buffer and the 514th is the extra one.
    bytes.resize(514, 0x00);
    sendRdm(port1.controller(), bytes);
    // 514 characters of 44 us take about 22.6 ms, so 40 ms leaves room for the whole packet.
    EXPECT_TRUE(port1.waitForNotification(40 * kMs));
    EXPECT_FALSE(port1.waitForNotification(5 * kMs)) << "the time-out must not hand it over again";
    EXPECT_EQ(port1.stats().rdmPacketsAccepted, 1u);
}

// --- bad input ---------------------------------------------------------------

struct FuzzExpectation {
    bool mayTransmit = false; // a valid unicast to the fixture or a discovery it must answer
    // Implies mayTransmit. With both false any transmission fails the test; with only mayTransmit
    // set, either outcome passes.
    bool mustTransmit = false;
};

class RdmBadInput : public Rdm {
protected:
    // The fixed seed repeats the same packets on each run with the same standard library. The
    // distribution in pick() may draw differently in another library.
    std::mt19937 rng{12345};

    // Gives 0 to n - 1. n must be at least 1, as n - 1 would wrap around at 0.
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    Uid randomUid()
    {
        // The first three cases address the fixture. The others are near misses or random, so both
        // answered and ignored packets come up often.
        switch (pick(6)) {
        case 0: return kFixtureUid;
        case 1: return kBroadcastAll;
        case 2: return {0x1234, 0xFFFFFFFF};
        case 3: return {0x1234, static_cast<uint32_t>(rng())};
        case 4: return {static_cast<uint16_t>(rng()), 0x56789ABC};
        default: return {static_cast<uint16_t>(rng()), static_cast<uint32_t>(rng())};
        }
    }

    bool includesFixture(Uid destination) const
    {
        return destination == kFixtureUid || destination == kBroadcastAll ||
               destination == Uid{0x1234, 0xFFFFFFFF};
    }
};

TEST_F(RdmBadInput, RandomPacketsForASimulatedMinute)
{
    const sim::Time duration = scaled<sim::Time>(60 * sim::kS);
    const sim::Time start = board.now();
    unsigned answered = 0, packets = 0;
    bool muted = false;
    while (board.now() - start < duration) {
        ++packets;
        RdmRequest r;
        r.destination = randomUid();
        r.source = Uid::of((static_cast<uint64_t>(rng()) << 16) ^ rng());
        r.transaction = static_cast<uint8_t>(rng());
        r.commandClass = std::vector<uint8_t>{0x10, 0x20, 0x30, static_cast<uint8_t>(rng())}[pick(4)];
        r.parameterId = pick(3) == 0 ? kDiscUniqueBranch : static_cast<uint16_t>(rng());
        r.data.resize(pick(5) == 0 ? pick(232) : pick(13));
        for (auto& b : r.data)
            b = static_cast<uint8_t>(rng());
        if (r.commandClass == kDiscoveryCommand && r.parameterId == kDiscUniqueBranch && pick(2) == 0) {
            r = discUniqueBranch(Uid::of(rng() & 0x1FFFFFFFF), Uid::of((uint64_t{rng()} << 16) | rng()),
                                 r.destination);
        }
        auto bytes = rdmBytes(r);
        const bool isBranch = r.commandClass == kDiscoveryCommand && r.parameterId == kDiscUniqueBranch;
        bool valid = true;
        switch (pick(8)) {
        case 0: // bad checksum
            bytes[bytes.size() - 1 - pick(2)] ^= static_cast<uint8_t>(1 + pick(255));
            valid = false;
            break;
        case 1: { // a random message-length byte; only other devices
            r.destination = {static_cast<uint16_t>(0x2000 + pick(0x1000)), static_cast<uint32_t>(rng())};
            bytes = rdmBytes(r);
            bytes[2] = static_cast<uint8_t>(rng());
            valid = false;
            break;
        }
        case 2: // truncated
            bytes.resize(1 + pick(static_cast<uint32_t>(bytes.size() - 1)));
            valid = false;
            break;
        case 3: // pure garbage after the start code, to other devices
            for (size_t i = 3; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(rng());
            bytes[3] = static_cast<uint8_t>(0x20 + pick(0x40));
            valid = false;
            break;
        default: break;
        }
        bool breakInMiddle = bytes.size() >= 2 && pick(10) == 0;
        const bool muteNow = pick(40) == 0;
        if (muteNow) {
            muted = !muted;
            port1.write(dmx::kMuted, muted ? 1 : 0);
        }

        FuzzExpectation expect;
        if (valid && isBranch && !breakInMiddle && includesFixture(r.destination)) {
            bool in = r.data.size() >= 12 && Uid{static_cast<uint16_t>((r.data[0] << 8) | r.data[1]),
                                                 (uint32_t{r.data[2]} << 24) | (uint32_t{r.data[3]} << 16) |
                                                     (uint32_t{r.data[4]} << 8) | r.data[5]}
                                                     .value() <= kFixtureUid.value() &&
                      Uid{static_cast<uint16_t>((r.data[6] << 8) | r.data[7]),
                          (uint32_t{r.data[8]} << 24) | (uint32_t{r.data[9]} << 16) | (uint32_t{r.data[10]} << 8) |
                              r.data[11]}
                              .value() >= kFixtureUid.value();
            // A DISC_UNIQUE_BRANCH carries exactly its two bounds.
            expect.mustTransmit = in && !muted && r.data.size() == 12;
            expect.mayTransmit = expect.mustTransmit;
        } else if (valid && !isBranch && !breakInMiddle && r.destination == kFixtureUid &&
                   (r.commandClass == 0x10 || r.commandClass == 0x20 || r.commandClass == 0x30)) {
            expect.mustTransmit = expect.mayTransmit = true;
        }

        sim::Time from = board.now();
        auto& c = port1.controller();
        c.driverEnable(true);
        c.space(88 * kUs + pick(200) * kUs);
        c.mark(8 * kUs + pick(40) * kUs);
        if (breakInMiddle) {
            size_t cut = 1 + pick(static_cast<uint32_t>(bytes.size() - 1));
            c.bytes(bytes.data(), cut);
            c.space(100 * kUs);
            c.mark(12 * kUs);
            c.bytes(bytes.data() + cut, bytes.size() - cut);
        } else {
            c.bytes(bytes);
        }
        c.driverEnable(false);
        // The application answers nothing: unicast requests get the ACK_TIMER.
        board.runUntil(c.finishTime() + 3 * kMs);
        while (TakeIODeviceNotification(port1.device())) {
        }

        auto tx = fixtureTransmissions(port1, from);
        ASSERT_LE(tx.size(), 1u) << "packet " << packets << ": " << hex(bytes);
        if (!expect.mayTransmit) {
            ASSERT_TRUE(tx.empty()) << "packet " << packets << ": " << hex(bytes);
        }
        if (expect.mustTransmit) {
            ASSERT_EQ(tx.size(), 1u) << "packet " << packets << ": " << hex(bytes);
        }
        if (!tx.empty()) {
            ++answered;
            ASSERT_EQ(tx[0].framingErrors, 0u);
            if (isBranch) {
                ASSERT_EQ(hex(tx[0].bytes), hex(discoveryResponseOf(kFixtureUid)));
                ASSERT_FALSE(tx[0].hasBreak);
            } else {
                const auto& b = tx[0].bytes;
                ASSERT_EQ(b.size(), 28u);
                ASSERT_TRUE(tx[0].hasBreak);
                ASSERT_EQ(b[2], 26);
                ASSERT_EQ(rdmSum(b.data(), 26), static_cast<uint16_t>((b[26] << 8) | b[27]));
                ASSERT_EQ(std::vector<uint8_t>(b.begin() + 3, b.begin() + 9),
                          std::vector<uint8_t>(bytes.begin() + 9, bytes.begin() + 15));
                ASSERT_EQ(b[15], r.transaction);
            }
        }
        port1.controller().clearHeard();
        port1.serial().line->clearRecord();
    }
    EXPECT_GT(answered, 10u);
    EXPECT_EQ(port1.serial().line->collisions(), 0u);

    // DMX is received again afterwards.
    port1.write(dmx::kMuted, 0);
    port1.write(dmx::kFrameDivider, 1);
    auto frame = dmxFrame(512, 0x00, 9);
    port1.controller().driverEnable(true);
    sendFrames(port1.controller(), frame, 3);
    port1.controller().space(176 * kUs);
    port1.controller().mark(12 * kUs);
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.event().eventKind, 1u);
    EXPECT_EQ(port1.window(16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));
}

} // namespace
