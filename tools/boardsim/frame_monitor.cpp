// With --verbose: a listener on each DMX line that takes the packets as the
// port's receiver sees them (break to break) and, when the port did not
// accept a DMX frame, says why by the port's acceptance rules: too short
// (fewer than 32 bytes), short of the window (ends before the fixture's last
// slot), a new length (taken from its second frame on), a start code the
// port does not take, or a line error inside it. The port's own judgement is
// read from its statistics (read status 2, which clears nothing) at the end
// of each break.
#include "tools/boardsim/boardsim.h"

#include <cstdio>

namespace boardsim {

namespace {

class FrameMonitor {
public:
    FrameMonitor(Tool& tool, PortTask& port, const std::string& portName)
        : tool_(tool), port_(port), portName_(portName), receiver_(tool.board().board().scheduler())
    {
        receiver_.setFormat(sim::UartFormat::forBaud(250000.0, 1));
        receiver_.onCharacter([this](const sim::ReceivedCharacter& c) { character(c); });
        receiver_.onBreakEnd([this](sim::Time) { breakEnded(); });
        sim::Rs485Line& line = *port.serial(tool).line;
        line.onLevel([this](bool level, bool) { receiver_.wireChanged(level); });
        receiver_.setEnabled(true);
        last_ = port_.statistics();
    }

private:
    struct Packet {
        uint64_t bytes = 0;
        int startCode = -1;
        int64_t lineErrorAt = -1;
    };

    void character(const sim::ReceivedCharacter& c)
    {
        if (c.isBreak) {
            ended_ = current_;
            current_ = Packet{};
            return;
        }
        if (current_.bytes == 0)
            current_.startCode = c.data;
        if (c.framingError && current_.lineErrorAt < 0)
            current_.lineErrorAt = static_cast<int64_t>(current_.bytes);
        ++current_.bytes;
    }

    void breakEnded()
    {
        PortTask::Statistics now = port_.statistics();
        PortTask::Statistics before = last_;
        last_ = now;
        Packet p = ended_;
        ended_ = Packet{};
        if (p.bytes == 0 || now.breakCount == before.breakCount)
            return; // nothing between the breaks, or the receiver is not on
        const PortSetup& setup = tool_.setup(portName_);
        if ((p.startCode == 0xCC && setup.rdm) || (p.startCode == 0xBB && setup.firmware))
            return;
        uint64_t length = p.bytes < 513 ? p.bytes : 513;
        std::string reason;
        if (p.startCode != 0) {
            char text[80];
            std::snprintf(text, sizeof text, "start code 0x%02X is not one the port takes", p.startCode);
            reason = text;
        } else if (p.lineErrorAt >= 0) {
            reason = "line error at byte " + std::to_string(p.lineErrorAt);
        } else if (now.dmxFramesAccepted != before.dmxFramesAccepted) {
            return; // accepted
        } else if (length < 32) {
            reason = "too short (fewer than 32 bytes)";
        } else if (length < setup.endSlot) {
            reason = "short of the window (slots up to " + std::to_string(setup.endSlot - 1) + " needed)";
        } else if (length != before.acceptedLength) {
            reason = "new length (accepted length " + std::to_string(before.acceptedLength) +
                     "; a new length is taken from its second frame)";
        } else {
            reason = "rejected by the port";
        }
        tool_.trace().line(tool_.now(), port_.name(),
                           "packet of " + std::to_string(p.bytes) + " bytes not accepted: " + reason);
    }

    Tool& tool_;
    PortTask& port_;
    std::string portName_;
    sim::UartReceiver receiver_;
    Packet current_;
    Packet ended_;
    PortTask::Statistics last_{};
};

std::vector<std::unique_ptr<FrameMonitor>> g_monitors;

const RegisterModule frameMonitorModule{[](Tool& tool) {
    g_monitors.clear();
    if (!tool.trace().verbose())
        return;
    for (const char* name : {"dmx1", "dmx2"})
        g_monitors.push_back(std::make_unique<FrameMonitor>(tool, tool.port(name), name));
}};

} // namespace

} // namespace boardsim
