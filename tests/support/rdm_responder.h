// A further RDM responder on a simulated line, standing for another fixture
// that shares the line with the board: it answers DISC_UNIQUE_BRANCH within
// its bounds unless muted, and DISC_MUTE / DISC_UN_MUTE to its UID, with its
// own turnaround, and ignores everything else. It listens through a UART
// receiver and drives the line through its own transceiver, so its
// responses collide with the board's where both answer.
#pragma once

#include "sim/rs485.h"
#include "sim/uart.h"
#include "support/rdm_line.h"

#include <cstdint>
#include <vector>

namespace testing_support {

class LineResponder {
public:
    LineResponder(sim::Scheduler& scheduler, sim::Rs485Line& line, Uid uid, sim::Time turnaround = 200 * sim::kUs);
    LineResponder(const LineResponder&) = delete;
    LineResponder& operator=(const LineResponder&) = delete;

    Uid uid() const { return uid_; }
    bool muted() const { return muted_; }
    unsigned discoveryAnswers() const { return discoveryAnswers_; }

private:
    void character(const sim::ReceivedCharacter& c);
    void packetComplete();
    void send(const std::vector<uint8_t>& bytes, bool withBreak);

    sim::Rs485Line& line_;
    Uid uid_;
    sim::Time turnaround_;
    sim::Rs485Line::NodeId node_;
    sim::UartFormat format_;
    sim::UartReceiver receiver_;
    sim::WirePlayer player_;
    bool enabled_ = false;
    bool level_ = true;
    bool inPacket_ = false;
    std::vector<uint8_t> packet_;
    bool muted_ = false;
    unsigned discoveryAnswers_ = 0;
};

} // namespace testing_support
