// An RS-485 bus pair shared by several transceivers. With no driver enabled
// the fail-safe bias holds it at mark (high). With two drivers at different
// levels the differential voltage collapses; the model lets space win, so
// both senders' characters arrive corrupted, as they do in a collision.
//
// The line keeps a record of what the recorded nodes did to it: every change
// of their driver enable and of the level at their driver input, with time.
#pragma once

#include "sim/scheduler.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

class Rs485Line {
public:
    using NodeId = unsigned;
    // The node of a collision record: a collision belongs to no one node.
    static constexpr NodeId kNoNode = ~0u;

    struct Record {
        enum class Kind { DriverOn, DriverOff, High, Low, CollisionStart, CollisionEnd };
        Time time;
        NodeId node; // kNoNode for CollisionStart / CollisionEnd
        Kind kind;
    };

    explicit Rs485Line(Scheduler& scheduler) : scheduler_(scheduler) {}

    // receiver: the node's receiver output, called on every change of the
    // line's level. recorded: whether the line records this node's actions.
    NodeId attach(std::string name, std::function<void(bool)> receiver, bool recorded);
    void drive(NodeId node, bool enabled, bool level);

    bool level() const { return level_; }
    bool driving(NodeId node) const { return nodes_[node].enabled; }
    const std::string& nodeName(NodeId node) const { return nodes_[node].name; }

    const std::vector<Record>& record() const { return record_; }
    void clearRecord() { record_.clear(); }
    // Called with every record as it is made.
    void onRecord(std::function<void(const Record&)> listener) { recordListeners_.push_back(std::move(listener)); }
    // Watchers of every node's driver (recorded or not) and of the line's
    // level: called on each change, at its time.
    void onDrive(std::function<void(NodeId, bool enabled, bool level)> listener)
    {
        driveListeners_.push_back(std::move(listener));
    }
    void onLevel(std::function<void(bool level, bool collision)> listener)
    {
        levelListeners_.push_back(std::move(listener));
    }
    size_t nodeCount() const { return nodes_.size(); }
    bool collision() const { return collision_; }
    uint64_t collisions() const { return collisions_; }

private:
    struct Node {
        std::string name;
        std::function<void(bool)> receiver;
        bool recorded;
        bool enabled = false;
        bool level = true;
    };
    void resolve();
    void addRecord(const Record& record);

    Scheduler& scheduler_;
    std::vector<Node> nodes_;
    std::vector<Record> record_;
    std::vector<std::function<void(const Record&)>> recordListeners_;
    std::vector<std::function<void(NodeId, bool, bool)>> driveListeners_;
    std::vector<std::function<void(bool, bool)>> levelListeners_;
    bool level_ = true;
    bool collision_ = false;
    bool reportedCollision_ = false;
    uint64_t collisions_ = 0;
    bool resolving_ = false;
    bool again_ = false;
};

} // namespace sim
