#include "sim/uart.h"

#include <cmath>
#include <cstddef>

namespace sim {

namespace {
enum : uint32_t { kSampleEvent = 1, kSegmentEnd = 2, kBreakEndCheck = 3 };

// Non-negative times only: to the nearest nanosecond, halves up (as
// std::llround does for them, without its cost).
Time roundNs(double ns) { return static_cast<Time>(ns + 0.5); }
} // namespace

UartFormat UartFormat::forBaud(double baud, unsigned stopBits, Parity parity)
{
    UartFormat f;
    f.bitNs = 1e9 / baud;
    f.parity = parity;
    f.stopHalfBits = 2 * stopBits;
    return f;
}

double UartFormat::characterNs() const
{
    return bitNs * (1.0 + dataBits + parityBits() + stopHalfBits / 2.0);
}

bool UartFormat::operator==(const UartFormat& o) const
{
    return bitNs == o.bitNs && dataBits == o.dataBits && parity == o.parity && stopHalfBits == o.stopHalfBits;
}

bool parityBit(uint16_t data, const UartFormat& format)
{
    uint32_t mask = format.dataBits >= 16 ? 0xFFFFu : (1u << format.dataBits) - 1u;
    unsigned ones = static_cast<unsigned>(__builtin_popcount(data & mask));
    switch (format.parity) {
    case UartFormat::Parity::Even: return (ones & 1u) != 0;
    case UartFormat::Parity::Odd: return (ones & 1u) == 0;
    case UartFormat::Parity::Space: return false;
    case UartFormat::Parity::Mark: return true;
    case UartFormat::Parity::None: break;
    }
    return true;
}

size_t characterSegmentsInto(uint16_t data, const UartFormat& format, bool stopLevel, Segment* out)
{
    // The bits before the stop bit as a word, start bit (low) first; each
    // run of equal bits is one segment. A run's length is summed bit by bit
    // so that its duration is exactly what adding the bits one at a time
    // gives.
    unsigned dataBits = format.dataBits < 9 ? format.dataBits : 9;
    uint32_t bits = (static_cast<uint32_t>(data) & ((1u << dataBits) - 1u)) << 1;
    unsigned count = 1 + dataBits;
    if (format.parity != UartFormat::Parity::None) {
        if (parityBit(data, format))
            bits |= 1u << count;
        ++count;
    }
    size_t n = 0;
    for (unsigned i = 0; i < count;) {
        bool level = ((bits >> i) & 1u) != 0;
        uint32_t differs = (level ? ~bits : bits) >> i;
        unsigned run = differs != 0 ? static_cast<unsigned>(__builtin_ctz(differs)) : count - i;
        if (run > count - i)
            run = count - i;
        double ns = 0.0;
        for (unsigned k = 0; k < run; ++k)
            ns += format.bitNs;
        out[n++] = Segment{level, ns};
        i += run;
    }
    double stopNs = format.bitNs * format.stopHalfBits / 2.0;
    if (out[n - 1].level == stopLevel)
        out[n - 1].durationNs += stopNs;
    else
        out[n++] = Segment{stopLevel, stopNs};
    return n;
}

std::vector<Segment> characterSegments(uint16_t data, const UartFormat& format, bool stopLevel)
{
    Segment segments[kMaxCharacterSegments];
    size_t n = characterSegmentsInto(data, format, stopLevel, segments);
    return std::vector<Segment>(segments, segments + n);
}

// ---------------------------------------------------------------------------

bool WireHistory::levelAt(Time t) const
{
    for (size_t i = tail_; i-- > head_;)
        if (at(i).time <= t)
            return at(i).level;
    return at(head_).level;
}

bool WireHistory::nextChangeTo(bool level, Time from, Time& when) const
{
    // Every entry after the first is a change of level (change() never
    // stores two equal levels in a row).
    for (size_t i = head_ + 1; i < tail_; ++i) {
        const Change& c = at(i);
        if (c.time >= from && c.level == level) {
            when = c.time;
            return true;
        }
    }
    return false;
}

void WireHistory::grow()
{
    std::vector<Change> bigger(ring_.size() * 2);
    size_t count = tail_ - head_;
    for (size_t i = 0; i < count; ++i)
        bigger[i] = at(head_ + i);
    ring_.swap(bigger);
    mask_ = ring_.size() - 1;
    head_ = 0;
    tail_ = count;
}

// ---------------------------------------------------------------------------

UartReceiver::UartReceiver(Scheduler& scheduler, bool idleLevel) : scheduler_(scheduler), wire_(idleLevel) {}

void UartReceiver::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled) {
        // A character still finishing after a disable carries on; otherwise
        // the hunt starts from the line's level now.
        if (state_ == State::Idle)
            hunt(scheduler_.now());
    } else if (state_ != State::InCharacter) {
        // Waiting for a start bit or in a break: stopped at once. A
        // character being taken is finished first (see finishCharacter).
        ++generation_;
        state_ = State::Idle;
        wire_.prune(scheduler_.now());
    }
}

void UartReceiver::reset()
{
    ++generation_;
    state_ = State::Idle;
    if (enabled_)
        hunt(scheduler_.now());
    else
        wire_.prune(scheduler_.now());
}

void UartReceiver::wireChanged(bool level)
{
    Time now = scheduler_.now();
    wire_.change(now, level);
    if (!enabled_) {
        // Only the level in force matters to a later enable (a character
        // finishing after a disable already has its history up to now).
        if (state_ != State::InCharacter)
            wire_.prune(now);
        return;
    }
    switch (state_) {
    case State::Idle:
        if (!level)
            startCharacter(now);
        break;
    case State::InBreak:
        if (level) {
            // The end of a break needs 2/16 of a bit of high level; a later
            // rise supersedes this check.
            ++generation_;
            scheduler_.at(now + roundNs(charFormat_.bitNs * 2.0 / 16.0), this, kBreakEndCheck, generation_);
        }
        break;
    case State::InCharacter:
        break; // sampled from the history when the character completes
    }
}

void UartReceiver::hunt(Time from)
{
    state_ = State::Idle;
    if (!enabled_)
        return;
    // The receiver looks for a start bit by level: a line already low when
    // it starts looking counts from that moment.
    if (!wire_.levelAt(from)) {
        startCharacter(from);
        return;
    }
    Time edge;
    if (wire_.nextChangeTo(false, from, edge))
        startCharacter(edge);
    else
        wire_.prune(from);
}

void UartReceiver::startCharacter(Time edge)
{
    if (format_.bitNs <= 0.0)
        return;
    state_ = State::InCharacter;
    charStart_ = edge;
    if (!samplesValid_ || !(charFormat_ == format_))
        takeFormat();
    wire_.prune(edge);
    // One event per character, at the centre of its stop bit: every sample
    // is then read back from the wire's history.
    scheduler_.at(edge + lastSample_, this, kSampleEvent, generation_);
}

void UartReceiver::takeFormat()
{
    // The sampling instants from the start edge, worked out once per format.
    charFormat_ = format_;
    unsigned bits = 1 + charFormat_.dataBits + charFormat_.parityBits() + 1;
    for (unsigned bit = 0; bit < bits && bit < kMaxSamples; ++bit)
        sampleOffset_[bit] = roundNs(charFormat_.bitNs * (bit + 0.5));
    double lastSample = charFormat_.bitNs * (1.0 + charFormat_.dataBits + charFormat_.parityBits() + 0.5);
    lastSample_ = roundNs(lastSample);
    glitchLimit_ = roundNs(charFormat_.bitNs * 0.5);
    samplesValid_ = true;
}

void UartReceiver::finishCharacter()
{
    const UartFormat& f = charFormat_;
    Time rise;
    if (wire_.nextChangeTo(true, charStart_, rise) && rise <= charStart_ + glitchLimit_) {
        // The low did not last half a bit: a glitch, not a start bit. Hunt
        // on from where the line rose again.
        hunt(rise);
        return;
    }
    // The samples come in time order: one pass over the history.
    WireHistory::Reader reader(wire_);
    auto sample = [&](unsigned bit) { return reader.levelAt(charStart_ + sampleOffset_[bit]); };
    ReceivedCharacter c;
    c.start = charStart_;
    c.end = scheduler_.now();
    bool anyHigh = false;
    for (unsigned i = 0; i < f.dataBits; ++i) {
        bool b = sample(1 + i);
        anyHigh |= b;
        if (b)
            c.data |= static_cast<uint16_t>(1u << i);
    }
    unsigned stopIndex = 1 + f.dataBits;
    if (f.parity != UartFormat::Parity::None) {
        bool p = sample(stopIndex);
        anyHigh |= p;
        c.parityError = p != parityBit(c.data, f);
        ++stopIndex;
    }
    bool stop = sample(stopIndex);
    c.framingError = !stop;
    c.isBreak = !stop && !anyHigh;
    if (c.isBreak) {
        c.framingError = false;
        c.parityError = false;
    }
    Time stopTime = c.end;
    state_ = c.isBreak ? State::InBreak : State::Idle;
    uint64_t generation = generation_;
    if (onCharacter_)
        onCharacter_(c);
    if (generation != generation_)
        return; // the handler reset, disabled or re-enabled the receiver
    if (!enabled_) {
        // Disabled while this character came in: the receiver stops now.
        state_ = State::Idle;
        wire_.prune(stopTime);
        return;
    }
    if (state_ == State::InBreak)
        return; // the stop bit was low, so the line is low now: wait for it to rise
    // Hunting starts as soon as the stop bit has been sampled.
    hunt(stopTime);
}

void UartReceiver::endBreak(Time at)
{
    state_ = State::Idle;
    wire_.prune(at);
    if (onBreakEnd_)
        onBreakEnd_(at);
}

void UartReceiver::onEvent(uint32_t tag, uint64_t arg)
{
    if (arg != generation_)
        return;
    if (tag == kSampleEvent && state_ == State::InCharacter)
        finishCharacter();
    else if (tag == kBreakEndCheck && state_ == State::InBreak && wire_.current())
        endBreak(scheduler_.now());
}

// ---------------------------------------------------------------------------

WirePlayer::WirePlayer(Scheduler& scheduler, Sink sink, bool initialLevel)
    : scheduler_(scheduler), sink_(std::move(sink)), level_(initialLevel)
{
}

void WirePlayer::setLevel(bool level)
{
    if (level == level_)
        return;
    level_ = level;
    sink_(level);
}

void WirePlayer::level(bool level, double durationNs)
{
    Item item{Item::Kind::Level, level, durationNs, nullptr, {}, {}, 0.0, 0};
    queue_.push_back(std::move(item));
    queuedNs_ += durationNs;
    kick();
}

void WirePlayer::segments(const std::vector<Segment>& segments)
{
    for (const auto& s : segments) {
        queue_.push_back(Item{Item::Kind::Level, s.level, s.durationNs, nullptr, {}, {}, 0.0, 0});
        queuedNs_ += s.durationNs;
    }
    kick();
}

void WirePlayer::characters(const uint8_t* data, size_t count, const UartFormat& format, double gapNs)
{
    if (count == 0)
        return;
    Item item{Item::Kind::Characters, true, 0.0, nullptr, std::vector<uint8_t>(data, data + count), format, gapNs, 0};
    queue_.push_back(std::move(item));
    queuedNs_ += format.characterNs() * static_cast<double>(count) + gapNs * static_cast<double>(count - 1);
    kick();
}

void WirePlayer::action(Action action)
{
    queue_.push_back(Item{Item::Kind::Action, false, 0.0, std::move(action), {}, {}, 0.0, 0});
    kick();
}

void WirePlayer::abort()
{
    ++generation_;
    queue_.clear();
    currentCount_ = currentNext_ = 0;
    queuedNs_ = 0.0;
    running_ = false;
}

Time WirePlayer::finishTime() const
{
    double base = running_ ? segmentEnd_ : static_cast<double>(scheduler_.now());
    return roundNs(base + queuedNs_);
}

void WirePlayer::kick()
{
    if (running_)
        return;
    segmentEnd_ = static_cast<double>(scheduler_.now());
    advance();
}

void WirePlayer::startSegment(bool level, double durationNs)
{
    // Running before the sink hears the level: whatever it sets off may
    // queue more without restarting the player.
    queuedNs_ -= durationNs;
    segmentEnd_ += durationNs;
    running_ = true;
    scheduler_.at(roundNs(segmentEnd_), this, kSegmentEnd, generation_);
    setLevel(level);
}

void WirePlayer::advance()
{
    // Runs queued actions and starts the next timed level. Segment ends are
    // kept in exact nanoseconds so that long strings of characters do not
    // drift by rounding.
    for (;;) {
        if (currentNext_ < currentCount_) {
            const Segment& s = current_[currentNext_++];
            startSegment(s.level, s.durationNs);
            return;
        }
        if (queue_.empty()) {
            running_ = false;
            queuedNs_ = 0.0;
            return;
        }
        Item& item = queue_.front();
        switch (item.kind) {
        case Item::Kind::Level: {
            bool level = item.level;
            double duration = item.durationNs;
            queue_.pop_front();
            startSegment(level, duration);
            return;
        }
        case Item::Kind::Action: {
            Action action = std::move(item.action);
            queue_.pop_front();
            uint64_t generation = generation_;
            action();
            if (generation != generation_)
                return; // the action aborted the player
            break;
        }
        case Item::Kind::Characters: {
            if (item.next >= item.bytes.size()) {
                queue_.pop_front();
                break;
            }
            size_t index = item.next++;
            currentCount_ = characterSegmentsInto(item.bytes[index], item.format, true, current_);
            currentNext_ = 0;
            if (item.gapNs > 0.0 && index + 1 < item.bytes.size())
                current_[currentCount_ - 1].durationNs += item.gapNs; // the stop bit is at mark
            break;
        }
        }
    }
}

void WirePlayer::onEvent(uint32_t tag, uint64_t arg)
{
    if (tag != kSegmentEnd || arg != generation_)
        return;
    running_ = false;
    advance();
}

} // namespace sim
