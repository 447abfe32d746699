// A firmware upload over a DMX line, as an upload tool at the far end sends
// it through the line's controller: break, mark after break, the start code
// 0xBB and a 16-byte product identification in DMX format (250000 bit/s
// 8N2), then the payload as a plain byte stream (125000 bit/s 8N1 by
// default) with no framing, at a chosen pace and with chosen stalls, breaks
// and bad characters in it.
//
// The payload is handed to the controller a few hundred characters ahead of
// the line, so that an upload of any length (or one that never ends) keeps
// only a short queue. Anything else queued on the same controller while the
// payload runs is played among its characters; use the payload's line events
// to put a break or a bad character at a chosen byte.
//
// The scheduler keeps a pointer to the upload for its refills: keep the
// upload alive as long as its scheduler runs.
#pragma once

#include "sim/dmx_controller.h"
#include "sim/scheduler.h"
#include "sim/uart.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class FirmwareUpload : private EventTarget {
public:
    static constexpr size_t kIdentificationBytes = 16;
    static constexpr uint64_t kEndless = UINT64_MAX;

    // Bytes 1-16 of the header: the text, then NULs.
    static std::vector<uint8_t> identification(const char* text = "QTAPROF");
    // The payload's line format: 125000 bit/s, 8 data bits, 1 stop bit.
    static UartFormat payloadFormat();

    struct Header {
        Time breakLength = 176 * kUs;
        Time markAfterBreak = 12 * kUs;
        uint8_t startCode = 0xBB;
        std::vector<uint8_t> identification = FirmwareUpload::identification();
        UartFormat format = DmxController::dmxFormat();
        Time gap = 0; // mark between header characters
        // How many of the start code and identification bytes are sent: fewer
        // than all of them gives a header cut off on the line.
        size_t bytesSent = SIZE_MAX;
    };

    // Something on the line before a payload byte.
    struct LineEvent {
        enum class Kind {
            Stall,        // mark for `duration`
            Break,        // space for `duration`, then one bit of mark
            FramingError, // the byte itself, its stop bit low at the centre
        };
        uint64_t beforeByte = 0;
        Kind kind = Kind::Stall;
        Time duration = 0;
    };

    struct Payload {
        UartFormat format = FirmwareUpload::payloadFormat();
        Time pause = 1 * kMs; // mark between the header and the first payload byte
        Time gap = 0;         // mark between payload characters: the pace
        std::vector<LineEvent> events; // in order of beforeByte
    };

    // Payload byte `index`.
    using ByteSource = std::function<uint8_t(uint64_t index)>;

    FirmwareUpload(Scheduler& scheduler, DmxController& controller);
    FirmwareUpload(const FirmwareUpload&) = delete;
    FirmwareUpload& operator=(const FirmwareUpload&) = delete;

    // Queues the header, then streams payload bytes 0 to length - 1 (kEndless:
    // until stop()). An upload already running is stopped first.
    void start(const Header& header, const Payload& payload, uint64_t length, ByteSource source);
    void start(const Header& header, const Payload& payload, std::vector<uint8_t> data);

    // Queues no more payload; what the controller already holds still plays.
    void stop();

    uint64_t length() const { return length_; }
    // Payload bytes handed to the controller so far.
    uint64_t bytesQueued() const { return next_; }
    // Nothing more to play: the payload is all queued (or the upload was
    // stopped) and the controller has played what it was given.
    bool finished() const;
    bool running() const { return running_; }

private:
    void onEvent(uint32_t tag, uint64_t arg) override;
    void refill();
    void queueByte(uint64_t index);
    void queueSegments(const std::vector<Segment>& segments);

    Scheduler& scheduler_;
    DmxController& controller_;
    Payload payload_;
    ByteSource source_;
    std::vector<uint8_t> data_;
    uint64_t length_ = 0;
    uint64_t next_ = 0;
    size_t nextEvent_ = 0;
    bool running_ = false;
    uint64_t generation_ = 0;
};

} // namespace sim
