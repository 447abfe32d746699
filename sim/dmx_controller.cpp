#include "sim/dmx_controller.h"

namespace sim {

UartFormat DmxController::dmxFormat() { return UartFormat::forBaud(250000.0, 2); }

DmxController::DmxController(Scheduler& scheduler, Rs485Line& line, const char* name)
    : scheduler_(scheduler), line_(line),
      node_(line.attach(name, [this](bool level) { lineChanged(level); }, false)), format_(dmxFormat()),
      player_(scheduler,
              [this](bool level) {
                  level_ = level;
                  line_.drive(node_, enabled_, level_);
              }),
      receiver_(scheduler)
{
    line_.drive(node_, enabled_, level_);
    // The controller's receiver samples one stop bit, so it also takes
    // responders that send 8N1. It is on while the driver is off.
    receiver_.setFormat(UartFormat::forBaud(250000.0, 1));
    receiver_.setEnabled(!enabled_);
    receiver_.onCharacter([this](const ReceivedCharacter& c) {
        // Half duplex: while this node drives, its receiver is off.
        if (enabled_)
            return;
        Heard h{c.start, c.end, c.data, c.framingError, c.isBreak};
        heard_.push_back(h);
        if (onHeard_)
            onHeard_(h);
    });
}

void DmxController::lineChanged(bool level) { receiver_.wireChanged(level); }

void DmxController::driverEnable(bool on)
{
    player_.action([this, on] {
        enabled_ = on;
        line_.drive(node_, enabled_, level_);
        // Half duplex: the receiver listens only while the driver is off
        // (it starts by the line's level when switched on).
        receiver_.setEnabled(!on);
    });
}

void DmxController::mark(Time duration) { player_.level(true, static_cast<double>(duration)); }

void DmxController::space(Time duration) { player_.level(false, static_cast<double>(duration)); }

void DmxController::character(uint16_t value, const UartFormat& format)
{
    if (format.dataBits <= 8) {
        uint8_t byte = static_cast<uint8_t>(value);
        player_.characters(&byte, 1, format);
    } else {
        player_.segments(characterSegments(value, format));
    }
    ++charactersSent_;
}

void DmxController::framingError(uint16_t value)
{
    // The first stop bit is low at its centre and the line is back at mark
    // a quarter bit later: a receiver sampling there sees one framing
    // error and finds no start bit in the rest of the stop time (a low that
    // lasted half a bit past the centre would be taken as the next start
    // bit). One more bit of mark follows before the next character.
    std::vector<Segment> segments = characterSegments(value, format_, false);
    double stopNs = format_.bitNs * format_.stopHalfBits / 2.0;
    segments.back().durationNs -= stopNs - 0.75 * format_.bitNs;
    segments.push_back(Segment{true, stopNs - 0.75 * format_.bitNs + format_.bitNs});
    player_.segments(segments);
    ++charactersSent_;
}

void DmxController::bytes(const uint8_t* data, size_t count, Time gap)
{
    if (format_.dataBits <= 8) {
        player_.characters(data, count, format_, static_cast<double>(gap));
        charactersSent_ += count;
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        character(data[i]);
        if (gap != 0 && i + 1 < count)
            mark(gap);
    }
}

void DmxController::packet(const std::vector<uint8_t>& data, Time breakLength, Time markAfterBreak, Time gap)
{
    space(breakLength);
    mark(markAfterBreak);
    bytes(data, gap);
}

void DmxController::garbage(Time duration, std::mt19937& rng, unsigned maxBitsPerStretch)
{
    std::uniform_int_distribution<unsigned> bits(1, maxBitsPerStretch);
    double left = static_cast<double>(duration);
    bool level = false;
    while (left > 0.0) {
        double stretch = format_.bitNs * bits(rng);
        if (stretch > left)
            stretch = left;
        player_.level(level, stretch);
        left -= stretch;
        level = !level;
    }
    mark(static_cast<Time>(format_.bitNs * 2));
}

void DmxController::then(std::function<void()> action) { player_.action(std::move(action)); }

} // namespace sim
