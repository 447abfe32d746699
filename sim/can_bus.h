// A CAN bus and the module boards on it.
//
// The bus carries one frame at a time. When it is idle and nodes have
// frames waiting, arbitration picks the frame whose arbitration field is
// lowest (a dominant 0 wins), bit for bit as on the wire, so standard and
// extended, data and remote frames compete correctly. A frame takes the bits
// it has on the wire (stuff bits counted exactly from its contents and its
// CRC) times the sender's bit time, then the 3-bit intermission. It is valid
// when at least one other node whose bit time matches the sender's drives
// the acknowledge slot; every other node then receives it at the end of the
// frame. Without an acknowledge the sender sees an acknowledgement error, an
// error frame (6 + 8 bits) follows and the sender tries again.
//
// Left out: bit-level resynchronisation (a node whose bit time differs from
// the sender's by more than 1 % neither acknowledges nor receives its frame:
// it sees a form error), overload frames, errors in the middle of frames
// other than a held-dominant bus, and two nodes sending the same
// arbitration field (the lower node number wins).
#pragma once

#include "sim/scheduler.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct CanFrame {
    uint32_t id = 0;       // 29 bits when extended, else 11
    bool extended = true;
    bool remote = false;
    uint8_t dlc = 0;       // 0-15 as sent; 9-15 carry 8 bytes
    uint8_t data[8] = {};

    unsigned dataBytes() const { return remote ? 0u : (dlc < 8 ? dlc : 8u); }
    bool operator==(const CanFrame& other) const;
};

// The CRC-15 of a frame (start of frame through the data field).
uint16_t canCrc15(const CanFrame& frame);
// Bits from start of frame through the CRC, before stuffing.
unsigned canUnstuffedBits(const CanFrame& frame);
// Stuff bits the frame needs (start of frame through the CRC).
unsigned canStuffBits(const CanFrame& frame);
// Bits on the wire from start of frame to the end of end of frame,
// stuff bits included; the intermission (3 bits) is not part of it.
unsigned canFrameBits(const CanFrame& frame);
// The levels on the wire (1 recessive, 0 dominant) from start of frame to
// the end of end of frame (or, unacknowledged, through the error frame after
// the acknowledge slot), into `out` (at most `max`); answers their number.
// 160 is enough for any frame.
unsigned canWireBits(const CanFrame& frame, bool acknowledged, uint8_t* out, unsigned max);
constexpr unsigned kCanIntermissionBits = 3;
constexpr unsigned kCanErrorFrameBits = 14; // error flag 6 + delimiter 8

class CanBus : private EventTarget {
public:
    using NodeId = unsigned;

    enum class Outcome { Acknowledged, AcknowledgeError, BitError };

    // A node on the bus (the chip's controller, a module board).
    class Node {
    public:
        virtual ~Node() = default;
        // The frame the node sends now if it wins arbitration.
        virtual bool pending(CanFrame& frame) = 0;
        // The frame offered by the last pending() won and is on the bus.
        virtual void started() {}
        // Its frame ended (acknowledged or not).
        virtual void finished(const CanFrame& frame, Outcome outcome) = 0;
        // A valid frame of another node, at the end of its end of frame.
        virtual void received(const CanFrame& frame) = 0;
        // A frame of another node this node could not follow (bit time off).
        virtual void receiveError() {}
        // Whether the node drives the acknowledge slot of a correct frame.
        virtual bool acknowledges() const = 0;
        // The node's bit time in ns (0: not set up).
        virtual double bitNs() const = 0;
        // While the bus is held dominant: called every 8 bit times.
        virtual void dominantBits() {}
        // The bus went idle after being held dominant.
        virtual void released() {}
    };

    struct Record {
        Time start;
        Time end;      // end of end of frame (or of the error frame)
        NodeId sender;
        CanFrame frame;
        bool acknowledged;
        unsigned bits; // on the wire, stuff bits included, no intermission
    };

    explicit CanBus(Scheduler& scheduler, double bitNs = 1000.0);

    NodeId attach(Node* node, std::string name);
    const std::string& nodeName(NodeId node) const { return nodes_[node].name; }
    // A node has a new frame to offer: arbitration as soon as the bus is idle.
    void kick();

    double bitNs() const { return bitNs_; }
    bool idle() const { return !busy_ && !dominant_; }
    Time idleSince() const { return idleAt_; }
    // Idle and recessive for at least `duration` (a bus that has carried
    // nothing since power-up has been quiet for ever).
    bool quietFor(Time duration) const;
    // Time from which the bus is free for the next start of frame.
    Time freeAt() const;

    // Fault: the bus held dominant (shorted lines, a babbling node).
    void holdDominant(bool held);
    bool heldDominant() const { return dominant_; }
    // Called when the bus starts or stops being held dominant.
    void onDominant(std::function<void(bool held)> listener) { dominantListeners_.push_back(std::move(listener)); }

    // Every frame that went on the bus, valid or not.
    const std::vector<Record>& record() const { return record_; }
    void clearRecord() { record_.clear(); }
    // Off: frames reach the listeners only (a long run keeps no record).
    void setRecording(bool on) { recording_ = on; }
    size_t nodeCount() const { return nodes_.size(); }
    void onFrame(std::function<void(const Record&)> listener) { listeners_.push_back(std::move(listener)); }
    uint64_t validFrames() const { return validFrames_; }
    uint64_t errorFrames() const { return errorFrames_; }

private:
    struct Slot {
        Node* node;
        std::string name;
    };
    enum : uint32_t { kArbitrate = 1, kFrameEnd = 2, kIdle = 3, kDominantTick = 4 };
    void onEvent(uint32_t tag, uint64_t arg) override;
    void arbitrate();
    void frameEnd();
    void scheduleArbitration(Time t);
    static bool compatible(double a, double b);

    Scheduler& scheduler_;
    double bitNs_;
    std::vector<Slot> nodes_;
    bool busy_ = false;
    bool dominant_ = false;
    bool arbitrationScheduled_ = false;
    Time idleAt_ = 0;
    bool used_ = false;
    uint64_t generation_ = 0;
    NodeId sender_ = 0;
    CanFrame frame_;
    Time frameStart_ = 0;
    double frameBitNs_ = 0;
    unsigned frameBits_ = 0;
    bool frameAcknowledged_ = false;
    std::vector<Record> record_;
    std::vector<std::function<void(const Record&)>> listeners_;
    std::vector<std::function<void(bool)>> dominantListeners_;
    uint64_t validFrames_ = 0;
    uint64_t errorFrames_ = 0;
    bool recording_ = true;
};

// A module board on the bus: acknowledges every correct frame, answers
// remote frames for the identifiers it has been given after a chosen delay,
// sends frames of its own (at chosen times or back to back), and can leave
// the bus and come back. It retries an unacknowledged frame until it goes
// through (its own error counting is left out) and keeps a log of what it
// received.
class CanPeer : public CanBus::Node, private EventTarget {
public:
    CanPeer(Scheduler& scheduler, CanBus& bus, std::string name, double bitNs = 0.0);

    // Answers a remote frame for `id` (its format) with `data` after `delay`.
    void answer(uint32_t id, bool extended, std::vector<uint8_t> data, Time delay);
    void stopAnswering(uint32_t id, bool extended);
    // Queues a frame to send at time `at` (now when earlier).
    void sendAt(Time at, const CanFrame& frame);
    void send(const CanFrame& frame) { sendAt(0, frame); }
    void leave();
    void join();
    bool onBus() const { return onBus_; }
    void setAcknowledge(bool acknowledge) { acknowledge_ = acknowledge; }
    void setBitNs(double bitNs) { bitNs_ = bitNs; }

    struct Heard {
        Time time;
        CanFrame frame;
    };
    const std::vector<Heard>& heard() const { return heard_; }
    void clearHeard() { heard_.clear(); }
    // Off: received frames reach the listener only, nothing is kept.
    void setRecording(bool on) { recording_ = on; }
    void onReceive(std::function<void(const CanFrame&)> listener) { onReceive_ = std::move(listener); }
    uint64_t framesSent() const { return framesSent_; }
    size_t queued() const { return queue_.size(); }
    const std::string& name() const { return name_; }

    // CanBus::Node
    bool pending(CanFrame& frame) override;
    void finished(const CanFrame& frame, CanBus::Outcome outcome) override;
    void received(const CanFrame& frame) override;
    bool acknowledges() const override { return onBus_ && acknowledge_; }
    double bitNs() const override { return bitNs_ > 0.0 ? bitNs_ : bus_.bitNs(); }

private:
    struct Answer {
        uint32_t id;
        bool extended;
        std::vector<uint8_t> data;
        Time delay;
    };
    struct Queued {
        Time at;
        CanFrame frame;
    };
    void onEvent(uint32_t tag, uint64_t arg) override;

    Scheduler& scheduler_;
    CanBus& bus_;
    std::string name_;
    double bitNs_;
    bool onBus_ = true;
    bool acknowledge_ = true;
    std::vector<Answer> answers_;
    std::deque<Queued> queue_;
    std::vector<Heard> heard_;
    std::function<void(const CanFrame&)> onReceive_;
    uint64_t framesSent_ = 0;
    bool recording_ = true;
};

} // namespace sim
