/*
 * Collects characters from the line into a packet, checks it once its length field is satisfied,
 * and queues the answer as a timed waveform. A break starts collection in character,
 * packetComplete decides whether to answer and updates the mute state, and send hands the level
 * changes and driver switches to the player. enabled_ and level_ are shared between the player's
 * callbacks and the receiver path, which stays deaf while the responder itself is driving.
 */
#include "support/rdm_responder.h"

#include <string>

namespace testing_support {

LineResponder::LineResponder(sim::Scheduler& scheduler, sim::Rs485Line& line, Uid uid, sim::Time turnaround)
    : line_(line), uid_(uid), turnaround_(turnaround), node_(0),
      format_(sim::UartFormat::forBaud(250000.0, 2)), receiver_(scheduler),
      player_(scheduler,
              [this](bool level) {
                  level_ = level;
                  line_.drive(node_, enabled_, level_);
              })
{
    // Reception asks for one stop bit although format_ sends two, so senders using either are
    // understood.
    receiver_.setFormat(sim::UartFormat::forBaud(250000.0, 1));
    receiver_.onCharacter([this](const sim::ReceivedCharacter& c) { character(c); });
    receiver_.setEnabled(true);
    node_ = line.attach("responder " + std::to_string(uid.device), [this](bool level) { receiver_.wireChanged(level); },
                        false);
    line_.drive(node_, false, true);
}

void LineResponder::character(const sim::ReceivedCharacter& c)
{
    if (enabled_)
        return; // its own transmission
    if (c.isBreak) {
        packet_.clear();
        inPacket_ = true;
        return;
    }
    if (!inPacket_)
        return;
    packet_.push_back(static_cast<uint8_t>(c.data));
    // A wrong start code, a framing error or an excess of bytes drops the packet until the next
    // break. 257 is the longest possible packet: a length field of 255 plus two checksum bytes.
    if (c.framingError || packet_[0] != 0xCC || packet_.size() > 257) {
        inPacket_ = false;
        return;
    }
    // The length field leaves out the checksum, so a value of 36 completes at 38 bytes. Values
    // below 24 cannot hold a header and never complete.
    if (packet_.size() >= 3 && packet_[2] >= 24 && packet_.size() == packet_[2] + 2u) {
        inPacket_ = false;
        packetComplete();
    }
}

void LineResponder::packetComplete()
{
    const std::vector<uint8_t>& p = packet_;
    size_t length = p[2];
    if (rdmSum(p.data(), length) != static_cast<uint16_t>((p[length] << 8) | p[length + 1]))
        return;
    auto uidAt = [&p](size_t o) {
        return Uid{static_cast<uint16_t>((p[o] << 8) | p[o + 1]),
                   (uint32_t{p[o + 2]} << 24) | (uint32_t{p[o + 3]} << 16) | (uint32_t{p[o + 4]} << 8) | p[o + 5]};
    };
    Uid destination = uidAt(3);
    Uid source = uidAt(9);
    uint8_t commandClass = p[20];
    uint16_t pid = static_cast<uint16_t>((p[21] << 8) | p[22]);
    uint8_t pdl = p[23];
    bool toMe = destination == uid_;
    bool toAll = destination == kBroadcastAll || destination == Uid{uid_.manufacturer, 0xFFFFFFFF};
    if (commandClass != kDiscoveryCommand || (!toMe && !toAll))
        return;
    if (pid == kDiscUniqueBranch && pdl >= 12) {
        Uid lower = uidAt(24), upper = uidAt(30);
        // Both bounds are inclusive. UIDs compare as 48-bit numbers with the manufacturer in the
        // upper 16 bits.
        if (!muted_ && lower.value() <= uid_.value() && uid_.value() <= upper.value()) {
            ++discoveryAnswers_;
            send(discoveryResponseOf(uid_), false);
        }
        return;
    }
    if (pid != kDiscMute && pid != kDiscUnMute)
        return;
    // A broadcast changes the mute state too, but is not answered, as several responders would
    // reply at once.
    muted_ = pid == kDiscMute;
    if (!toMe)
        return;
    RdmRequest response;
    response.destination = source;
    response.source = uid_;
    response.transaction = p[15];
    response.portId = 0x00; // response type ACK
    response.commandClass = kDiscoveryCommand + 1;
    response.parameterId = pid;
    response.data = {0x00, 0x00}; // control field
    send(rdmBytes(response), true);
}

void LineResponder::send(const std::vector<uint8_t>& bytes, bool withBreak)
{
    // Everything is queued at once, from outside the player.
    player_.level(true, static_cast<double>(turnaround_));
    // The high level queued before this plays while the driver is still off, which makes it the
    // turnaround delay. The player works through its queue in order, so the driver comes on just
    // before the break or first character and goes off after the last stop bit.
    player_.action([this] {
        enabled_ = true;
        line_.drive(node_, enabled_, level_);
    });
    if (withBreak) {
        player_.level(false, 176.0 * sim::kUs);
        player_.level(true, 12.0 * sim::kUs);
    }
    for (uint8_t b : bytes)
        player_.segments(sim::characterSegments(b, format_));
    player_.action([this] {
        enabled_ = false;
        line_.drive(node_, enabled_, level_);
    });
}

} // namespace testing_support
