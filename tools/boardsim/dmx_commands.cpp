// Scenario commands for the DMX lines: the port task's configuration, and
// the controller's signal generator on each line. Everything here takes
// effect at its place on the line's timeline (LineTrack); frames and garbage
// are generated a few milliseconds ahead of the line, so their length costs
// no memory.
#include "tools/boardsim/boardsim.h"

#include <map>
#include <random>

namespace boardsim {

namespace {

constexpr sim::Time kDefaultBreak = 176 * sim::kUs;
constexpr sim::Time kDefaultMab = 12 * sim::kUs;
// The longest frame a scenario may send: E1.11's 512 slots and then some,
// to show what the port does with a frame that runs past its buffer.
constexpr uint64_t kMaxSlots = 600;

uint8_t byteValue(const std::string& text, const char* what)
{
    uint64_t v = parseNumber(text, what);
    if (v > 0xFF)
        throw ScenarioError(std::string(what) + " '" + shown(text) + "' is above 0xFF");
    return static_cast<uint8_t>(v);
}

void parseUid(const std::string& text, uint32_t& manufacturer, uint32_t& device)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw ScenarioError("bad uid '" + shown(text) + "' (write MMMM:DDDDDDDD in hex)");
    uint64_t m = parseNumber("0x" + text.substr(0, colon), "uid manufacturer");
    uint64_t d = parseNumber("0x" + text.substr(colon + 1), "uid device");
    if (m > 0xFFFF || d > 0xFFFFFFFFull)
        throw ScenarioError("uid '" + shown(text) + "' out of range");
    manufacturer = static_cast<uint32_t>(m);
    device = static_cast<uint32_t>(d);
}

// The port task's configuration sequence.
void configure(Tool& tool, const std::string& portName, const Command& c)
{
    uint64_t start = c.number("start", 1, 1, 512);
    uint64_t footprint = c.number("footprint", 16, 0, 512);
    if (start + footprint > 513)
        throw ScenarioError("start=" + std::to_string(start) + " footprint=" + std::to_string(footprint) +
                            " runs past slot 512");
    uint64_t divider = c.number("divider", 1, 0, 0xFFFFFFFF);
    bool rdm = c.boolean("rdm", false);
    bool firmware = c.boolean("firmware", false);
    uint32_t manufacturer = 0, device = 0;
    std::string uid = c.text("uid", "");
    if (c.has("uid"))
        parseUid(uid, manufacturer, device);
    else if (rdm)
        warn(c, "rdm=1 without uid=: the port answers RDM as 0000:00000000");
    PortSetup& setup = tool.setup(portName);
    setup = PortSetup{true, rdm, firmware, static_cast<uint32_t>(start + footprint)};
    tool.track(portName).addAction(
        [=](Tool& t) {
            PortTask& port = t.port(portName);
            port.write(3, 1);
            port.write(11, static_cast<Value>(footprint));
            port.write(10, static_cast<Value>(start + footprint));
            port.write(3, 3);
            port.write(12, manufacturer);
            port.write(13, device);
            port.write(15, rdm);
            port.write(16, firmware);
            port.write(7, static_cast<Value>(divider));
            port.setFootprint(static_cast<uint32_t>(footprint));
            t.trace().line(t.now(), port.name(),
                           "configured: slots " + std::to_string(start) + "-" + std::to_string(start + footprint - 1) +
                               ", divider " + std::to_string(divider) + (rdm ? ", RDM" : "") +
                               (firmware ? ", firmware upload" : "") + (uid.empty() ? "" : ", uid " + uid));
        },
        c, "config");
}

// `frames COUNT ...`: one frame at a time, generated as the line needs it.
class FramesStep : public LineStep {
public:
    struct Shape {
        uint64_t count = 0;
        uint64_t slots = 512;
        sim::Time brk = kDefaultBreak, mab = kDefaultMab, gap = 0, interval = 0;
        std::string data = "ramp";
        uint8_t startCode = 0;
        uint32_t seed = 1;
        uint64_t cut = 0;       // 0: the whole frame
        int64_t errorAt = -1;   // -1: none
    };
    explicit FramesStep(const Shape& shape) : shape_(shape), rng_(shape.seed), frame_(shape.slots + 1) {}

    bool feed(Tool&, sim::DmxController& controller, sim::Time horizon) override
    {
        while (sent_ < shape_.count && controller.finishTime() < horizon)
            sendFrame(controller);
        return sent_ == shape_.count;
    }
    std::string what() const override
    {
        return "frame " + std::to_string(sent_) + " of " + std::to_string(shape_.count);
    }

private:
    void sendFrame(sim::DmxController& controller)
    {
        frame_[0] = shape_.startCode;
        for (size_t k = 1; k < frame_.size(); ++k) {
            const std::string& d = shape_.data;
            frame_[k] = d == "ramp"     ? static_cast<uint8_t>(k)
                        : d == "zero"   ? 0
                        : d == "full"   ? 0xFF
                        : d == "random" ? static_cast<uint8_t>(rng_())
                                        : static_cast<uint8_t>(k + sent_); // fade
        }
        size_t length = shape_.cut != 0 ? static_cast<size_t>(shape_.cut) : frame_.size();
        controller.space(shape_.brk);
        controller.mark(shape_.mab);
        if (shape_.errorAt < 0 && shape_.gap == 0) {
            controller.bytes(frame_.data(), length);
        } else {
            for (size_t k = 0; k < length; ++k) {
                if (static_cast<int64_t>(k) == shape_.errorAt)
                    controller.framingError(frame_[k]);
                else
                    controller.character(frame_[k]);
                if (shape_.gap != 0 && k + 1 < length)
                    controller.mark(shape_.gap);
            }
        }
        if (shape_.interval != 0)
            controller.mark(shape_.interval);
        ++sent_;
    }

    Shape shape_;
    std::mt19937 rng_;
    std::vector<uint8_t> frame_;
    uint64_t sent_ = 0;
};

void frames(Tool& tool, const std::string& portName, const Command& c)
{
    FramesStep::Shape s;
    s.count = parseNumber(c.word(2, "frame count"), "frame count");
    s.slots = c.number("slots", 512, 0, kMaxSlots);
    s.brk = c.duration("break", kDefaultBreak);
    s.mab = c.duration("mab", kDefaultMab);
    s.gap = c.duration("gap", 0);
    s.interval = c.duration("interval", 0);
    s.data = c.choice("data", "ramp", {"ramp", "zero", "full", "random", "fade"});
    s.startCode = byteValue(c.text("startcode", "0"), "startcode");
    s.seed = static_cast<uint32_t>(c.number("seed", 1, 0, 0xFFFFFFFF));
    uint64_t length = s.slots + 1;
    if (c.has("cut")) {
        s.cut = c.number("cut", 0);
        if (s.cut == 0 || s.cut > length)
            throw ScenarioError("cut=" + std::to_string(s.cut) + " must keep 1 to " + std::to_string(length) +
                                " bytes (the frame's start code and " + std::to_string(s.slots) + " slots)");
        length = s.cut;
    }
    if (c.has("error-at")) {
        uint64_t at = c.number("error-at", 0);
        if (at >= length)
            throw ScenarioError("error-at=" + std::to_string(at) + " is past the frame's end (bytes 0-" +
                                std::to_string(length - 1) + ")");
        s.errorAt = static_cast<int64_t>(at);
    }
    if (s.slots > 512)
        warn(c, "slots=" + std::to_string(s.slots) + " is more than DMX512's 512: the port keeps the first 513 "
                "bytes and judges the frame with that length");
    if (s.startCode != 0 && !(s.startCode == 0xCC && tool.setup(portName).rdm) &&
        !(s.startCode == 0xBB && tool.setup(portName).firmware))
        warn(c, "start code " + std::to_string(s.startCode) + " is not one the port takes: it abandons each such "
                "packet and counts an error");
    if (s.count != 0)
        tool.track(portName).add(std::make_unique<FramesStep>(s), c);
}

// `garbage DURATION`: random levels in stretches of 1 to 12 bit periods,
// generated as the line needs them, then two bits of mark.
class GarbageStep : public LineStep {
public:
    GarbageStep(sim::Time duration, uint32_t seed) : left_(static_cast<double>(duration)), rng_(seed) {}
    bool feed(Tool&, sim::DmxController& controller, sim::Time horizon) override
    {
        const double bitNs = controller.format().bitNs;
        std::uniform_int_distribution<unsigned> bits(1, 12);
        while (left_ > 0.0 && controller.finishTime() < horizon) {
            double stretch = bitNs * bits(rng_);
            if (stretch > left_)
                stretch = left_;
            sim::Time ns = static_cast<sim::Time>(stretch);
            if (level_)
                controller.mark(ns);
            else
                controller.space(ns);
            left_ -= stretch;
            level_ = !level_;
        }
        if (left_ > 0.0)
            return false;
        controller.mark(static_cast<sim::Time>(bitNs * 2));
        return true;
    }
    std::string what() const override { return "garbage"; }

private:
    double left_;
    std::mt19937 rng_;
    bool level_ = false;
};

class SignalStep : public LineStep {
public:
    using Play = std::function<void(sim::DmxController&)>;
    SignalStep(Play play, std::string what) : play_(std::move(play)), what_(std::move(what)) {}
    bool feed(Tool&, sim::DmxController& controller, sim::Time) override
    {
        play_(controller);
        return true;
    }
    std::string what() const override { return what_; }

private:
    Play play_;
    std::string what_;
};

void signal(Tool& tool, const std::string& portName, const Command& c, SignalStep::Play play)
{
    tool.track(portName).add(std::make_unique<SignalStep>(std::move(play), c.word(1, "action")), c);
}

// The usage of each action, for its error messages.
const char* actionUsage(const std::string& action)
{
    static const std::map<std::string, const char*> usage{
        {"config", "dmxN config start=S footprint=F divider=D [rdm=0/1] [firmware=0/1] [uid=MMMM:DDDDDDDD]"},
        {"frames", "dmxN frames COUNT [slots=512] [break=176us] [mab=12us] [gap=0ns] [interval=0ns] "
                   "[data=ramp/zero/full/random/fade] [startcode=0] [seed=1] [cut=N] [error-at=K]"},
        {"packet", "dmxN packet HEX... [break=176us] [mab=12us] [gap=0ns]"},
        {"bytes", "dmxN bytes HEX... [gap=0ns]"},
        {"break", "dmxN break DURATION"},
        {"mark", "dmxN mark DURATION"},
        {"framing-error", "dmxN framing-error BYTE"},
        {"garbage", "dmxN garbage DURATION [seed=1]"},
        {"start", "dmxN start"},
        {"stop", "dmxN stop"},
        {"stats", "dmxN stats"},
    };
    auto it = usage.find(action);
    return it == usage.end() ? nullptr : it->second;
}

void lineAction(Tool& tool, const Command& c)
{
    const std::string& portName = c.name();
    tool.port(portName);
    const std::string& action = c.word(1, "action (config, frames, packet, bytes, break, mark, framing-error, "
                                          "garbage, start, stop, stats)");
    if (action == "config") {
        configure(tool, portName, c);
    } else if (action == "frames") {
        frames(tool, portName, c);
    } else if (action == "packet" || action == "bytes") {
        sim::Time brk = action == "packet" ? c.duration("break", kDefaultBreak) : 0;
        sim::Time mab = action == "packet" ? c.duration("mab", kDefaultMab) : 0;
        sim::Time gap = c.duration("gap", 0);
        std::vector<uint8_t> data = parseHexBytes(c.wordsFrom(2));
        if (data.empty())
            throw ScenarioError("no bytes given");
        signal(tool, portName, c, [=](sim::DmxController& controller) {
            if (brk != 0) {
                controller.space(brk);
                controller.mark(mab);
            }
            controller.bytes(data, gap);
        });
    } else if (action == "break" || action == "mark") {
        sim::Time length = parseDuration(c.word(2, "length"), "length");
        bool mark = action == "mark";
        signal(tool, portName, c, [=](sim::DmxController& controller) {
            if (mark)
                controller.mark(length);
            else
                controller.space(length);
        });
    } else if (action == "framing-error") {
        uint8_t byte = byteValue(c.word(2, "byte"), "byte");
        signal(tool, portName, c, [=](sim::DmxController& controller) { controller.framingError(byte); });
    } else if (action == "garbage") {
        sim::Time duration = parseDuration(c.word(2, "duration"), "duration");
        uint32_t seed = static_cast<uint32_t>(c.number("seed", 1, 0, 0xFFFFFFFF));
        tool.track(portName).add(std::make_unique<GarbageStep>(duration, seed), c);
    } else if (action == "start" || action == "stop") {
        Value command = action == "start" ? 3 : 1;
        tool.track(portName).addAction(
            [portName, command](Tool& t) {
                PortTask& port = t.port(portName);
                port.write(3, command);
                t.trace().verboseLine(t.now(), port.name(),
                                      command == 3 ? "receiver started (register 3 := 3)"
                                                   : "receiver stopped (register 3 := 1)");
            },
            c, action);
    } else if (action == "stats") {
        tool.track(portName).addAction(
            [portName](Tool& t) {
                PortTask& port = t.port(portName);
                port.pollQuality(t, false);
                const PortTask::Quality& q = port.quality();
                t.trace().line(t.now(), port.name(),
                               "frames accepted " + std::to_string(q.framesAccepted) + ", frame events " +
                                   std::to_string(q.frameEvents) + ", errors " + std::to_string(q.errors) +
                                   ", accepted length " + std::to_string(q.acceptedLength) + ", mode " +
                                   std::to_string(port.read(3)));
            },
            c, "stats");
    } else {
        throw ScenarioError("unknown action '" + shown(action) + "'");
    }
}

void lineCommand(Tool& tool, const Command& c)
{
    try {
        lineAction(tool, c);
        c.finish();
    } catch (const ScenarioError& error) {
        const char* usage = c.hasWord(1) ? actionUsage(c.word(1, "action")) : nullptr;
        if (usage == nullptr)
            throw;
        throw ScenarioError(error.what() + std::string(" (usage: ") + usage + ")");
    }
}

const char* const kLineUsage =
    "dmxN config|frames|packet|bytes|break|mark|framing-error|garbage|start|stop|stats ...";

// Constructing these namespace-scope objects registers the commands, so nothing has to call into
// this code. Both carry the same usage text, which listCommands prints once when they are
// neighbours.
const RegisterCommand dmx1Command{{"dmx1", kLineUsage, lineCommand}};
const RegisterCommand dmx2Command{{"dmx2", kLineUsage, lineCommand}};

} // namespace

} // namespace boardsim
