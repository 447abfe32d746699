#include "sim/firmware_upload.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace sim {

namespace {
enum : uint32_t { kRefill = 1 };
// The controller is kept this far ahead of the line; the next refill comes
// when less than kRefillLead of it is left.
constexpr Time kQueueAhead = 5 * kMs;
constexpr Time kRefillLead = 2 * kMs;
} // namespace

std::vector<uint8_t> FirmwareUpload::identification(const char* text)
{
    std::vector<uint8_t> bytes(kIdentificationBytes, 0);
    size_t length = std::strlen(text);
    std::memcpy(bytes.data(), text, length < kIdentificationBytes ? length : kIdentificationBytes);
    return bytes;
}

UartFormat FirmwareUpload::payloadFormat() { return UartFormat::forBaud(125000.0, 1); }

FirmwareUpload::FirmwareUpload(Scheduler& scheduler, DmxController& controller)
    : scheduler_(scheduler), controller_(controller)
{
}

void FirmwareUpload::start(const Header& header, const Payload& payload, uint64_t length, ByteSource source)
{
    stop();
    payload_ = payload;
    source_ = std::move(source);
    length_ = length;
    next_ = 0;
    nextEvent_ = 0;

    std::vector<uint8_t> bytes;
    bytes.push_back(header.startCode);
    bytes.insert(bytes.end(), header.identification.begin(), header.identification.end());
    if (header.bytesSent < bytes.size())
        bytes.resize(header.bytesSent);
    controller_.space(header.breakLength);
    controller_.mark(header.markAfterBreak);
    for (size_t i = 0; i < bytes.size(); ++i) {
        controller_.character(bytes[i], header.format);
        if (header.gap != 0 && i + 1 < bytes.size())
            controller_.mark(header.gap);
    }
    if (length_ == 0)
        return;
    controller_.mark(payload_.pause);
    running_ = true;
    ++generation_;
    refill();
}

void FirmwareUpload::start(const Header& header, const Payload& payload, std::vector<uint8_t> data)
{
    stop();
    data_ = std::move(data);
    uint64_t length = data_.size();
    start(header, payload, length, [this](uint64_t index) { return data_[index]; });
}

void FirmwareUpload::stop()
{
    running_ = false;
    ++generation_; // a refill still scheduled does nothing
}

bool FirmwareUpload::finished() const { return !running_ && !controller_.busy(); }

void FirmwareUpload::onEvent(uint32_t tag, uint64_t arg)
{
    if (tag == kRefill && arg == generation_)
        refill();
}

void FirmwareUpload::refill()
{
    if (!running_)
        return;
    Time horizon = scheduler_.now() + kQueueAhead;
    while (next_ < length_ && controller_.finishTime() < horizon)
        queueByte(next_++);
    if (next_ >= length_) {
        running_ = false;
        return;
    }
    // The loop stopped at the horizon, so this is at least 3 ms ahead.
    scheduler_.at(controller_.finishTime() - kRefillLead, this, kRefill, generation_);
}

void FirmwareUpload::queueSegments(const std::vector<Segment>& segments)
{
    // The controller plays whole nanoseconds; the payload rates here have
    // whole-nanosecond bits, other rates drift by under 1 ns per level.
    for (const Segment& s : segments) {
        Time ns = static_cast<Time>(std::llround(s.durationNs));
        if (s.level)
            controller_.mark(ns);
        else
            controller_.space(ns);
    }
}

void FirmwareUpload::queueByte(uint64_t index)
{
    const UartFormat& format = payload_.format;
    bool badStop = false;
    while (nextEvent_ < payload_.events.size() && payload_.events[nextEvent_].beforeByte <= index) {
        const LineEvent& e = payload_.events[nextEvent_++];
        if (e.beforeByte < index)
            continue; // its byte has passed already
        switch (e.kind) {
        case LineEvent::Kind::Stall: controller_.mark(e.duration); break;
        case LineEvent::Kind::Break:
            controller_.space(e.duration);
            controller_.mark(static_cast<Time>(std::llround(format.bitNs)));
            break;
        case LineEvent::Kind::FramingError: badStop = true; break;
        }
    }
    uint8_t value = source_(index);
    if (badStop) {
        // The stop bit is low at its centre, where the receiver samples it,
        // and high again 1/8 of a bit later: too short a low for the start
        // bit a receiver hunting from the centre looks for (more than 7/16
        // of a bit), so only this character is damaged. A stop bit low to
        // its end would make the receiver start a false character there.
        std::vector<Segment> segments = characterSegments(value, format, false);
        double high = format.bitNs * (format.stopHalfBits / 2.0 - 0.625);
        segments.back().durationNs -= high;
        segments.push_back(Segment{true, high});
        queueSegments(segments);
    } else {
        controller_.character(value, format);
    }
    if (payload_.gap != 0)
        controller_.mark(payload_.gap);
}

} // namespace sim
