// The DMX/RDM controller at the far end of an RS-485 line: a signal
// generator for everything a desk (or a faulty one) can put on the line, and
// a receiver that logs with time what comes back.
//
// Everything is queued and played in order on the simulated clock:
// breaks and marks of any length, characters in any format with chosen gaps,
// characters with a bad stop bit, random garbage, and the driver enable.
#pragma once

#include "sim/rs485.h"
#include "sim/uart.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace sim {

class DmxController {
public:
    // 250000 bit/s, 8 data bits, no parity, 2 stop bits.
    static UartFormat dmxFormat();

    DmxController(Scheduler& scheduler, Rs485Line& line, const char* name = "controller");

    // --- the generator (all queued) ---
    void driverEnable(bool on);
    void mark(Time duration);
    void space(Time duration); // a break, or any low stretch
    void character(uint16_t value, const UartFormat& format);
    void character(uint16_t value) { character(value, format_); }
    // A character whose stop bit is low at its centre (the line returns to
    // mark three quarters into it): one framing error at the receiver. One
    // bit of mark follows, so it lasts one bit longer than a character.
    void framingError(uint16_t value);
    // Bytes in the current format with `gap` of mark between characters.
    void bytes(const uint8_t* data, size_t count, Time gap = 0);
    void bytes(const std::vector<uint8_t>& data, Time gap = 0) { bytes(data.data(), data.size(), gap); }
    // Break, mark after break, then the packet's bytes. E1.11 asks a
    // transmitter for a break of at least 92 us and a mark after break of at
    // least 12 us, and a receiver to take 88 us and 8 us (the 1990 minima);
    // the defaults are the common 176 us and 12 us. A slot lasts 44 us.
    void packet(const std::vector<uint8_t>& data, Time breakLength = 176 * kUs, Time markAfterBreak = 12 * kUs,
                Time gap = 0);
    // Random levels in stretches of 1 to maxBitsPerStretch bit periods.
    void garbage(Time duration, std::mt19937& rng, unsigned maxBitsPerStretch = 12);
    void then(std::function<void()> action);

    void setFormat(const UartFormat& format) { format_ = format; }
    const UartFormat& format() const { return format_; }
    // Format of the receiver that logs the fixture's characters.
    void setReceiveFormat(const UartFormat& format) { receiver_.setFormat(format); }

    bool busy() const { return player_.busy(); }
    Time finishTime() const { return player_.finishTime(); }
    void abort() { player_.abort(); }

    // --- the receiver's log: what other nodes sent while this one listened ---
    struct Heard {
        Time start;
        Time end;
        uint16_t data;
        bool framingError;
        bool isBreak;
    };
    const std::vector<Heard>& heard() const { return heard_; }
    void clearHeard() { heard_.clear(); }
    void onHeard(std::function<void(const Heard&)> listener) { onHeard_ = std::move(listener); }

    uint64_t charactersSent() const { return charactersSent_; }
    Rs485Line::NodeId node() const { return node_; }

private:
    void lineChanged(bool level);

    Scheduler& scheduler_;
    Rs485Line& line_;
    Rs485Line::NodeId node_;
    UartFormat format_;
    bool enabled_ = true;
    bool level_ = true;
    WirePlayer player_;
    UartReceiver receiver_;
    std::vector<Heard> heard_;
    std::function<void(const Heard&)> onHeard_;
    uint64_t charactersSent_ = 0;
};

} // namespace sim
