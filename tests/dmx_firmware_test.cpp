// Firmware upload over the DMX line: the identification header, the payload
// chunks the port task copies out of the region, the flush, and the way back
// to DMX reception; watched through the device calls and on the line.
#include "support/dmx_port.h"
#include "support/firmware_bytes.h"
#include "support/test_scale.h"

#include "chip/at91sam9263.h"
#include "chip/pdc.h"
#include "chip/usart.h"
#include "platform/host.h"
#include "sim/firmware_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;
using sim::FirmwareUpload;
using sim::kMs;
using sim::kUs;

namespace {

constexpr uint32_t kChunk = 500;
constexpr Value kPort1Vector = 13; // USART1

// The same bytes in the same order; on a difference, where it starts.
::testing::AssertionResult sameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& sent)
{
    size_t n = got.size() < sent.size() ? got.size() : sent.size();
    for (size_t i = 0; i < n; ++i)
        if (got[i] != sent[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(got[i]) << ", sent " << int(sent[i]) << " (" << got.size()
                   << " bytes collected, " << sent.size() << " sent)";
    if (got.size() != sent.size())
        return ::testing::AssertionFailure() << got.size() << " bytes collected, " << sent.size() << " sent";
    return ::testing::AssertionSuccess();
}

unsigned long long port1Interrupts()
{
    platform::InterruptStatistics s = platform::interruptStatistics(kPort1Vector);
    return s.handled + s.defaulted;
}

// The port task's side of an upload: on every notification it reads the
// event; for a chunk (8) or a flushed chunk (9) it reads register 17 and
// copies that many bytes from region offset 0.
class Collector {
public:
    explicit Collector(DmxPort& port) : port_(port) {}

    // Serves the next notification if one comes within `timeout`.
    bool serve(sim::Time timeout)
    {
        if (!port_.waitForNotification(timeout))
            return false;
        DmxEvent e = port_.event();
        kinds.push_back(e.eventKind);
        if (e.eventKind == 8 || e.eventKind == 9) {
            uint32_t n = port_.read(dmx::kFirmwareChunkBytes);
            EXPECT_LE(n, kChunk);
            if (e.eventKind == 8) {
                EXPECT_EQ(n, kChunk);
            }
            bytes.insert(bytes.end(), port_.region(), port_.region() + (n < kChunk ? n : kChunk));
            lastChunk = n;
        }
        return true;
    }

    // Collects chunks until no chunk has come for `stall` (longer than a
    // chunk takes on the line), then orders a flush and takes the partly
    // filled chunk, as the firmware task does when its reception stalls.
    void collectUntilStalled(sim::Time stall)
    {
        while (serve(stall)) {
        }
        flush();
    }

    void flush()
    {
        port_.write(dmx::kFirmwareFlush, 1);
        EXPECT_TRUE(serve(0)) << "no notification for the flush";
        EXPECT_EQ(kinds.back(), 9u);
    }

    unsigned count(uint32_t kind) const
    {
        unsigned n = 0;
        for (uint32_t k : kinds)
            n += k == kind ? 1 : 0;
        return n;
    }

    std::vector<uint8_t> bytes;
    std::vector<uint32_t> kinds;
    uint32_t lastChunk = 0;

private:
    DmxPort& port_;
};

class FirmwareReceiver : public BootedBoard {
protected:
    FirmwareReceiver() : upload(board.board().scheduler(), port1.controller()), app(port1)
    {
        port1.configure(1, 16, 1);
        port1.write(dmx::kFirmwareEnabled, 1);
    }

    // `count` full universes and a break that ends the last one; answers
    // how many were accepted.
    uint32_t dmx(unsigned count)
    {
        (void)port1.read(dmx::kFramesSinceRead);
        sendFrames(port1.controller(), dmxFrame(512), count);
        closeFrame();
        return port1.read(dmx::kFramesSinceRead);
    }

    // Runs until the upload has been played to its end.
    void finishUpload(sim::Time settle = 1 * kMs)
    {
        board.board().scheduler().runUntil(board.now() + 100 * sim::kS, [&] { return upload.finished(); });
        board.runFor(settle);
    }

    // A break and mark that end the frame before it, so that it is judged.
    void closeFrame()
    {
        port1.controller().space(176 * kUs);
        port1.controller().mark(12 * kUs);
        runUntilSent(board, port1.controller());
    }

    // Starts an upload and runs until event 7.
    void startUpload(const FirmwareUpload::Payload& payload, uint64_t length, FirmwareUpload::ByteSource source)
    {
        upload.start(FirmwareUpload::Header{}, payload, length, std::move(source));
        ASSERT_TRUE(app.serve(10 * kMs)) << "no event 7";
        ASSERT_EQ(app.kinds.back(), 7u);
    }
    void startUpload(const FirmwareUpload::Payload& payload, std::vector<uint8_t> data)
    {
        upload.start(FirmwareUpload::Header{}, payload, std::move(data));
        ASSERT_TRUE(app.serve(10 * kMs)) << "no event 7";
        ASSERT_EQ(app.kinds.back(), 7u);
    }

    // The USART as the line sees it: bit rate (MCK / 16 / divisor, within
    // 0.1% of the rate asked for) and enabled interrupts.
    double usartRate() { return 1e9 / board.board().usart(1).format().bitNs; }
    uint32_t usartInterrupts() { return board.board().usart(1).read(usart::US_IMR); }

    // Command 3 ends firmware reception: DMX at 250000 bit/s with break and
    // framing interrupts, and DMX frames accepted again (the first one is
    // rejected: the accepted length was cleared by the firmware start code).
    void expectBackToDmx()
    {
        upload.stop();
        port1.controller().abort();
        port1.controller().mark(1 * kMs);
        runUntilSent(board, port1.controller());
        port1.write(dmx::kCommand, dmx::kStartReceiver);
        EXPECT_EQ(port1.read(dmx::kMode), 3u);
        EXPECT_EQ(port1.event().rxState, 0u);
        EXPECT_NEAR(usartRate(), 250000.0, 250.0);
        EXPECT_EQ(usartInterrupts(), usart::RXBRK | usart::FRAME);
        // Two universes and one with a bad stop bit in slot 100: the first
        // is rejected (a new length), the second accepted, the line error
        // inside the third seen (framing interrupt) and counted twice.
        (void)port1.read(dmx::kFramesSinceRead);
        (void)port1.read(dmx::kErrorCount);
        auto frame = dmxFrame(512);
        sendFrames(port1.controller(), frame, 2);
        port1.controller().packet(std::vector<uint8_t>(frame.begin(), frame.begin() + 100));
        port1.controller().framingError(0x55);
        port1.controller().bytes(std::vector<uint8_t>(frame.begin() + 101, frame.end()));
        closeFrame();
        EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u);
        EXPECT_EQ(port1.read(dmx::kAcceptedLength), 513u);
        EXPECT_EQ(port1.read(dmx::kErrorCount), 3u);
        EXPECT_EQ(port1.read(dmx::kBreakErrorState), 1u);
    }

    FirmwareUpload upload;
    Collector app;
};

// --- the identification header ---------------------------------------------

struct HeaderCase {
    const char* name;
    std::vector<uint8_t> identification; // bytes 1-16
    bool matches;
};

// Bytes 1-16: seven letters, then `tail` from byte 8 on, then zeros.
std::vector<uint8_t> ident(const char* text, std::vector<uint8_t> tail)
{
    std::vector<uint8_t> b(16, 0);
    for (size_t i = 0; i < 7; ++i)
        b[i] = static_cast<uint8_t>(text[i]);
    for (size_t i = 0; i < tail.size() && 7 + i < b.size(); ++i)
        b[7 + i] = tail[i];
    return b;
}

class FirmwareHeader : public FirmwareReceiver, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(FirmwareHeader, IdentificationDecidesBetweenUploadAndDmx)
{
    const HeaderCase& hc = GetParam();
    port1.write(dmx::kFrameDivider, 0); // no frame events: any notification is the upload's
    // Three universes: the second is accepted at the third's break (the
    // third is judged at the upload's break).
    sendFrames(port1.controller(), dmxFrame(512), 3);
    runUntilSent(board, port1.controller());
    ASSERT_EQ(port1.read(dmx::kAcceptedLength), 513u);
    (void)port1.read(dmx::kErrorCount);

    FirmwareUpload::Header header;
    header.identification = hc.identification;
    upload.start(header, FirmwareUpload::Payload{}, 0, nullptr);
    bool notified = port1.waitForNotification(2 * kMs);
    runUntilSent(board, port1.controller());

    DmxEvent e = port1.event();
    EXPECT_EQ(port1.read(dmx::kStartCode), 0xBBu);
    EXPECT_EQ(e.frameKind, 8u);
    EXPECT_EQ(port1.read(dmx::kAcceptedLength), 0u) << "the firmware start code clears the accepted length";
    EXPECT_EQ(port1.read(dmx::kErrorCount), 0u) << "neither outcome counts an error";
    if (hc.matches) {
        EXPECT_TRUE(notified);
        EXPECT_EQ(e.eventKind, 7u);
        EXPECT_EQ(e.mode, 8u);
        EXPECT_EQ(e.rxState, 14u);
        EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 0u);
        EXPECT_NEAR(usartRate(), 125000.0, 125.0);
        EXPECT_EQ(usartInterrupts(), usart::RXBUFF);
        expectBackToDmx();
    } else {
        EXPECT_FALSE(notified);
        EXPECT_EQ(e.eventKind, 0u);
        EXPECT_EQ(e.mode, 3u);
        EXPECT_EQ(e.rxState, 0u);
        EXPECT_NEAR(usartRate(), 250000.0, 250.0);
        EXPECT_EQ(usartInterrupts(), usart::RXBRK | usart::FRAME);
        // Still a DMX receiver, without command 3; the accepted length was
        // cleared, so the first frame is rejected (register 5 still answers
        // 0) and the second accepted.
        (void)port1.read(dmx::kFramesSinceRead);
        sendFrames(port1.controller(), dmxFrame(512), 2);
        runUntilSent(board, port1.controller());
        EXPECT_EQ(port1.read(dmx::kAcceptedLength), 0u);
        EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 0u);
        closeFrame();
        EXPECT_EQ(port1.read(dmx::kFramesSinceRead), 1u);
        EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
        EXPECT_EQ(port1.read(dmx::kAcceptedLength), 513u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareHeader,
    ::testing::Values(
        HeaderCase{"ZeroByte8ArbitraryRest", ident("QTAPROF", {0, 0xFF, 0x01, 'X', 0x80, 0x7F, 0x55, 0xAA, 0x00}),
                   true},
        HeaderCase{"ZeroByte8ZeroRest", ident("QTAPROF", {}), true},
        HeaderCase{"NonZeroByte8", ident("QTAPROF", {0x01}), false},
        HeaderCase{"TextContinuesInByte8", ident("QTAPROF", {'S'}), false},
        HeaderCase{"LastLetterDiffers", ident("QTAPROX", {}), false},
        HeaderCase{"LowerCase", ident("qtaprof", {}), false},
        HeaderCase{"AllZero", std::vector<uint8_t>(16, 0), false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// A header cut off on the line and followed by a break: no event. One that
// reached its 16th byte (the start code was examined) counts one error;
// a shorter one never had its start code looked at.
struct CutCase {
    size_t bytesSent; // of the start code and 16 identification bytes
    uint32_t errors;
};

class FirmwareCutHeader : public FirmwareReceiver, public ::testing::WithParamInterface<CutCase> {};

TEST_P(FirmwareCutHeader, BreakBeforeTheLastByteAbandonsTheHeader)
{
    const CutCase& cc = GetParam();
    (void)port1.read(dmx::kErrorCount);
    FirmwareUpload::Header header;
    header.bytesSent = cc.bytesSent;
    upload.start(header, FirmwareUpload::Payload{}, 0, nullptr);
    port1.controller().mark(40 * kUs);
    port1.controller().space(176 * kUs);
    port1.controller().mark(100 * kUs);
    EXPECT_FALSE(port1.waitForNotification(port1.controller().finishTime() - board.now()));
    EXPECT_EQ(port1.read(dmx::kErrorCount), cc.errors);
    DmxEvent e = port1.event();
    EXPECT_NE(e.mode, 8u);
    EXPECT_EQ(e.eventKind, 0u);
    EXPECT_NEAR(usartRate(), 250000.0, 250.0);
    // DMX reception goes on; the accepted length starts afresh.
    EXPECT_GE(dmx(4), 1u);
    EXPECT_EQ(port1.read(dmx::kMode), 3u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirmwareCutHeader,
                         ::testing::Values(CutCase{9, 0},   // "QTAPROF" and byte 8
                                           CutCase{16, 1},  // all but byte 16
                                           CutCase{1, 0})); // the start code alone

// The break that abandons a header also begins the next packet: the DMX
// frames after it are all received, the first as a new length.
TEST_F(FirmwareReceiver, BreakAbandoningTheHeaderBeginsTheNextPacket)
{
    (void)port1.read(dmx::kErrorCount);
    FirmwareUpload::Header header;
    header.bytesSent = 16; // all but the last identification byte
    upload.start(header, FirmwareUpload::Payload{}, 0, nullptr);
    sendFrames(port1.controller(), dmxFrame(512), 3);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.stats().dmxFramesAccepted, 2u);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 2u) << "the abandoned header, and the first frame of a new length";
    EXPECT_EQ(port1.read(dmx::kAcceptedLength), 513u);
}

TEST_F(FirmwareReceiver, FirmwareStartCodeWhileDisabledCountsOneError)
{
    port1.write(dmx::kFirmwareEnabled, 0);
    (void)port1.read(dmx::kErrorCount);
    upload.start(FirmwareUpload::Header{}, FirmwareUpload::Payload{}, 0, nullptr);
    EXPECT_FALSE(port1.waitForNotification(2 * kMs));
    DmxEvent e = port1.event();
    EXPECT_EQ(e.mode, 2u);
    EXPECT_EQ(e.rxState, 0u);
    EXPECT_EQ(e.eventKind, 0u);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    EXPECT_EQ(port1.read(dmx::kAcceptedLength), 512u) << "a refused start code leaves the accepted length";
    EXPECT_NEAR(usartRate(), 250000.0, 250.0);
}

// --- chunks, register 17 and register 18 ----------------------------------------

TEST_F(FirmwareReceiver, FullChunkThenFlushOfNothing)
{
    std::vector<uint8_t> data = randomBytes(kChunk, 21);
    startUpload(FirmwareUpload::Payload{}, data);
    ASSERT_TRUE(app.serve(100 * kMs));
    ASSERT_EQ(app.kinds.back(), 8u);
    EXPECT_TRUE(sameBytes(app.bytes, data));
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 0u) << "read-and-clear";
    EXPECT_EQ(port1.event().rxState, 14u);

    // Flush right after the full chunk: event 9 with 0 bytes, region untouched.
    std::fill(port1.region(), port1.region() + kChunk, 0xEE);
    port1.write(dmx::kFirmwareFlush, 1);
    ASSERT_TRUE(port1.waitForNotification(0));
    DmxEvent e = port1.event();
    EXPECT_EQ(e.eventKind, 9u);
    EXPECT_EQ(e.mode, 8u);
    EXPECT_EQ(e.rxState, 14u);
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 0u);
    for (uint32_t i = 0; i < kChunk; ++i)
        ASSERT_EQ(port1.region()[i], 0xEE) << i;
}

TEST_F(FirmwareReceiver, Register17AnswersTheCountOnceAfterEachEvent)
{
    std::vector<uint8_t> data = randomBytes(kChunk + 123, 22);
    upload.start(FirmwareUpload::Header{}, FirmwareUpload::Payload{}, data);
    ASSERT_TRUE(port1.waitForNotification(10 * kMs));
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 0u); // event 7
    ASSERT_TRUE(port1.waitForNotification(100 * kMs));
    EXPECT_EQ(port1.event().eventKind, 8u);
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), kChunk);
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 0u);
    finishUpload();
    port1.write(dmx::kFirmwareFlush, 1);
    ASSERT_TRUE(port1.waitForNotification(0));
    EXPECT_EQ(port1.event().eventKind, 9u);
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 123u);
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 0u);
    EXPECT_EQ(std::vector<uint8_t>(port1.region(), port1.region() + 123),
              std::vector<uint8_t>(data.begin() + kChunk, data.end()));
}

TEST_F(FirmwareReceiver, FlushesMidStreamKeepEveryByteInOrder)
{
    std::vector<uint8_t> data = randomBytes(3 * kChunk + 77, 23);
    FirmwareUpload::Payload pace;
    pace.gap = 30 * kUs;
    startUpload(pace, data);
    // Flushes at arbitrary moments while bytes keep coming.
    for (sim::Time at : {7 * kMs, 19 * kMs, 61 * kMs, 62 * kMs, 110 * kMs}) {
        while (app.serve(board.now() < at ? at - board.now() : 0)) {
        }
        app.flush();
    }
    app.collectUntilStalled(100 * kMs);
    EXPECT_TRUE(sameBytes(app.bytes, data));
    EXPECT_GE(app.count(9), 6u);
}

// Register 18 outside payload reception changes nothing and answers 0.
TEST_F(FirmwareReceiver, Register18OutsideFirmwareReceptionChangesNothing)
{
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 3);
    closeFrame();
    ASSERT_TRUE(port1.waitForNotification(0));
    std::vector<uint8_t> window = port1.window(64);
    DmxEvent before = port1.event();
    ASSERT_EQ(before.mode, 3u);
    EXPECT_EQ(WriteIODeviceRegister(port1.device(), 18, 1), 0u);
    EXPECT_FALSE(port1.waitForNotification(1 * kMs));
    DmxEvent after = port1.event();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(port1.window(64), window);
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 0u);

    // In the error state (mode 2) as well.
    port1.controller().packet({0x17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    runUntilSent(board, port1.controller());
    ASSERT_EQ(port1.event().mode, 2u);
    before = port1.event();
    EXPECT_EQ(WriteIODeviceRegister(port1.device(), 18, 0), 0u);
    after = port1.event();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_FALSE(port1.waitForNotification(1 * kMs));
    EXPECT_GE(dmx(2), 1u);
}

// Register 18 while the identification header is still arriving is refused:
// the header is checked when its last byte comes, as without the write.
TEST_F(FirmwareReceiver, Register18DuringTheHeaderIsRefused)
{
    FirmwareUpload::Header header;
    header.gap = 200 * kUs; // time to write between header bytes
    std::vector<uint8_t> data = randomBytes(kChunk, 24);
    upload.start(header, FirmwareUpload::Payload{}, data);
    ASSERT_TRUE(board.board().scheduler().runUntil(board.now() + 10 * kMs,
                                                   [&] { return port1.event().rxState == 11u; }));
    DmxEvent before = port1.event();
    EXPECT_EQ(before.mode, 8u);
    port1.write(dmx::kFirmwareFlush, 1);
    DmxEvent after = port1.event();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(port1.read(dmx::kFirmwareChunkBytes), 0u);
    ASSERT_TRUE(app.serve(5 * kMs));
    EXPECT_EQ(app.kinds.back(), 7u) << "the header is still checked";
    ASSERT_TRUE(app.serve(100 * kMs));
    EXPECT_EQ(app.kinds.back(), 8u);
    EXPECT_TRUE(sameBytes(app.bytes, data));
}

// An interrupt of another source that holds the processor just before the
// flush stops the transfer: the bytes the PDC stores meanwhile are part of
// the flushed chunk, not lost beyond its count.
class DelayedStopBus : public mmio::HostBus {
public:
    DelayedStopBus(mmio::HostBus& inner, harness::SimulatedBoard& board) : inner_(inner), board_(board) {}
    uint32_t read32(uint32_t address) override { return inner_.read32(address); }
    void write32(uint32_t address, uint32_t value) override
    {
        if (armed && address == at91::kUsart1Base + pdc::kBlockOffset + pdc::PERIPH_PTCR &&
            value == (pdc::RXTDIS | pdc::TXTDIS) && !platform::inInterrupt()) {
            armed = false;
            board_.runFor(250 * kUs);
        }
        inner_.write32(address, value);
    }
    bool armed = false;

private:
    mmio::HostBus& inner_;
    harness::SimulatedBoard& board_;
};

TEST_F(FirmwareReceiver, FlushKeepsBytesStoredWhileItIsHeldUp)
{
    std::vector<uint8_t> data = randomBytes(2 * kChunk, 25);
    startUpload(FirmwareUpload::Payload{}, data);
    board.runFor(10 * kMs); // mid-chunk, bytes arriving every 80 us
    DelayedStopBus bus(board.board().bus(), board);
    mmio::setHostBus(&bus);
    bus.armed = true;
    app.flush();
    mmio::setHostBus(&board.board().bus());
    EXPECT_FALSE(bus.armed);
    EXPECT_GE(app.lastChunk, 112u + 3u); // 9 ms of payload, and the 250 us of the hold-up
    app.collectUntilStalled(100 * kMs);
    EXPECT_TRUE(sameBytes(app.bytes, data));
}

// --- the whole upload ---------------------------------------------------------

// Size of the end-to-end upload: 1 MiB in optimised builds (about 1 s of
// wall time natively). Unoptimised builds, in which the simulated line costs
// some 20 times more, stream 256 KiB, and 128 KiB under AddressSanitizer (50
// times more). BOARD_TEST_SCALE shortens any of them (the qemu-arm run);
// BOARD_UPLOAD_BYTES sets the size outright, e.g. 1048576 for the full size
// in a debug build.
size_t endToEndBytes()
{
    if (const char* text = std::getenv("BOARD_UPLOAD_BYTES")) {
        size_t bytes = std::strtoull(text, nullptr, 0);
        if (bytes != 0)
            return std::max<size_t>(bytes, 5 * kChunk + 1);
    }
    // 1 MiB everywhere (about 11 s unoptimised, 26 s under the sanitizers);
    // BOARD_TEST_SCALE shortens it under emulation.
    const size_t full = 1u << 20;
    return std::max<size_t>(scaled<size_t>(full), 5 * kChunk + 1);
}

// The payload streamed back to back at 125000 bit/s; the port task copies
// every chunk when notified and flushes once the stream has stopped.
TEST_F(FirmwareReceiver, EndToEndUploadArrivesExactlyInOrder)
{
    const size_t size = endToEndBytes();
    std::vector<uint8_t> data = randomBytes(size, 0x5EED);
    auto wallStart = std::chrono::steady_clock::now();
    startUpload(FirmwareUpload::Payload{}, data);
    sim::Time started = board.now();
    unsigned long long interruptsBefore = port1Interrupts();

    sim::Time lastChunkAt = started;
    while (app.serve(100 * kMs))
        lastChunkAt = board.now();
    unsigned long long payloadInterrupts = port1Interrupts() - interruptsBefore;
    app.flush();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    ASSERT_TRUE(sameBytes(app.bytes, data));
    unsigned fullChunks = app.count(8);
    EXPECT_EQ(fullChunks, size / kChunk);
    EXPECT_EQ(app.lastChunk, size % kChunk);
    // One interrupt per 500-byte chunk, nothing else.
    EXPECT_EQ(payloadInterrupts, fullChunks);

    double seconds = static_cast<double>(lastChunkAt - started) / 1e9;
    double rate = static_cast<double>(fullChunks) * kChunk / seconds;
    EXPECT_GT(rate, 12500.0 * 0.99);
    EXPECT_LE(rate, 12500.0 * 1.0001);
    RecordProperty("bytes_per_second", std::to_string(rate));
    RecordProperty("interrupts_per_chunk", std::to_string(static_cast<double>(payloadInterrupts) / fullChunks));
    std::printf("upload of %zu bytes: %.1f bytes/s delivered (line limit 12500), %.3f interrupts per chunk, "
                "%.2f s simulated, %.2f s wall\n",
                size, rate, static_cast<double>(payloadInterrupts) / fullChunks,
                static_cast<double>(board.now()) / 1e9, wall);
    expectBackToDmx();
}

// --- bad input ------------------------------------------------------------------

// Breaks, bad stop bits and long stalls inside the payload are not the
// driver's business: every character is data, nothing ends the upload.
TEST_F(FirmwareReceiver, LineEventsInThePayloadAreDeliveredAsData)
{
    std::vector<uint8_t> data = randomBytes(4 * kChunk, 26);
    using Kind = FirmwareUpload::LineEvent::Kind;
    FirmwareUpload::Payload pace;
    pace.events = {{100, Kind::FramingError, 0}, {400, Kind::Break, 176 * kUs}, {401, Kind::FramingError, 0},
                   {900, Kind::Stall, 300 * kMs}, {1500, Kind::Break, 5 * kMs}};
    data[100] = 0x81;
    data[401] = 0x7E;
    startUpload(pace, data);
    (void)port1.read(dmx::kErrorCount);
    // The start of each break is a character 0x00 on the chip, stored like
    // any other: the stream holds one before bytes 400 and 1500.
    std::vector<uint8_t> expected = data;
    unsigned breakBytes = 0;
    if (port1.serial().usart->breakCharacter() == sim::Usart::BreakCharacter::Zero) {
        expected.insert(expected.begin() + 1500, 0x00);
        expected.insert(expected.begin() + 400, 0x00);
        breakBytes = 1;
    }
    // The long stall makes the application flush in the middle as well.
    app.collectUntilStalled(100 * kMs);
    EXPECT_EQ(app.bytes.size(), 900u + breakBytes);
    while (!upload.finished())
        app.collectUntilStalled(100 * kMs);
    EXPECT_TRUE(sameBytes(app.bytes, expected));
    EXPECT_EQ(port1.read(dmx::kErrorCount), 0u);
    EXPECT_EQ(port1.event().mode, 8u);
    expectBackToDmx();
}

// A sender that stays at the DMX rate for the payload: the receiver at
// 125000 bit/s makes garbage of it and hands the garbage over as data.
TEST_F(FirmwareReceiver, PayloadAtTheWrongRateArrivesAsGarbage)
{
    std::vector<uint8_t> data = randomBytes(3000, 27);
    FirmwareUpload::Payload pace;
    pace.format = sim::DmxController::dmxFormat();
    startUpload(pace, data);
    app.collectUntilStalled(100 * kMs);
    EXPECT_FALSE(sameBytes(app.bytes, data));
    EXPECT_GT(app.bytes.size(), 0u);
    EXPECT_LT(app.bytes.size(), data.size());
    EXPECT_EQ(port1.event().mode, 8u);
    expectBackToDmx();
}

TEST_F(FirmwareReceiver, UploadCutOffInThePayload)
{
    std::vector<uint8_t> data = randomBytes(2 * kChunk + 250, 28);
    startUpload(FirmwareUpload::Payload{}, data); // the sender stops mid-chunk
    app.collectUntilStalled(100 * kMs);
    EXPECT_TRUE(sameBytes(app.bytes, data));
    EXPECT_EQ(app.lastChunk, 250u);
    EXPECT_EQ(port1.event().mode, 8u) << "the driver never leaves by itself";
    expectBackToDmx();
}

TEST_F(FirmwareReceiver, UploadCutOffRightAfterTheHeader)
{
    startUpload(FirmwareUpload::Payload{}, 0, nullptr);
    EXPECT_FALSE(app.serve(200 * kMs));
    app.flush();
    EXPECT_EQ(app.lastChunk, 0u);
    EXPECT_TRUE(app.bytes.empty());
    expectBackToDmx();
}

// A payload that never ends: the port task keeps copying, then gives up and
// restarts the DMX receiver while bytes are still arriving.
TEST_F(FirmwareReceiver, EndlessPayloadUntilTheApplicationGivesUp)
{
    startUpload(FirmwareUpload::Payload{}, FirmwareUpload::kEndless,
                [](uint64_t i) { return static_cast<uint8_t>(i * 31 + (i >> 9)); });
    sim::Time until = board.now() + scaled<sim::Time>(2 * sim::kS);
    while (board.now() < until)
        ASSERT_TRUE(app.serve(100 * kMs));
    for (size_t i = 0; i < app.bytes.size(); ++i)
        ASSERT_EQ(app.bytes[i], static_cast<uint8_t>(i * 31 + (i >> 9))) << i;
    EXPECT_EQ(app.count(9), 0u);

    // Command 3 while the line still carries payload: the DMX receiver takes
    // it as garbage at its own rate (breaks, bad start codes, line errors).
    port1.write(dmx::kCommand, dmx::kStartReceiver);
    EXPECT_NEAR(usartRate(), 250000.0, 250.0);
    EXPECT_EQ(usartInterrupts(), usart::RXBRK | usart::FRAME);
    (void)port1.read(dmx::kErrorCount);
    board.runFor(50 * kMs);
    EXPECT_GT(port1.read(dmx::kErrorCount), 0u);
    expectBackToDmx();
}

// An upload whose payload starts with a new upload header: the payload is
// plain data, so the second header is delivered and not taken.
TEST_F(FirmwareReceiver, SecondHeaderInsideThePayloadIsData)
{
    std::vector<uint8_t> data = {0xBB};
    std::vector<uint8_t> id = FirmwareUpload::identification();
    data.insert(data.end(), id.begin(), id.end());
    std::vector<uint8_t> rest = randomBytes(600, 29);
    data.insert(data.end(), rest.begin(), rest.end());
    startUpload(FirmwareUpload::Payload{}, data);
    app.collectUntilStalled(100 * kMs);
    EXPECT_TRUE(sameBytes(app.bytes, data));
    EXPECT_EQ(app.count(7), 1u);
    expectBackToDmx();
}

} // namespace
