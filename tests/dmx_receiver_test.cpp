// DMX reception and frame acceptance, watched from the line and through the
// device calls.
#include "support/dmx_port.h"
#include "support/rdm_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

using DmxReceiver = BootedBoard;

TEST_F(DmxReceiver, FirstFullUniverseRejectedSecondAccepted)
{
    port1.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 3);
    port1.controller().space(176 * kUs);
    port1.controller().mark(12 * kUs);
    runUntilSent(board, port1.controller());

    DmxStats s = port1.stats();
    EXPECT_EQ(s.breakCount, 4u);
    EXPECT_EQ(s.dmxFramesAccepted, 2u);
    EXPECT_EQ(s.acceptedLength, 513u);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 2u);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 0u);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u); // the first frame
    DmxEvent e = port1.event();
    EXPECT_EQ(e.eventKind, 1u);
    EXPECT_EQ(port1.window(16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));
}

// --- the verdict on each frame of a sequence of lengths ----------------------

// The verdict on every frame, read from the counters after the break that
// ends it: 'A' accepted, 'r' rejected (one error and breakErrorState 2).
std::string verdicts(harness::SimulatedBoard& board, DmxPort& port, const std::vector<unsigned>& lengths)
{
    std::string out;
    auto judge = [&] {
        uint32_t accepted = port.read(dmx::kFramesSinceRead);
        uint32_t errors = port.read(dmx::kErrorCount);
        uint32_t state = port.read(dmx::kBreakErrorState);
        if (accepted == 1 && errors == 0 && state == 0)
            out += 'A';
        else if (accepted == 0 && errors == 1 && state == 2)
            out += 'r';
        else
            out += '?';
    };
    for (size_t i = 0; i < lengths.size(); ++i) {
        // The first `length` bytes of a universe: start code 0, then slots.
        port.controller().packet(dmxFrame(lengths[i] - 1, 0x00, static_cast<uint8_t>(i)));
        runUntilSent(board, port.controller(), 0);
        if (i > 0)
            judge(); // the break of this frame ended the one before
    }
    closeLastFrame(port.controller());
    runUntilSent(board, port.controller());
    judge();
    return out;
}

struct LengthCase {
    const char* name;
    uint32_t startSlot, footprint;
    std::vector<unsigned> lengths; // bytes, start code included
    const char* expected;
    uint32_t acceptedLength; // register 5 afterwards
    uint32_t candidateLength, candidateRepeats;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class FrameAcceptance : public BootedBoard, public ::testing::WithParamInterface<LengthCase> {
};

TEST_P(FrameAcceptance, VerdictPerFrame)
{
    const LengthCase& c = GetParam();
    port1.configure(c.startSlot, c.footprint, 1);
    EXPECT_EQ(verdicts(board, port1, c.lengths), c.expected);
    EXPECT_EQ(port1.read(dmx::kAcceptedLength), c.acceptedLength);
    DmxStats s = port1.stats();
    EXPECT_EQ(s.acceptedLength, c.acceptedLength);
    EXPECT_EQ(s.candidateLength, c.candidateLength);
    EXPECT_EQ(s.candidateRepeats, c.candidateRepeats);
}

INSTANTIATE_TEST_SUITE_P(
    DmxReceiver, FrameAcceptance,
    ::testing::Values(
        // 512 is expected after start, so the first full universe is a new length.
        LengthCase{"FirstUniverseAfterStart", 1, 16, {513, 513, 513}, "rAA", 513, 513, 0},
        // A new length is accepted at its second consecutive frame, not its
        // tenth; a frame of the accepted length resets the repeat count.
        LengthCase{"NewLengthAtItsSecondFrame", 1, 16, {513, 513, 100, 100, 100, 100}, "rArAAA", 100, 100, 0},
        LengthCase{"NewLengthRepeatCountIsOneAtAcceptance", 1, 16, {513, 513, 100, 100}, "rArA", 100, 100, 1},
        LengthCase{"AlternatingLengthsAllRejected", 1, 16, {513, 513, 200, 300, 200, 300, 200, 300, 200},
                   "rArrrrrrr", 513, 200, 0},
        // A frame of the accepted length in between restarts the candidate.
        LengthCase{"AcceptedLengthRestartsCandidate", 1, 16, {513, 513, 100, 513, 100, 513, 100, 100},
                   "rArArArA", 100, 100, 1},
        // Too short for any verdict: the candidate is left alone.
        LengthCase{"ThirtyOneBytesAlwaysRejected", 1, 16, {513, 513, 100, 31, 31, 31}, "rArrrr", 513, 100, 0},
        LengthCase{"ThirtyTwoBytesCanBeAccepted", 1, 16, {32, 32, 32}, "rAA", 32, 32, 0},
        // Start slot 1, footprint 100: endSlot 101.
        LengthCase{"ShortOfTheWindowAlwaysRejected", 1, 100, {100, 100, 100}, "rrr", 512, 0, 0},
        LengthCase{"ReachingTheWindowAccepted", 1, 100, {101, 101, 101}, "rAA", 101, 101, 0},
        // Bytes after slot 512 are dropped: the frame counts as 513 bytes.
        LengthCase{"LongerThanAUniverseCountsAs513", 1, 16, {513, 513, 600, 700, 513}, "rAAAA", 513, 513, 0},
        // The character 0x00 that begins each break is not a slot: a frame
        // one slot short of the window stays short of it, and 511 slots
        // are not a full universe.
        LengthCase{"OneSlotShortOfTheWindowAfterAcceptance", 1, 100, {101, 101, 100, 100, 100}, "rArrr", 101, 101, 1},
        LengthCase{"FiveHundredElevenSlotsAreANewLength", 1, 16, {513, 513, 512, 513}, "rArA", 513, 513, 0},
        LengthCase{"FiveHundredElevenSlotsAcceptedAtTheSecond", 1, 16, {513, 513, 512, 512}, "rArA", 512, 512, 1}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// The driver takes the start of a break to load 0x00 into RHR, which an
// active receive transfer stores after the frame (the chip's behaviour,
// BreakCharacter::Zero); it does not count that byte. On a USART that
// raised RXBRK alone (BreakCharacter::None) every frame the transfer had
// room for would be judged one byte short: this test shows the two models
// apart.
TEST(DmxBreakCharacter, FrameLengthIsTrueOnlyWhereTheBreakLoadsItsCharacter)
{
    struct Model {
        sim::Usart::BreakCharacter model;
        uint32_t acceptedLength; // register 5 after frames of 100 bytes
        const char* verdicts;    // for frames of 101 bytes against endSlot 101
    } models[] = {{sim::Usart::BreakCharacter::Zero, 100, "rAA"}, {sim::Usart::BreakCharacter::None, 99, "rrr"}};
    for (const auto& m : models) {
        harness::BoardSettings settings = harness::BoardSettings::fromEnvironment();
        settings.breakCharacter = m.model;
        harness::SimulatedBoard board(settings);
        board.boot();
        DmxPort port(board, "DmxDev1", "_dmxbuf1");
        port.configure(1, 16, 1);
        verdicts(board, port, {100, 100, 100});
        EXPECT_EQ(port.read(dmx::kAcceptedLength), m.acceptedLength) << static_cast<int>(m.model);
        port.configure(1, 100, 1);
        EXPECT_EQ(verdicts(board, port, {101, 101, 101}), m.verdicts) << static_cast<int>(m.model);
        EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
    }
}

// --- window and frame events ---------------------------------------------

struct WindowCase {
    const char* name;
    uint32_t endSlot, footprint; // registers 10 and 11
    uint32_t firstByte;          // frame byte that lands at region offset 0
    uint32_t bytes;              // bytes of the window
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowPlacement : public BootedBoard, public ::testing::WithParamInterface<WindowCase> {
};

TEST_P(WindowPlacement, WindowIsTakenFromEndSlotMinusFootprint)
{
    const WindowCase& c = GetParam();
    port1.write(dmx::kCommand, dmx::kStop);
    port1.write(dmx::kFootprint, c.footprint);
    port1.write(dmx::kEndSlot, c.endSlot);
    port1.write(dmx::kCommand, dmx::kStartReceiver);
    port1.write(dmx::kFrameDivider, 1);
    std::memset(port1.region(), 0xEE, 1024);
    auto frame = dmxFrame(512, 0x00, 5);
    sendFrames(port1.controller(), frame, 2);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());

    ASSERT_EQ(port1.event().eventKind, 1u);
    std::vector<uint8_t> expected(frame.begin() + c.firstByte, frame.begin() + c.firstByte + c.bytes);
    EXPECT_EQ(port1.window(c.bytes), expected);
    // Nothing beyond the window is written.
    EXPECT_EQ(port1.region()[c.bytes], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    DmxReceiver, WindowPlacement,
    ::testing::Values(WindowCase{"StartSlotOne", 17, 16, 1, 16}, WindowCase{"StartSlot100", 120, 20, 100, 20},
                      WindowCase{"LastSlots", 513, 12, 501, 12}, WindowCase{"WholeUniverse", 513, 512, 1, 512},
                      WindowCase{"StartCodeIncluded", 10, 10, 0, 10},
                      // A footprint larger than endSlot would begin before
                      // the start code: the window begins at the start code.
                      WindowCase{"FootprintBeyondEndSlotClipped", 10, 30, 0, 30}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST_F(DmxReceiver, FrameDividerZeroCountsFramesButRaisesNoEvent)
{
    port1.configure(1, 16, 0);
    std::memset(port1.region(), 0xEE, 64);
    sendFrames(port1.controller(), dmxFrame(512), 6);
    closeLastFrame(port1.controller());
    EXPECT_FALSE(port1.waitForNotification(port1.controller().finishTime() + kMs - board.now()));

    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 5u);
    EXPECT_EQ(port1.stats().dmxFramesAccepted, 5u);
    EXPECT_EQ(port1.event().eventKind, 0u);
    EXPECT_EQ(port1.window(64), std::vector<uint8_t>(64, 0xEE));
}

TEST_F(DmxReceiver, FrameDividerThreeRaisesEveryThirdAcceptedFrame)
{
    port1.configure(1, 8, 3);
    // Frame k carries seed k, so the window tells which frame it came from.
    const unsigned frames = 11;
    for (unsigned k = 0; k < frames; ++k)
        port1.controller().packet(dmxFrame(512, 0x00, static_cast<uint8_t>(k)));
    closeLastFrame(port1.controller());

    std::vector<unsigned> delivered;
    sim::Time end = port1.controller().finishTime() + kMs;
    while (runUntilNotified(board, end, {&port1}) != nullptr) {
        EXPECT_EQ(port1.event().eventKind, 1u);
        auto window = port1.window(8);
        for (unsigned k = 0; k < frames; ++k) {
            auto frame = dmxFrame(512, 0x00, static_cast<uint8_t>(k));
            if (window == std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 9))
                delivered.push_back(k);
        }
    }
    // Frame 0 is rejected (new length); accepted frames 1 to 10 follow, and
    // the 3rd, 6th and 9th of them are delivered.
    EXPECT_EQ(delivered, (std::vector<unsigned>{3, 6, 9}));
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 10u);
}

TEST_F(DmxReceiver, WritingTheDividerRestartsItsCount)
{
    port1.configure(1, 8, 2);
    // The first universe is rejected, the second accepted (1 of 2), the
    // third is judged at the closing break.
    sendFrames(port1.controller(), dmxFrame(512), 3);
    runUntilSent(board, port1.controller(), 0);
    port1.write(dmx::kFrameDivider, 2);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    // Two frames accepted, but the second was the first of a new count.
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 2u);
    EXPECT_EQ(port1.event().eventKind, 0u);
}

// There is one event record: a frame event followed by an RDM event before
// the task reads leaves only the second kind, and the window of the first.
TEST_F(DmxReceiver, TwoEventsBeforeTheTaskReadsShowOnlyTheSecond)
{
    port1.configure(1, 16, 1);
    configureRdm(port1);
    auto frame = dmxFrame(512, 0x00, 4);
    sendFrames(port1.controller(), frame, 2);
    RdmRequest request;
    request.destination = kBroadcastAll;
    request.commandClass = kSetCommand;
    request.parameterId = 0x1000; // IDENTIFY_DEVICE
    request.data = {1};
    sim::Time sent = sendRdm(port1.controller(), rdmBytes(request));
    board.runUntil(sent + kMs);

    DmxEvent e = port1.event();
    EXPECT_EQ(e.eventKind, 6u);
    EXPECT_EQ(port1.read(dmx::kEventKind), 6u);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u); // the frame event happened
    EXPECT_EQ(port1.window(16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));
    EXPECT_EQ(port1.stats().rdmPacketsAccepted, 1u);
}

// --- breaks and line errors ---------------------------------------------

TEST_F(DmxReceiver, BreakInTheMiddleOfAFrameEndsIt)
{
    port1.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 2);
    // 200 bytes of a universe, then a break: judged with 200 bytes.
    std::vector<uint8_t> cut(frame.begin(), frame.begin() + 200);
    port1.controller().packet(cut);
    port1.controller().packet(frame);
    runUntilSent(board, port1.controller(), 0);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 2u); // the first universe, then the cut one
    EXPECT_EQ(port1.read(dmx::kBreakErrorState), 2u);
    EXPECT_EQ(port1.stats().candidateLength, 200u);

    // Cut twice in a row at the same length: the second is accepted, as the
    // differing length of the frame before it.
    port1.controller().packet(cut);
    port1.controller().packet(cut);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 2u); // the universe before, and the second cut frame
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    EXPECT_EQ(port1.read(dmx::kAcceptedLength), 200u);
}

// A packet that ends before its 16th byte is judged with the bytes it has:
// it is rejected and leaves the candidate length alone.
TEST_F(DmxReceiver, PacketShorterThanTheHeaderIsRejectedWithItsOwnLength)
{
    port1.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 2);
    port1.controller().packet(std::vector<uint8_t>(frame.begin(), frame.begin() + 5));
    runUntilSent(board, port1.controller(), 0);
    port1.read(dmx::kFramesSinceRead);
    port1.read(dmx::kErrorCount);
    port1.read(dmx::kBreakErrorState);
    port1.controller().packet(frame);
    runUntilSent(board, port1.controller(), 0);
    // At this break the 5-byte packet was judged.
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 0u);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    EXPECT_EQ(port1.read(dmx::kBreakErrorState), 2u);
    DmxStats s = port1.stats();
    EXPECT_EQ(s.candidateLength, 513u);
    EXPECT_EQ(s.acceptedLength, 513u);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u); // the universe after it, at once
}

TEST_F(DmxReceiver, BreakAfterBreakCountsBothAndJudgesNothingNew)
{
    port1.configure(1, 16, 1);
    sendFrames(port1.controller(), dmxFrame(512), 2);
    closeLastFrame(port1.controller());
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    DmxStats s = port1.stats();
    EXPECT_EQ(s.breakCount, 4u);
    EXPECT_EQ(s.dmxFramesAccepted, 1u);
    // Only the first universe counts as rejected: nothing came between the
    // two last breaks, so no frame is judged there.
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    EXPECT_EQ(port1.read(dmx::kBreakErrorState), 0u);
}

// A line error inside a frame abandons it and counts two errors.
struct LineErrorCase {
    const char* name;
    unsigned errorAt; // byte index of the character with a bad stop bit
};

void PrintTo(const LineErrorCase& c, std::ostream* os) { *os << c.name; }

class LineErrorInFrame : public BootedBoard, public ::testing::WithParamInterface<LineErrorCase> {
};

TEST_P(LineErrorInFrame, CountsTwoAndAbandonsTheFrame)
{
    port1.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 2);
    runUntilSent(board, port1.controller(), 0);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 0u); // the second frame is judged at the next break

    // A universe with other slot values, one of them with a bad stop bit.
    auto damaged = dmxFrame(512, 0x00, 77);
    auto& c = port1.controller();
    unsigned at = GetParam().errorAt;
    c.space(176 * kUs);
    c.mark(12 * kUs);
    c.bytes(damaged.data(), at);
    c.framingError(damaged[at]);
    c.bytes(damaged.data() + at + 1, damaged.size() - at - 1);
    closeLastFrame(c);
    runUntilSent(board, c);

    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u); // the good frame before it
    EXPECT_EQ(port1.read(dmx::kErrorCount), 2u);
    EXPECT_EQ(port1.read(dmx::kBreakErrorState), 1u);
    DmxStats s = port1.stats();
    EXPECT_EQ(s.candidateLength, 10u);
    EXPECT_EQ(s.candidateRepeats, 0u);
    EXPECT_EQ(s.acceptedLength, 513u);
    EXPECT_EQ(port1.read(dmx::kMode), 3u); // the closing break began a new packet
    // The window is that of the good universe before it.
    EXPECT_EQ(port1.window(16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));

    // The next good frame is accepted at once.
    sendFrames(c, frame, 1);
    closeLastFrame(c);
    runUntilSent(board, c);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 0u);
}

INSTANTIATE_TEST_SUITE_P(DmxReceiver, LineErrorInFrame,
                         ::testing::Values(LineErrorCase{"InTheSlots", 200}, LineErrorCase{"LastSlot", 512},
                                           LineErrorCase{"FirstSlotAfterTheHeader", 16},
                                           LineErrorCase{"InTheFirstSixteenBytes", 5},
                                           LineErrorCase{"FirstSlot", 1}),
                         [](const ::testing::TestParamInfo<LineErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DmxReceiver, LineErrorOutsideAFrameOnlyForgetsTheCandidate)
{
    port1.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 2);
    port1.controller().packet(dmxFrame(99)); // a new candidate, 100 bytes
    // After a full universe the buffer is full: a bad character then is
    // outside any packet.
    sendFrames(port1.controller(), frame, 1);
    port1.controller().framingError(0x55);
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.read(dmx::kErrorCount), 2u); // the first universe and the 100-byte frame
    DmxStats s = port1.stats();
    EXPECT_EQ(s.candidateLength, 10u);
    EXPECT_EQ(s.candidateRepeats, 0u);
    EXPECT_EQ(port1.read(dmx::kMode), 3u);

    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 2u); // both universes: the error did not touch them
    EXPECT_EQ(port1.read(dmx::kBreakErrorState), 0u);
}

// --- start codes -----------------------------------------------------------

class RefusedStartCode : public BootedBoard, public ::testing::WithParamInterface<uint8_t> {
};

TEST_P(RefusedStartCode, CountsOneErrorAndWaitsForTheNextBreak)
{
    port1.configure(1, 16, 1); // registers 15 and 16 stay 0
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 2);
    runUntilSent(board, port1.controller(), 0);
    port1.read(dmx::kErrorCount);
    port1.controller().packet(dmxFrame(512, GetParam()));
    runUntilSent(board, port1.controller());

    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    EXPECT_EQ(port1.read(dmx::kStartCode), GetParam());
    DmxEvent e = port1.event();
    EXPECT_EQ(e.mode, 2u);
    EXPECT_EQ(e.frameKind, 2u);
    EXPECT_EQ(e.rxState, 0u);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u); // the universe before it, accepted at its break

    // The refused packet is not judged; the next universe is accepted.
    sendFrames(port1.controller(), frame, 1);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.read(dmx::kErrorCount), 0u);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u);
    EXPECT_EQ(port1.read(dmx::kMode), 3u);
    EXPECT_EQ(port1.read(dmx::kStartCode), 0u);
}

INSTANTIATE_TEST_SUITE_P(DmxReceiver, RefusedStartCode, ::testing::Values(0xCC, 0xBB, 0x17, 0x91, 0xFF),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "x%02X", info.param);
                             return std::string(name);
                         });

// --- commands ------------------------------------------------------------

TEST_F(DmxReceiver, BreakBeforeCommandThreeChangesNothing)
{
    sendFrames(port1.controller(), dmxFrame(512), 3);
    port1.controller().framingError(0x12);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());

    DmxEvent e = port1.event();
    const DmxEvent zero{};
    EXPECT_EQ(std::memcmp(&e, &zero, sizeof e), 0);
    DmxStats s = port1.stats();
    EXPECT_EQ(s.breakCount, 0u);
    EXPECT_EQ(s.dmxFramesAccepted, 0u);
    EXPECT_EQ(s.acceptedLength, 512u);
    EXPECT_EQ(s.candidateLength, 0u);
    EXPECT_EQ(port1.interruptsTaken(), 0u);
    EXPECT_EQ(board.board().serialPort(1).usart->pdc().bytesReceived(), 0u);
}

TEST_F(DmxReceiver, CommandOneStopsReceptionAndKeepsTheRecord)
{
    port1.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 3);
    runUntilSent(board, port1.controller(), 0);
    DmxEvent before = port1.event();
    DmxStats statsBefore = port1.stats();

    port1.write(dmx::kCommand, dmx::kStop);
    unsigned long long interrupts = port1.interruptsTaken();
    sendFrames(port1.controller(), frame, 3);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    DmxEvent after = port1.event();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    DmxStats statsAfter = port1.stats();
    EXPECT_EQ(std::memcmp(&statsBefore, &statsAfter, sizeof statsBefore), 0);
    EXPECT_EQ(port1.interruptsTaken(), interrupts);
    EXPECT_FALSE(board.board().serialPort(1).usart->receiverEnabled());

    // Started again: the accepted length is kept, so the first universe is
    // accepted at once.
    port1.write(dmx::kCommand, dmx::kStartReceiver);
    EXPECT_EQ(port1.event().eventKind, 0u);
    sendFrames(port1.controller(), frame, 2);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.stats().dmxFramesAccepted, statsBefore.dmxFramesAccepted + 2);
}

TEST_F(DmxReceiver, CommandThreeInTheMiddleOfAFrameStartsOver)
{
    port1.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 2);
    runUntilSent(board, port1.controller(), 0);
    port1.read(dmx::kFramesSinceRead);
    port1.read(dmx::kErrorCount);
    sendFrames(port1.controller(), frame, 1);
    board.runFor(5 * kMs); // part of the universe is in
    port1.write(dmx::kCommand, dmx::kStartReceiver);
    DmxEvent e = port1.event();
    EXPECT_EQ(e.mode, 3u);
    EXPECT_EQ(e.frameKind, 0u);
    EXPECT_EQ(e.eventKind, 0u);
    EXPECT_EQ(e.rxState, 0u);
    // The frame cut by the command is not judged; the one after is.
    sendFrames(port1.controller(), frame, 1);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.read(dmx::kErrorCount), 0u);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 2u); // the universe before the command and the last one
}

// --- both ports ----------------------------------------------------------

TEST_F(DmxReceiver, TwoPortsWorkIndependentlyAtOnce)
{
    port1.configure(1, 16, 1);
    port2.configure(50, 40, 2);
    auto universe = dmxFrame(512, 0x00, 1);
    auto shortFrame = dmxFrame(199, 0x00, 2); // 200 bytes
    // Port 1: full universes at the fastest timing. Port 2: 200-byte frames
    // with slot gaps, a line error and a refused start code among them.
    sendFrames(port1.controller(), universe, 40, 88 * kUs, 8 * kUs);
    closeLastFrame(port1.controller());
    auto& c2 = port2.controller();
    for (unsigned i = 0; i < 30; ++i) {
        if (i == 10) {
            c2.space(100 * kUs);
            c2.mark(10 * kUs);
            c2.bytes(shortFrame.data(), 120, 20 * kUs);
            c2.framingError(shortFrame[120]);
            continue;
        }
        if (i == 20) {
            c2.packet(dmxFrame(199, 0x55));
            continue;
        }
        c2.packet(shortFrame, 120 * kUs, 20 * kUs, 20 * kUs);
    }
    closeLastFrame(c2);

    unsigned events1 = 0, events2 = 0;
    sim::Time end = std::max(port1.controller().finishTime(), c2.finishTime()) + kMs;
    while (DmxPort* p = runUntilNotified(board, end, {&port1, &port2})) {
        if (p == &port1) {
            ++events1;
            EXPECT_EQ(port1.window(16), std::vector<uint8_t>(universe.begin() + 1, universe.begin() + 17));
        } else {
            ++events2;
            EXPECT_EQ(port2.window(40), std::vector<uint8_t>(shortFrame.begin() + 50, shortFrame.begin() + 90));
        }
    }
    EXPECT_EQ(events1, 39u);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 39u);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    EXPECT_EQ(port1.read(dmx::kAcceptedLength), 513u);

    // Port 2: 30 packets; the first is a new length, the damaged one and
    // the refused one are not judged, and the frame after each of them is
    // of the accepted length: 27 accepted, events at every second one.
    EXPECT_EQ(port2.read(dmx::kFramesSinceRead), 27u);
    EXPECT_EQ(events2, 13u);
    EXPECT_EQ(port2.read(dmx::kErrorCount), 1u + 2u + 1u);
    EXPECT_EQ(port2.read(dmx::kAcceptedLength), 200u);
    DmxStats s2 = port2.stats();
    EXPECT_EQ(s2.breakCount, 31u);
    EXPECT_EQ(port1.stats().breakCount, 41u);
}

} // namespace
