#include "sim/can_bus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

bool CanFrame::operator==(const CanFrame& other) const
{
    // Only bytes the frame carries are compared: a remote frame has none, though its dlc must
    // still match, and a dlc of 9 to 15 compares 8 bytes.
    return id == other.id && extended == other.extended && remote == other.remote && dlc == other.dlc &&
           std::memcmp(data, other.data, dataBytes()) == 0;
}

namespace {

// The frame's bits from start of frame through the data field, one per
// byte, in a fixed array: at most 1 + 32 + 6 + 64 = 103 of them.
constexpr unsigned kMaxHeaderAndDataBits = 104;

struct FrameBits {
    uint8_t bits[kMaxHeaderAndDataBits + 15];
    unsigned count = 0;
    void put(uint32_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            bits[count++] = static_cast<uint8_t>((value >> i) & 1u);
    }
};

// Start of frame through the data field, then (when withCrc) the CRC.
unsigned headerAndData(const CanFrame& f, FrameBits& out)
{
    out.count = 0;
    out.put(0, 1); // start of frame
    if (f.extended) {
        out.put(f.id >> 18, 11);
        out.put(1, 1); // SRR
        out.put(1, 1); // IDE
        out.put(f.id & 0x3FFFFu, 18);
        out.put(f.remote ? 1 : 0, 1);
        out.put(0, 2); // r1, r0
    } else {
        out.put(f.id & 0x7FFu, 11);
        out.put(f.remote ? 1 : 0, 1);
        out.put(0, 2); // IDE, r0
    }
    out.put(f.dlc & 0xFu, 4);
    for (unsigned i = 0; i < f.dataBytes(); ++i)
        out.put(f.data[i], 8);
    return out.count;
}

uint16_t crcOf(const uint8_t* bits, unsigned count)
{
    uint16_t crc = 0;
    for (unsigned i = 0; i < count; ++i) {
        bool next = bits[i] ^ ((crc >> 14) & 1u);
        crc = static_cast<uint16_t>((crc << 1) & 0x7FFFu);
        if (next)
            crc ^= 0x4599u;
    }
    return crc;
}

// The bits from start of frame through the CRC, CRC appended.
void withCrc(const CanFrame& f, FrameBits& out)
{
    unsigned n = headerAndData(f, out);
    out.put(crcOf(out.bits, n), 15);
}

// Walks the stuffed bit stream: after five equal bits the sender inserts
// one of the other level, which starts the next run. `emit` (may be null)
// gets every bit on the wire; answers the number of stuff bits.
template <typename Emit>
unsigned stuff(const FrameBits& f, Emit emit)
{
    unsigned stuffed = 0;
    unsigned run = 0;
    bool last = false;
    for (unsigned i = 0; i < f.count; ++i) {
        bool bit = f.bits[i] != 0;
        emit(bit);
        if (i > 0 && bit == last) {
            ++run;
        } else {
            run = 1;
            last = bit;
        }
        if (run == 5) {
            ++stuffed;
            last = !last;
            emit(last);
            run = 1;
        }
    }
    return stuffed;
}

// The arbitration field as a number: compared as unsigned, the lower one
// wins on the wire. Base identifier, then RTR (standard) or SRR, then IDE,
// then the extension and RTR of an extended frame.
uint32_t arbitrationKey(const CanFrame& f)
{
    // Bits 20 and 19 settle ties between formats. For base identifier 0x100, a standard data frame
    // gives 0x20000000, a standard remote frame 0x20100000 and an extended frame at least
    // 0x20180000, so they win in that order.
    if (f.extended)
        return ((f.id >> 18) & 0x7FFu) << 21 | 1u << 20 | 1u << 19 | (f.id & 0x3FFFFu) << 1 | (f.remote ? 1u : 0u);
    return (f.id & 0x7FFu) << 21 | (f.remote ? 1u : 0u) << 20;
}

} // namespace

uint16_t canCrc15(const CanFrame& frame)
{
    FrameBits bits;
    unsigned n = headerAndData(frame, bits);
    return crcOf(bits.bits, n);
}

unsigned canUnstuffedBits(const CanFrame& frame)
{
    FrameBits bits;
    return headerAndData(frame, bits) + 15;
}

unsigned canStuffBits(const CanFrame& frame)
{
    FrameBits bits;
    withCrc(frame, bits);
    return stuff(bits, [](bool) {});
}

unsigned canFrameBits(const CanFrame& frame)
{
    // One pass: the bits through the CRC, their stuff bits, then the CRC
    // delimiter, acknowledge slot and delimiter and 7 bits end of frame.
    FrameBits bits;
    withCrc(frame, bits);
    return bits.count + stuff(bits, [](bool) {}) + 3 + 7;
}

unsigned canWireBits(const CanFrame& frame, bool acknowledged, uint8_t* out, unsigned max)
{
    FrameBits bits;
    withCrc(frame, bits);
    unsigned n = 0;
    auto put = [&](bool bit) {
        if (n < max)
            out[n] = bit;
        ++n;
    };
    stuff(bits, put);
    put(true);          // CRC delimiter
    put(!acknowledged); // acknowledge slot: dominant when acknowledged
    if (!acknowledged) {
        for (unsigned i = 0; i < 6; ++i)
            put(false); // error flag
        for (unsigned i = 0; i < 8; ++i)
            put(true); // error delimiter
        return n;
    }
    put(true); // acknowledge delimiter
    for (unsigned i = 0; i < 7; ++i)
        put(true); // end of frame
    return n;
}

// --- the bus --------------------------------------------------------------------

CanBus::CanBus(Scheduler& scheduler, double bitNs) : scheduler_(scheduler), bitNs_(bitNs) {}

CanBus::NodeId CanBus::attach(Node* node, std::string name)
{
    nodes_.push_back(Slot{node, std::move(name)});
    return static_cast<NodeId>(nodes_.size() - 1);
}

bool CanBus::compatible(double a, double b)
{
    // A bit time of 0 means not set up and matches nothing, not even another 0.
    if (a <= 0.0 || b <= 0.0)
        return false;
    return std::fabs(a - b) <= 0.01 * b;
}

bool CanBus::quietFor(Time duration) const
{
    if (!idle())
        return false;
    return !used_ || scheduler_.now() >= idleAt_ + duration;
}

Time CanBus::freeAt() const { return std::max(idleAt_, scheduler_.now()); }

void CanBus::scheduleArbitration(Time t)
{
    // At most one arbitration is outstanding. A request made during a frame or a dominant hold can
    // be dropped, because the frame's end and the release both schedule one themselves.
    if (arbitrationScheduled_ || busy_ || dominant_)
        return;
    arbitrationScheduled_ = true;
    scheduler_.at(std::max(t, scheduler_.now()), this, kArbitrate, generation_);
}

void CanBus::kick() { scheduleArbitration(idleAt_); }

void CanBus::onEvent(uint32_t tag, uint64_t arg)
{
    switch (tag) {
    case kArbitrate:
        arbitrationScheduled_ = false;
        // The argument is the generation at scheduling time. A change of the dominant hold raises
        // the generation, so events from before it arrive here and do nothing.
        if (arg == generation_)
            arbitrate();
        break;
    case kFrameEnd:
        if (arg == generation_)
            frameEnd();
        break;
    case kDominantTick:
        if (dominant_ && arg == generation_) {
            for (auto& slot : nodes_)
                slot.node->dominantBits();
            scheduler_.after(static_cast<Time>(8 * bitNs_), this, kDominantTick, generation_);
        }
        break;
    default: break;
    }
}

void CanBus::arbitrate()
{
    if (busy_ || dominant_)
        return;
    bool found = false;
    uint32_t bestKey = 0;
    NodeId best = 0;
    CanFrame bestFrame;
    for (NodeId n = 0; n < nodes_.size(); ++n) {
        CanFrame f;
        if (!nodes_[n].node->pending(f))
            continue;
        uint32_t key = arbitrationKey(f);
        // The strict comparison leaves an equal key with the lower node number.
        if (!found || key < bestKey) {
            found = true;
            bestKey = key;
            best = n;
            bestFrame = f;
        }
    }
    if (!found)
        return;
    busy_ = true;
    used_ = true;
    sender_ = best;
    frame_ = bestFrame;
    frameStart_ = scheduler_.now();
    frameBitNs_ = nodes_[best].node->bitNs();
    if (frameBitNs_ <= 0.0)
        frameBitNs_ = bitNs_;
    frameBits_ = canFrameBits(frame_);
    nodes_[best].node->started();

    bool acknowledged = false;
    for (NodeId n = 0; n < nodes_.size(); ++n)
        if (n != sender_ && nodes_[n].node->acknowledges() && compatible(nodes_[n].node->bitNs(), frameBitNs_))
            acknowledged = true;
    // Without an acknowledge the sender stops at the slot: the bits up to
    // and including it, then the error frame.
    // (The acknowledge is decided at the start of the frame: a node that
    // leaves in the middle of it still acknowledges it.)
    frameAcknowledged_ = acknowledged;
    frameBits_ = acknowledged ? frameBits_ : frameBits_ - 8 - 1 + kCanErrorFrameBits;
    scheduler_.at(frameStart_ + static_cast<Time>(std::llround(frameBits_ * frameBitNs_)), this, kFrameEnd,
                  generation_);
}

void CanBus::frameEnd()
{
    bool acknowledged = frameAcknowledged_;
    busy_ = false;
    Time end = scheduler_.now();
    idleAt_ = end + static_cast<Time>(std::llround(kCanIntermissionBits * frameBitNs_));
    Record record{frameStart_, end, sender_, frame_, acknowledged, frameBits_};
    if (recording_)
        record_.push_back(record);
    if (acknowledged)
        ++validFrames_;
    else
        ++errorFrames_;
    CanFrame frame = frame_;
    NodeId sender = sender_;
    double senderBit = frameBitNs_;
    for (NodeId n = 0; n < nodes_.size(); ++n) {
        if (n == sender)
            continue;
        if (!compatible(nodes_[n].node->bitNs(), senderBit))
            nodes_[n].node->receiveError();
        else if (acknowledged)
            nodes_[n].node->received(frame);
    }
    nodes_[sender].node->finished(frame, acknowledged ? Outcome::Acknowledged : Outcome::AcknowledgeError);
    for (auto& listener : listeners_)
        listener(record);
    scheduleArbitration(idleAt_);
}

void CanBus::holdDominant(bool held)
{
    if (held == dominant_)
        return;
    dominant_ = held;
    ++generation_;
    arbitrationScheduled_ = false;
    for (auto& listener : dominantListeners_)
        listener(held);
    if (held) {
        if (busy_) {
            // The frame on the bus is destroyed: its sender sees a bit error.
            busy_ = false;
            Record record{frameStart_, scheduler_.now(), sender_, frame_, false,
                          static_cast<unsigned>((scheduler_.now() - frameStart_) / frameBitNs_)};
            if (recording_)
                record_.push_back(record);
            ++errorFrames_;
            nodes_[sender_].node->finished(frame_, Outcome::BitError);
            for (auto& listener : listeners_)
                listener(record);
        }
        scheduler_.after(static_cast<Time>(8 * bitNs_), this, kDominantTick, generation_);
    } else {
        idleAt_ = scheduler_.now();
        used_ = true;
        for (auto& slot : nodes_)
            slot.node->released();
        scheduleArbitration(idleAt_);
    }
}

// --- a module board -------------------------------------------------------------

namespace {
enum : uint32_t { kPeerSendTime = 1 };
}

CanPeer::CanPeer(Scheduler& scheduler, CanBus& bus, std::string name, double bitNs)
    : scheduler_(scheduler), bus_(bus), name_(std::move(name)), bitNs_(bitNs)
{
    // The bus keeps this pointer and has no way to detach it, so the peer must live as long as the
    // bus runs.
    bus_.attach(this, name_);
}

void CanPeer::answer(uint32_t id, bool extended, std::vector<uint8_t> data, Time delay)
{
    // Removing the old entry first keeps one answer per identifier and format; otherwise a remote
    // frame would draw two replies.
    stopAnswering(id, extended);
    answers_.push_back(Answer{id, extended, std::move(data), delay});
}

void CanPeer::stopAnswering(uint32_t id, bool extended)
{
    answers_.erase(std::remove_if(answers_.begin(), answers_.end(),
                                  [&](const Answer& a) { return a.id == id && a.extended == extended; }),
                   answers_.end());
}

void CanPeer::sendAt(Time at, const CanFrame& frame)
{
    // Raising past times to now, and inserting after equal times, keeps a frame already on the
    // wire at the front of the queue, where finished() expects it.
    Time t = std::max(at, scheduler_.now());
    auto position = std::upper_bound(queue_.begin(), queue_.end(), t,
                                     [](Time value, const Queued& q) { return value < q.at; });
    queue_.insert(position, Queued{t, frame});
    if (t > scheduler_.now())
        scheduler_.at(t, this, kPeerSendTime);
    else
        bus_.kick();
}

void CanPeer::leave() { onBus_ = false; }

void CanPeer::join()
{
    onBus_ = true;
    // Frames that fell due while the peer was away are still queued and need a new arbitration.
    bus_.kick();
}

void CanPeer::onEvent(uint32_t tag, uint64_t)
{
    if (tag == kPeerSendTime)
        bus_.kick();
}

bool CanPeer::pending(CanFrame& frame)
{
    // The queue is ordered by time, so if the front is not due, nothing behind it is.
    if (!onBus_ || queue_.empty() || queue_.front().at > scheduler_.now())
        return false;
    frame = queue_.front().frame;
    return true;
}

void CanPeer::finished(const CanFrame&, CanBus::Outcome outcome)
{
    // After any other outcome the frame stays at the front and is offered again.
    if (outcome == CanBus::Outcome::Acknowledged && !queue_.empty()) {
        queue_.pop_front();
        ++framesSent_;
    }
}

void CanPeer::received(const CanFrame& frame)
{
    if (!onBus_)
        return;
    if (recording_)
        heard_.push_back(Heard{scheduler_.now(), frame});
    if (frame.remote) {
        for (const auto& a : answers_) {
            if (a.id != frame.id || a.extended != frame.extended)
                continue;
            CanFrame reply;
            reply.id = a.id;
            reply.extended = a.extended;
            reply.dlc = static_cast<uint8_t>(std::min<size_t>(a.data.size(), 8));
            std::copy(a.data.begin(), a.data.begin() + reply.dlc, reply.data);
            sendAt(scheduler_.now() + a.delay, reply);
        }
    }
    if (onReceive_)
        onReceive_(frame);
}

} // namespace sim
