// Scenario commands for the DMX lines: the port task's configuration, and
// the controller's signal generator on each line.
#include "tools/boardsim/boardsim.h"

#include <random>

namespace boardsim {

namespace {

constexpr sim::Time kDefaultBreak = 176 * sim::kUs;
constexpr sim::Time kDefaultMab = 12 * sim::kUs;

// The range check comes before the narrowing cast, so 256 is rejected instead of wrapping to 0.
uint8_t byteValue(const std::string& text)
{
    uint64_t v = parseNumber(text, "byte");
    if (v > 0xFF)
        throw ScenarioError("byte '" + text + "' is above 0xFF");
    return static_cast<uint8_t>(v);
}

// Splits at the first colon and prefixes each half with 0x, so 1234:56789ABC gives 0x1234 and
// 0x56789ABC. The outputs are assigned after both halves pass their checks, so a throw leaves the
// caller's values as they were.
void parseUid(const std::string& text, uint32_t& manufacturer, uint32_t& device)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw ScenarioError("bad uid '" + text + "' (write MMMM:DDDDDDDD in hex)");
    uint64_t m = parseNumber("0x" + text.substr(0, colon), "uid manufacturer");
    uint64_t d = parseNumber("0x" + text.substr(colon + 1), "uid device");
    if (m > 0xFFFF || d > 0xFFFFFFFFull)
        throw ScenarioError("uid '" + text + "' out of range");
    manufacturer = static_cast<uint32_t>(m);
    device = static_cast<uint32_t>(d);
}

// The port task's configuration sequence.
void configure(Tool& tool, PortTask& port, const Command& c)
{
    c.allowOptions({"start", "footprint", "divider", "rdm", "firmware", "uid"});
    uint64_t start = c.number("start", 1);
    uint64_t footprint = c.number("footprint", 16);
    // The last slot is start + footprint - 1, hence the limit of 513: start=497 with footprint=16
    // ends at 512 and passes, start=498 does not. Each value is bounded before the addition, so
    // the sum cannot wrap.
    if (start < 1 || start > 512 || footprint > 512 || start + footprint > 513)
        throw ScenarioError("start slot 1-512 and footprint 0-512 must end by slot 512");
    uint32_t manufacturer = 0, device = 0;
    if (c.has("uid"))
        parseUid(c.text("uid", ""), manufacturer, device);
    // Register 3 gets 1, the value the stop action writes, before the slot registers change, and
    // 3, the value of the start action, once they are set. Keep the slot writes between the two.
    port.write(3, 1);
    port.write(11, static_cast<Value>(footprint));
    // Register 10 takes the slot after the last one, not the start slot: start=100 with
    // footprint=32 covers slots 100-131 and writes 132.
    port.write(10, static_cast<Value>(start + footprint));
    port.write(3, 3);
    port.write(12, manufacturer);
    port.write(13, device);
    port.write(15, c.number("rdm", 0) != 0);
    port.write(16, c.number("firmware", 0) != 0);
    port.write(7, static_cast<Value>(c.number("divider", 1)));
    port.setFootprint(static_cast<uint32_t>(footprint));
    tool.trace().line(tool.now(), port.name(),
                      "configured: slots " + std::to_string(start) + "-" + std::to_string(start + footprint - 1) +
                          ", divider " + std::to_string(c.number("divider", 1)) +
                          (c.has("uid") ? ", uid " + c.text("uid", "") : ""));
}

// Builds one frame with the start code at index 0, so frame[k] is slot k and the size is slots +
// 1. The index affects only the fade pattern; the generator is passed by reference so that random
// data continues from frame to frame instead of repeating.
std::vector<uint8_t> frameData(const Command& c, unsigned index, std::mt19937& rng)
{
    uint64_t slots = c.number("slots", 512);
    if (slots > 600)
        throw ScenarioError("slots " + std::to_string(slots) + " is more than a line can carry in one frame here");
    std::vector<uint8_t> frame(slots + 1);
    frame[0] = byteValue(c.text("startcode", "0"));
    std::string data = c.text("data", "ramp");
    for (size_t k = 1; k < frame.size(); ++k) {
        // The patterns wrap at a byte: in a ramp slot 255 carries 255, slot 256 carries 0 and slot
        // 257 carries 1. Fade is the same ramp shifted by the frame number, so slot 1 carries 1, 2
        // and 3 in three successive frames.
        if (data == "ramp")
            frame[k] = static_cast<uint8_t>(k);
        else if (data == "zero")
            frame[k] = 0;
        else if (data == "full")
            frame[k] = 0xFF;
        else if (data == "random")
            frame[k] = static_cast<uint8_t>(rng());
        else if (data == "fade")
            frame[k] = static_cast<uint8_t>(k + index);
        else
            throw ScenarioError("data '" + data + "' (ramp, zero, full, random, fade)");
    }
    return frame;
}

// Turns each frame into controller signals in line order: break, mark after break, the characters
// with optional gaps, then an optional mark before the next frame.
void frames(Tool&, sim::DmxController& controller, const Command& c)
{
    c.allowOptions({"slots", "break", "mab", "gap", "interval", "data", "startcode", "seed", "cut", "error-at"});
    uint64_t count = parseNumber(c.word(2, "frame count"), "frame count");
    sim::Time brk = c.duration("break", kDefaultBreak);
    sim::Time mab = c.duration("mab", kDefaultMab);
    sim::Time gap = c.duration("gap", 0);
    sim::Time interval = c.duration("interval", 0);
    uint64_t cut = c.number("cut", 0);
    uint64_t errorAt = c.number("error-at", 0);
    // One generator serves the whole command and its seed defaults to 1, so repeating a command
    // reproduces the same random frames.
    std::mt19937 rng(static_cast<uint32_t>(c.number("seed", 1)));
    for (uint64_t i = 0; i < count; ++i) {
        std::vector<uint8_t> frame = frameData(c, static_cast<unsigned>(i), rng);
        // The cut counts bytes including the start code. A cut of 0, or one at or beyond the
        // frame's length, leaves the frame whole; otherwise the break of whatever frame follows
        // ends it early.
        if (cut != 0 && cut < frame.size())
            frame.resize(cut);
        controller.space(brk);
        controller.mark(mab);
        for (size_t k = 0; k < frame.size(); ++k) {
            // Position 0 means no error, so the start code cannot be hit this way. The spoiled
            // character keeps its byte value and replaces the good one, so the number of
            // characters stays the same.
            if (errorAt != 0 && k == errorAt)
                controller.framingError(frame[k]);
            else
                controller.character(frame[k]);
            // Gaps go between characters and not after the last one; the idle time after a frame
            // is set by interval alone.
            if (gap != 0 && k + 1 < frame.size())
                controller.mark(gap);
        }
        if (interval != 0)
            controller.mark(interval);
    }
}

// Serves both dmx1 and dmx2: the first word of the command picks the port, and through it the
// controller on the same line.
void lineCommand(Tool& tool, const Command& c)
{
    PortTask& port = tool.port(c.words[0]);
    sim::DmxController& controller = *port.serial(tool).controller;
    const std::string& action = c.word(1, "action (config, frames, packet, bytes, break, mark, framing-error, "
                                          "garbage, start, stop, stats)");
    if (action == "config") {
        configure(tool, port, c);
    } else if (action == "frames") {
        frames(tool, controller, c);
    } else if (action == "packet" || action == "bytes") {
        c.allowOptions({"break", "mab", "gap"});
        // The bytes are parsed and checked before any signal goes out, so a bad list leaves the
        // line untouched. With bytes there is no break or mark, which lets a scenario build its
        // own start of frame from the break and mark actions first.
        std::vector<uint8_t> data = parseHexBytes(c.words, 2);
        if (data.empty())
            throw ScenarioError("no bytes given");
        if (action == "packet") {
            controller.space(c.duration("break", kDefaultBreak));
            controller.mark(c.duration("mab", kDefaultMab));
        }
        controller.bytes(data, c.duration("gap", 0));
    } else if (action == "break") {
        c.allowOptions({});
        controller.space(parseDuration(c.word(2, "break length"), "break length"));
    } else if (action == "mark") {
        c.allowOptions({});
        controller.mark(parseDuration(c.word(2, "mark length"), "mark length"));
    } else if (action == "framing-error") {
        c.allowOptions({});
        controller.framingError(byteValue(c.word(2, "byte")));
    } else if (action == "garbage") {
        c.allowOptions({"seed"});
        std::mt19937 rng(static_cast<uint32_t>(c.number("seed", 1)));
        controller.garbage(parseDuration(c.word(2, "duration"), "duration"), rng);
    } else if (action == "start") {
        port.write(3, 3);
    } else if (action == "stop") {
        port.write(3, 1);
    } else if (action == "stats") {
        port.pollQuality(tool, false);
        const PortTask::Quality& q = port.quality();
        tool.trace().line(tool.now(), port.name(),
                          "frames accepted " + std::to_string(q.framesAccepted) + ", frame events " +
                              std::to_string(q.frameEvents) + ", errors " + std::to_string(q.errors) +
                              ", accepted length " + std::to_string(q.acceptedLength) + ", mode " +
                              std::to_string(port.read(3)));
    } else {
        throw ScenarioError("unknown action '" + action + "'");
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
