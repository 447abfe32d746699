#include "sim/uart.h"

#include <cmath>

namespace sim {

namespace {
enum : uint32_t { kSampleEvent = 1, kSegmentEnd = 2 };

Time roundNs(double ns) { return static_cast<Time>(std::llround(ns)); }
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
    unsigned ones = 0;
    for (unsigned i = 0; i < format.dataBits; ++i)
        ones += (data >> i) & 1u;
    switch (format.parity) {
    case UartFormat::Parity::Even: return (ones & 1u) != 0;
    case UartFormat::Parity::Odd: return (ones & 1u) == 0;
    case UartFormat::Parity::Space: return false;
    case UartFormat::Parity::Mark: return true;
    case UartFormat::Parity::None: break;
    }
    return true;
}

std::vector<Segment> characterSegments(uint16_t data, const UartFormat& format, bool stopLevel)
{
    std::vector<Segment> out;
    auto push = [&](bool level, double ns) {
        if (!out.empty() && out.back().level == level)
            out.back().durationNs += ns;
        else
            out.push_back(Segment{level, ns});
    };
    push(false, format.bitNs);
    for (unsigned i = 0; i < format.dataBits; ++i)
        push(((data >> i) & 1u) != 0, format.bitNs);
    if (format.parity != UartFormat::Parity::None)
        push(parityBit(data, format), format.bitNs);
    push(stopLevel, format.bitNs * format.stopHalfBits / 2.0);
    return out;
}

// ---------------------------------------------------------------------------

void WireHistory::change(Time t, bool level)
{
    if (changes_.back().level == level)
        return;
    if (changes_.back().time == t && changes_.size() > 1) {
        // Two changes at one instant: the earlier one never showed.
        changes_.pop_back();
        if (changes_.back().level == level)
            return;
    }
    changes_.push_back({t, level});
}

bool WireHistory::levelAt(Time t) const
{
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it)
        if (it->time <= t)
            return it->level;
    return changes_.front().level;
}

bool WireHistory::nextChangeTo(bool level, Time from, Time& at) const
{
    // Every entry after the first is a change of level (change() never
    // stores two equal levels in a row).
    for (size_t i = 1; i < changes_.size(); ++i) {
        if (changes_[i].time >= from && changes_[i].level == level) {
            at = changes_[i].time;
            return true;
        }
    }
    return false;
}

void WireHistory::prune(Time t)
{
    while (changes_.size() > 1 && changes_[1].time < t)
        changes_.pop_front();
}

// ---------------------------------------------------------------------------

UartReceiver::UartReceiver(Scheduler& scheduler, bool idleLevel) : scheduler_(scheduler), wire_(idleLevel) {}

void UartReceiver::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (!enabled) {
        reset();
    } else {
        state_ = State::Hunting;
        huntFrom_ = scheduler_.now();
    }
}

void UartReceiver::reset()
{
    ++generation_;
    state_ = State::Hunting;
    huntFrom_ = scheduler_.now();
}

void UartReceiver::wireChanged(bool level)
{
    Time now = scheduler_.now();
    wire_.change(now, level);
    if (!enabled_)
        return;
    if (state_ == State::Hunting && !level && now >= huntFrom_)
        startCharacter(now);
    else if (state_ == State::InBreak && level) {
        state_ = State::Hunting;
        huntFrom_ = now;
        if (onBreakEnd_)
            onBreakEnd_(now);
    }
}

void UartReceiver::startCharacter(Time edge)
{
    state_ = State::InCharacter;
    charStart_ = edge;
    charFormat_ = format_;
    double lastSample = charFormat_.bitNs * (1.0 + charFormat_.dataBits + charFormat_.parityBits() + 0.5);
    scheduler_.at(edge + roundNs(lastSample), this, kSampleEvent, generation_);
}

void UartReceiver::hunt(Time from)
{
    state_ = State::Hunting;
    huntFrom_ = from;
    Time edge;
    if (wire_.nextChangeTo(false, from, edge))
        startCharacter(edge);
    else
        wire_.prune(from);
}

void UartReceiver::finishCharacter()
{
    const UartFormat& f = charFormat_;
    auto sample = [&](unsigned bit) {
        return wire_.levelAt(charStart_ + roundNs(f.bitNs * (bit + 0.5)));
    };
    if (sample(0)) {
        // The start bit did not last: a glitch. Look for the next edge.
        hunt(charStart_ + roundNs(f.bitNs * 0.5));
        return;
    }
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
    Time stopTime = scheduler_.now();
    if (c.isBreak) {
        state_ = State::InBreak;
        wire_.prune(stopTime);
    }
    if (onCharacter_)
        onCharacter_(c);
    if (!enabled_ || state_ == State::Hunting)
        return; // the handler reset or disabled the receiver
    if (c.isBreak) {
        if (state_ == State::InBreak && wire_.current()) {
            state_ = State::Hunting;
            huntFrom_ = stopTime;
            if (onBreakEnd_)
                onBreakEnd_(stopTime);
        }
        return;
    }
    hunt(stopTime);
}

void UartReceiver::onEvent(uint32_t tag, uint64_t arg)
{
    if (tag != kSampleEvent || arg != generation_ || state_ != State::InCharacter || !enabled_)
        return;
    finishCharacter();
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
    queue_.push_back(Item{false, level, durationNs, nullptr});
    queuedNs_ += durationNs;
    kick();
}

void WirePlayer::segments(const std::vector<Segment>& segments)
{
    for (const auto& s : segments) {
        queue_.push_back(Item{false, s.level, s.durationNs, nullptr});
        queuedNs_ += s.durationNs;
    }
    kick();
}

void WirePlayer::action(Action action)
{
    queue_.push_back(Item{true, false, 0.0, std::move(action)});
    kick();
}

void WirePlayer::abort()
{
    ++generation_;
    queue_.clear();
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

void WirePlayer::advance()
{
    // Runs queued actions and starts the next timed level. Segment ends are
    // kept in exact nanoseconds so that long strings of characters do not
    // drift by rounding.
    while (!queue_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        if (item.isAction) {
            uint64_t generation = generation_;
            item.action();
            if (generation != generation_)
                return; // the action aborted the player
            continue;
        }
        queuedNs_ -= item.durationNs;
        if (queue_.empty())
            queuedNs_ = 0.0;
        setLevel(item.level);
        segmentEnd_ += item.durationNs;
        running_ = true;
        scheduler_.at(roundNs(segmentEnd_), this, kSegmentEnd, generation_);
        return;
    }
    running_ = false;
}

void WirePlayer::onEvent(uint32_t tag, uint64_t arg)
{
    if (tag != kSegmentEnd || arg != generation_)
        return;
    running_ = false;
    advance();
}

} // namespace sim
