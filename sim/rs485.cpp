#include "sim/rs485.h"

namespace sim {

Rs485Line::NodeId Rs485Line::attach(std::string name, std::function<void(bool)> receiver, bool recorded)
{
    nodes_.push_back(Node{std::move(name), std::move(receiver), recorded});
    return static_cast<NodeId>(nodes_.size() - 1);
}

void Rs485Line::drive(NodeId node, bool enabled, bool level)
{
    Node& n = nodes_[node];
    if (n.enabled == enabled && n.level == level)
        return;
    if (n.recorded) {
        Time now = scheduler_.now();
        if (n.enabled != enabled)
            addRecord({now, node, enabled ? Record::Kind::DriverOn : Record::Kind::DriverOff});
        if (n.level != level)
            addRecord({now, node, level ? Record::Kind::High : Record::Kind::Low});
    }
    n.enabled = enabled;
    n.level = level;
    for (auto& listener : driveListeners_)
        listener(node, enabled, level);
    resolve();
}

void Rs485Line::addRecord(const Record& record)
{
    record_.push_back(record);
    for (auto& listener : recordListeners_)
        listener(record);
}

void Rs485Line::resolve()
{
    // A receiver output may make its node drive again (an echoing device);
    // such changes are taken in a further pass, not recursively.
    if (resolving_) {
        again_ = true;
        return;
    }
    resolving_ = true;
    do {
        again_ = false;
        unsigned high = 0, low = 0;
        for (const auto& n : nodes_) {
            if (!n.enabled)
                continue;
            (n.level ? high : low) += 1;
        }
        bool collision = high > 0 && low > 0;
        if (collision != collision_) {
            collision_ = collision;
            if (collision)
                ++collisions_;
            addRecord({scheduler_.now(), kNoNode, collision ? Record::Kind::CollisionStart : Record::Kind::CollisionEnd});
        }
        bool level = low == 0;
        if (level != level_ || collision != reportedCollision_) {
            reportedCollision_ = collision;
            for (auto& listener : levelListeners_)
                listener(level, collision);
        }
        if (level != level_) {
            level_ = level;
            for (auto& n : nodes_)
                if (n.receiver)
                    n.receiver(level);
        }
    } while (again_);
    resolving_ = false;
}

} // namespace sim
