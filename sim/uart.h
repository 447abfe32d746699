// Asynchronous serial characters on a wire: the character format, the level
// history of a wire, a receiver that samples it the way a UART does, and a
// player that drives a wire through a queue of timed levels.
#pragma once

#include "sim/scheduler.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace sim {

struct UartFormat {
    enum class Parity { None, Even, Odd, Space, Mark };

    double bitNs = 4000.0; // one bit period
    unsigned dataBits = 8;
    Parity parity = Parity::None;
    unsigned stopHalfBits = 2; // 2 = one stop bit, 3 = 1.5, 4 = 2

    static UartFormat forBaud(double baud, unsigned stopBits = 1, Parity parity = Parity::None);
    unsigned parityBits() const { return parity == Parity::None ? 0 : 1; }
    // Start, data and parity bits plus the stop bits.
    double characterNs() const;
    bool operator==(const UartFormat& other) const;
};

// The parity bit a character of this format carries.
bool parityBit(uint16_t data, const UartFormat& format);

// One stretch of constant level.
struct Segment {
    bool level;
    double durationNs;
};

// The levels of one character, start bit first; stopLevel false gives a
// character with a framing error. Equal neighbouring bits are merged.
std::vector<Segment> characterSegments(uint16_t data, const UartFormat& format, bool stopLevel = true);
// The same into `out`, which holds kMaxCharacterSegments; answers the count.
constexpr size_t kMaxCharacterSegments = 13;
size_t characterSegmentsInto(uint16_t data, const UartFormat& format, bool stopLevel, Segment* out);

// Level history of one wire, as (time, level) changes, in a ring that
// grows when a stretch of history outgrows it (a burst of glitches), so
// nothing is ever lost and a level change costs no heap work.
class WireHistory {
public:
    explicit WireHistory(bool initial = true) : ring_(kInitialCapacity), mask_(kInitialCapacity - 1)
    {
        ring_[0] = Change{0, initial};
        tail_ = 1;
    }
    // Changes kept (for tests of the pruning).
    size_t size() const { return tail_ - head_; }
    void change(Time t, bool level)
    {
        Change& last = at(tail_ - 1);
        if (last.level == level)
            return;
        if (last.time == t && tail_ - head_ > 1) {
            // Two changes at one instant: the earlier one never showed.
            --tail_;
            if (at(tail_ - 1).level == level)
                return;
        }
        if (tail_ - head_ == ring_.size())
            grow();
        Change& c = at(tail_++);
        c.time = t;
        c.level = level;
    }
    bool current() const { return at(tail_ - 1).level; }
    bool levelAt(Time t) const;
    // First change to `level` strictly after `from` (or at it), up to now.
    bool nextChangeTo(bool level, Time from, Time& when) const;
    // Forgets changes before t, keeping the level in force at t.
    void prune(Time t)
    {
        while (tail_ - head_ > 1 && at(head_ + 1).time < t)
            ++head_;
    }

private:
    struct Change {
        Time time;
        bool level;
    };
    static constexpr size_t kInitialCapacity = 64; // a power of two
    Change& at(size_t index) { return ring_[index & mask_]; }
    const Change& at(size_t index) const { return ring_[index & mask_]; }
    void grow();

public:
    // Levels at times that only grow, in one forward pass (the history must
    // not change while it reads).
    class Reader {
    public:
        explicit Reader(const WireHistory& history) : history_(history), index_(history.head_) {}
        bool levelAt(Time t)
        {
            while (index_ + 1 < history_.tail_ && history_.at(index_ + 1).time <= t)
                ++index_;
            return history_.at(index_).level;
        }

    private:
        const WireHistory& history_;
        size_t index_;
    };

private:
    // Entries head_ .. tail_-1 (counted from the first change ever stored,
    // taken modulo the ring's size) are the changes kept, oldest first.
    std::vector<Change> ring_;
    size_t mask_;
    size_t head_ = 0;
    size_t tail_ = 0;
};

struct ReceivedCharacter {
    Time start = 0;      // falling edge of the start bit
    Time end = 0;        // middle of the (first) stop bit, when it is taken
    uint16_t data = 0;
    bool framingError = false;
    bool parityError = false;
    bool isBreak = false; // all bits low, stop bit included
};

// Samples a wire the way the USART's asynchronous receiver does it, with
// its baud clock:
// - a low level that lasts half a bit period is a start bit; the receiver
//   looks for it by level, from the moment it is enabled and from the
//   sampling of each stop bit on, so after a framing error with the line
//   still low the low is taken as the next start bit (the chip resynchronises
//   this way; a shorter low is a glitch and ignored);
// - data, parity and the first stop bit are sampled at their centres (the
//   receiver checks one stop bit whatever the format says);
// - a character whose data, parity and stop bit are all low is a break; the
//   break ends when the line has been high for 2/16 of a bit period.
// Disabling the receiver while it takes a character lets that character
// finish; reset() abandons it.
// Left out: the 16x oversampling clock's phase (each bit is taken at its
// exact centre, the start is detected exactly half a bit after the low
// began) and the majority vote of the three centre samples.
class UartReceiver : public EventTarget {
public:
    using CharacterHandler = std::function<void(const ReceivedCharacter&)>;
    using BreakEndHandler = std::function<void(Time)>;

    UartReceiver(Scheduler& scheduler, bool idleLevel = true);

    void setFormat(const UartFormat& format) { format_ = format; }
    const UartFormat& format() const { return format_; }
    void onCharacter(CharacterHandler handler) { onCharacter_ = std::move(handler); }
    void onBreakEnd(BreakEndHandler handler) { onBreakEnd_ = std::move(handler); }

    // A disabled receiver ignores the wire; enabling it starts the hunt for
    // a start bit from now. reset() abandons a character in progress and
    // hunts again from now when enabled.
    void setEnabled(bool enabled);
    bool enabled() const { return enabled_; }
    void reset();
    // True from the start bit to the stop bit of a character, and during a
    // break until its end has been seen.
    bool busy() const { return state_ != State::Idle; }

    // The wire's level changed now.
    void wireChanged(bool level);

    void onEvent(uint32_t tag, uint64_t arg) override;

private:
    enum class State { Idle, InCharacter, InBreak };
    void hunt(Time from);
    void startCharacter(Time edge);
    void finishCharacter();
    void endBreak(Time at);

    Scheduler& scheduler_;
    WireHistory wire_;
    UartFormat format_;
    UartFormat charFormat_; // the format of the character being taken
    void takeFormat();
    // Start, up to 16 data bits, parity and stop.
    static constexpr unsigned kMaxSamples = 19;
    Time sampleOffset_[kMaxSamples] = {};
    Time lastSample_ = 0;
    Time glitchLimit_ = 0;
    bool samplesValid_ = false;
    State state_ = State::Idle;
    bool enabled_ = false;
    Time charStart_ = 0;
    uint64_t generation_ = 0;
    CharacterHandler onCharacter_;
    BreakEndHandler onBreakEnd_;
};

// Drives a wire through a queue of timed levels and actions; each change of
// level reaches the sink at its time. An action runs when the player reaches
// it. abort() drops the rest of the queue.
class WirePlayer : public EventTarget {
public:
    using Sink = std::function<void(bool level)>;
    using Action = std::function<void()>;

    WirePlayer(Scheduler& scheduler, Sink sink, bool initialLevel = true);

    void level(bool level, double durationNs);
    void segments(const std::vector<Segment>& segments);
    // Characters in `format`, with `gapNs` of mark between them. Kept as
    // bytes and turned into levels one character at a time as they play, so
    // that long queues cost memory per byte, not per level.
    void characters(const uint8_t* data, size_t count, const UartFormat& format, double gapNs = 0.0);
    void action(Action action);
    void abort();

    bool busy() const { return running_ || !queue_.empty(); }
    // Time at which everything queued has been played.
    Time finishTime() const;
    bool currentLevel() const { return level_; }

    void onEvent(uint32_t tag, uint64_t arg) override;

private:
    struct Item {
        enum class Kind : uint8_t { Level, Action, Characters };
        Kind kind;
        bool level;
        double durationNs;          // Level
        Action action;              // Action
        std::vector<uint8_t> bytes; // Characters
        UartFormat format;
        double gapNs = 0.0;
        size_t next = 0; // the next character of `bytes` to play
    };
    void kick();
    void advance();
    void setLevel(bool level);
    void startSegment(bool level, double durationNs);

    Scheduler& scheduler_;
    Sink sink_;
    bool level_;
    std::deque<Item> queue_;
    // The character being played, as levels.
    Segment current_[kMaxCharacterSegments + 1];
    size_t currentCount_ = 0;
    size_t currentNext_ = 0;
    bool running_ = false;
    double segmentEnd_ = 0.0; // exact end of the running segment, ns
    double queuedNs_ = 0.0;   // length of everything not yet started
    uint64_t generation_ = 0;
};

} // namespace sim
