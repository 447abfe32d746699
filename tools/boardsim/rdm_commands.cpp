// Scenario commands for RDM on the DMX lines: requests given by their fields
// or as raw bytes, sent by the line's controller, and a trace of what the
// fixture answered (timing from the line record, the bytes the controller
// heard). The application's side answers as the port task does for
// discovery mute: register 14, and a DISC_MUTE / DISC_UN_MUTE response with
// command 7 for a request to the fixture. Every other request is left
// unanswered, so the driver's own ACK_TIMER response shows.
#include "tools/boardsim/boardsim.h"
#include "tools/boardsim/rdm_wire.h"

#include <cstdio>
#include <map>
#include <memory>

namespace boardsim {

namespace {

constexpr sim::Time kDefaultBreak = 176 * sim::kUs;
constexpr sim::Time kDefaultMab = 12 * sim::kUs;
// How long the controller listens after a request (E1.20 lets a responder
// take up to 2 ms to start; the response itself takes up to ~12 ms more).
constexpr sim::Time kDefaultListen = 3 * sim::kMs;
// A character at 250000 bit/s in 8N2; a low stretch of two or more is a
// break, anything shorter a start bit.
constexpr double kCharacterUs = 44.0;

// Text other than the three keywords is read as a number and passed through, so a scenario can
// send command classes the keywords don't cover.
uint8_t commandClass(const std::string& text)
{
    if (text == "get")
        return 0x20;
    if (text == "set")
        return 0x30;
    if (text == "disc")
        return 0x10;
    uint64_t v = parseNumber(text, "command class");
    if (v > 0xFF)
        throw ScenarioError("command class '" + text + "' is above 0xFF");
    return static_cast<uint8_t>(v);
}

// Checks an option against its field's width, so that the casts in requestBytes cannot drop bits
// without notice.
uint64_t limited(const Command& c, const char* key, uint64_t fallback, uint64_t max)
{
    uint64_t v = c.number(key, fallback);
    if (v > max)
        throw ScenarioError(std::string(key) + " " + std::to_string(v) + " is above " + std::to_string(max));
    return v;
}

// A request from its fields, checksum appended.
std::vector<uint8_t> requestBytes(const Command& c, uint8_t cc, uint16_t pid, std::vector<uint8_t> data,
                                  const std::string& defaultDestination)
{
    if (data.size() > 231)
        throw ScenarioError("parameter data of " + std::to_string(data.size()) + " bytes (231 at most)");
    std::vector<uint8_t> out{0xCC, static_cast<uint8_t>(limited(c, "substart", 1, 0xFF)),
                             static_cast<uint8_t>(24 + data.size())};
    putUid(out, parseRdmUid(c.text("uid", defaultDestination)));
    putUid(out, parseRdmUid(c.text("src", "0001:00000002")));
    out.push_back(static_cast<uint8_t>(limited(c, "tn", 0, 0xFF)));
    out.push_back(static_cast<uint8_t>(limited(c, "port", 1, 0xFF)));
    out.push_back(static_cast<uint8_t>(limited(c, "count", 0, 0xFF)));
    put16(out, static_cast<uint32_t>(limited(c, "sub", 0, 0xFFFF)));
    out.push_back(cc);
    put16(out, pid);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    uint16_t checksum = sum16(out.data(), out.size());
    if (c.choice("checksum", "good", {"good", "bad"}) == "bad")
        checksum = static_cast<uint16_t>(checksum + 1);
    put16(out, checksum);
    return out;
}

// What the fixture puts on the line after a request, traced as it happens
// (each line at the time it is known, so the trace stays in time order).
// Times are measured from the end of the request's last stop bit.
class ResponseWatch {
public:
    explicit ResponseWatch(PortTask& port) : port_(port) {}

    void begin(sim::Time requestEnd)
    {
        driverOn_ = driverOff_ = lowAt_ = breakEnd_ = firstData_ = 0;
        on_ = low_ = sawBreak_ = false;
        active_ = true;
        requestEnd_ = requestEnd;
    }

    void record(Tool& tool, const sim::Rs485Line::Record& rec, sim::Rs485Line::NodeId fixture)
    {
        using Kind = sim::Rs485Line::Record::Kind;
        if (!active_ || rec.node != fixture)
            return;
        char text[160];
        if (rec.kind == Kind::DriverOn && driverOn_ == 0) {
            driverOn_ = rec.time;
            on_ = true;
            std::snprintf(text, sizeof text, "fixture's driver on, %.1f us after the request's last stop bit",
                          us(driverOn_ - requestEnd_));
            tool.trace().line(rec.time, source(), text);
        } else if (rec.kind == Kind::Low && on_) {
            lowAt_ = rec.time;
            low_ = true;
            if (sawBreak_ && firstData_ == 0) {
                firstData_ = rec.time;
                std::snprintf(text, sizeof text, "mark after break %.1f us", us(firstData_ - breakEnd_));
                tool.trace().line(rec.time, source(), text);
            }
        } else if (rec.kind == Kind::High && on_ && low_) {
            low_ = false;
            if (!sawBreak_ && firstData_ == 0 &&
                static_cast<double>(rec.time - lowAt_) >= 2 * kCharacterUs * sim::kUs) {
                sawBreak_ = true;
                breakEnd_ = rec.time;
                std::snprintf(text, sizeof text, "break %.1f us, from %.1f us after the request's last stop bit",
                              us(rec.time - lowAt_), us(lowAt_ - requestEnd_));
                tool.trace().line(rec.time, source(), text);
            } else if (firstData_ == 0) {
                firstData_ = lowAt_;
                std::snprintf(text, sizeof text,
                              "no break; first start bit %.1f us after the request's last stop bit",
                              us(firstData_ - requestEnd_));
                tool.trace().line(rec.time, source(), text);
            }
        } else if (rec.kind == Kind::DriverOff && on_) {
            on_ = false;
            driverOff_ = rec.time;
            bytesLine(tool);
        }
    }

    // The controller's listening time is over.
    void end(Tool& tool)
    {
        if (!active_)
            return;
        active_ = false;
        if (driverOn_ == 0)
            tool.trace().line(tool.now(), source(), "no response");
        else if (on_)
            tool.trace().line(tool.now(), source(), "the fixture still drives the line");
    }

private:
    static double us(sim::Time t) { return static_cast<double>(t) / 1000.0; }
    std::string source() const { return port_.name() + " line"; }

    void bytesLine(Tool& tool)
    {
        sim::Board::SerialPort& serial = port_.serial(tool);
        std::vector<uint8_t> bytes;
        unsigned framingErrors = 0;
        for (const auto& h : serial.controller->heard()) {
            if (h.start < driverOn_ || h.isBreak || h.start >= driverOff_)
                continue;
            bytes.push_back(static_cast<uint8_t>(h.data));
            framingErrors += h.framingError;
        }
        char text[160];
        std::string what;
        if (bytes.size() == 24 && bytes[7] == 0xAA) {
            uint8_t plain[6];
            for (unsigned i = 0; i < 6; ++i)
                plain[i] = static_cast<uint8_t>(bytes[8 + 2 * i] & bytes[9 + 2 * i]);
            what = "discovery response for " +
                   uidText(static_cast<uint16_t>((plain[0] << 8) | plain[1]),
                           (uint32_t{plain[2]} << 24) | (uint32_t{plain[3]} << 16) | (uint32_t{plain[4]} << 8) |
                               plain[5]);
        } else if (bytes.size() >= 26 && bytes[0] == 0xCC && bytes[2] >= 24 && bytes.size() == bytes[2] + 2u) {
            bool good = sum16(bytes.data(), bytes[2]) == ((bytes[bytes[2]] << 8) | bytes[bytes[2] + 1]);
            std::snprintf(text, sizeof text, "RDM response class 0x%02X pid 0x%04X type %u%s%s", bytes[20],
                          (bytes[21] << 8) | bytes[22], bytes[16],
                          bytes[16] == 1 && bytes[23] == 2 ? " (ACK_TIMER" : "", good ? "" : ", bad checksum");
            what = text;
            if (bytes[16] == 1 && bytes[23] == 2)
                what += ", " + std::to_string(((bytes[24] << 8) | bytes[25]) * 100) + " ms)";
        }
        std::snprintf(text, sizeof text, "%zu bytes%s in %.1f us%s%s", bytes.size(),
                      framingErrors != 0 ? " (framing errors)" : "",
                      firstData_ != 0 ? us(driverOff_ - firstData_) : 0.0, what.empty() ? "" : ": ", what.c_str());
        tool.trace().line(driverOff_, source(),
                          std::string(text) + "\n" + std::string(24, ' ') + hexBytes(bytes.data(), bytes.size(), 64));
        tool.trace().verboseLine(driverOff_, source(), "fixture's driver off");
    }

    PortTask& port_;
    bool active_ = false;
    sim::Time requestEnd_ = 0, driverOn_ = 0, driverOff_ = 0, lowAt_ = 0, breakEnd_ = 0, firstData_ = 0;
    bool on_ = false, low_ = false, sawBreak_ = false;
};

struct RdmStats {
    unsigned requests = 0;
    unsigned passedUp = 0;
    unsigned timedResponses = 0;
    unsigned replies = 0;
};
RdmStats stats[2];
std::unique_ptr<ResponseWatch> watches[2];

unsigned portIndex(const std::string& name) { return name == "rdm1" ? 0 : 1; }

// A request on the line's timeline: driver on, break, mark after break, the
// bytes, driver off, the listening time, driver on again.
class RequestStep : public LineStep {
public:
    RequestStep(std::string portName, unsigned index, std::vector<uint8_t> bytes, sim::Time brk, sim::Time mab,
                sim::Time listen)
        : portName_(std::move(portName)), index_(index), bytes_(std::move(bytes)), brk_(brk), mab_(mab),
          listen_(listen)
    {
    }
    bool feed(Tool& t, sim::DmxController& controller, sim::Time) override
    {
        PortTask* p = &t.port(portName_);
        controller.driverEnable(true);
        controller.space(brk_);
        controller.mark(mab_);
        controller.bytes(bytes_);
        sim::Time end = controller.finishTime();
        std::string shownBytes = hexBytes(bytes_.data(), bytes_.size(), 64);
        Tool* tp = &t;
        unsigned index = index_;
        controller.then([tp, p, end, shownBytes, count = bytes_.size(), index] {
            ++stats[index].requests;
            tp->trace().line(end, p->name() + " line",
                             "request of " + std::to_string(count) + " bytes sent: " + shownBytes);
            p->serial(*tp).controller->clearHeard();
            watches[index]->begin(end);
        });
        controller.driverEnable(false);
        controller.mark(listen_);
        controller.then([tp, p, index] {
            watches[index]->end(*tp);
            p->serial(*tp).line->clearRecord();
        });
        controller.driverEnable(true);
        return true;
    }
    std::string what() const override { return "RDM request"; }

private:
    std::string portName_;
    unsigned index_;
    std::vector<uint8_t> bytes_;
    sim::Time brk_, mab_, listen_;
};

// Sends the request, listens, then gives the line back to the controller for
// what follows; queued at the request's place on the line's timeline.
void sendRequest(Tool& tool, const std::string& name, const Command& c, const std::vector<uint8_t>& bytes)
{
    std::string portName = name == "rdm1" ? "dmx1" : "dmx2";
    sim::Time listen = c.duration("wait", kDefaultListen);
    sim::Time brk = c.duration("break", kDefaultBreak);
    sim::Time mab = c.duration("mab", kDefaultMab);
    const PortSetup& setup = tool.setup(portName);
    if (!setup.rdm)
        warn(c, portName + " is not configured with rdm=1: the port takes the request as a packet of an unknown "
                           "start code (an error) and does not answer");
    unsigned index = portIndex(name);
    tool.track(portName).add(std::make_unique<RequestStep>(portName, index, bytes, brk, mab, listen), c);
}

void rdmAction(Tool& tool, const Command& c)
{
    const std::string& name = c.name();
    const std::string& action = c.word(1, "action (request, raw, branch, mute, unmute, discover, responder)");
    std::string portName = name == "rdm1" ? "dmx1" : "dmx2";
    if (action == "responder") {
        addResponder(tool, portName, c);
        return;
    }
    if (action == "discover") {
        discover(tool, portName, c);
        return;
    }
    if (action == "raw") {
        std::vector<uint8_t> bytes = parseHexBytes(c.wordsFrom(2));
        if (bytes.empty())
            throw ScenarioError("no bytes given");
        sendRequest(tool, name, c, bytes);
        return;
    }
    if (action == "request") {
        std::vector<uint8_t> data;
        if (c.has("data"))
            data = parseHexBytes({c.text("data", "")});
        uint64_t pid = c.number("pid", 0x0060, 0, 0xFFFF);
        sendRequest(tool, name, c,
                    requestBytes(c, commandClass(c.text("cc", "get")), static_cast<uint16_t>(pid), data,
                                 "1234:56789ABC"));
    } else if (action == "branch") {
        std::vector<uint8_t> data;
        putUid(data, parseRdmUid(c.text("lower", "0000:00000000")));
        putUid(data, parseRdmUid(c.text("upper", "FFFF:FFFFFFFF")));
        sendRequest(tool, name, c, requestBytes(c, kDiscovery, kDiscUniqueBranch, data, "all"));
    } else if (action == "mute") {
        sendRequest(tool, name, c, requestBytes(c, kDiscovery, kDiscMute, {}, "1234:56789ABC"));
    } else if (action == "unmute") {
        sendRequest(tool, name, c, requestBytes(c, kDiscovery, kDiscUnMute, {}, "all"));
    } else {
        throw ScenarioError("unknown action '" + shown(action) + "'");
    }
}

// --- the application's side ----------------------------------------------------

struct RegionHeader {
    // readHeader fills this by position, so the order of the fields here must match its
    // initializer.
    uint8_t messageLength, transaction, commandClass, pdl;
    uint16_t destinationManufacturer, sourceManufacturer, pid;
    uint32_t destinationDevice, sourceDevice;
};

// Decodes the request header at offset 0x200 of the port's region. This layout is not the wire
// format: fields are little-endian and the device numbers sit on 4-byte boundaries, so BC 9A 78 56
// at offset 8 reads as 0x56789ABC.
RegionHeader readHeader(const uint8_t* region)
{
    const uint8_t* p = region + 0x200;
    auto le16 = [p](unsigned o) { return static_cast<uint16_t>(p[o] | (p[o + 1] << 8)); };
    auto le32 = [p](unsigned o) { return uint32_t{p[o]} | (uint32_t{p[o + 1]} << 8) | (uint32_t{p[o + 2]} << 16) |
                                         (uint32_t{p[o + 3]} << 24); };
    return RegionHeader{p[2], p[20], p[26], p[30], le16(4), le16(12), le16(28), le32(8), le32(16)};
}

// Handles events 4 and 6, a unicast and a broadcast request. It counts and traces each one, then
// acts only on discovery mute and un-mute.
void requestPassedUp(Tool& tool, PortTask& port, const PortTask::Event& e)
{
    unsigned index = port.name() == "DmxDev1" ? 0 : 1;
    ++stats[index].passedUp;
    RegionHeader h = readHeader(port.region());
    char text[200];
    // The strings returned by uidText live until this call ends, which keeps their c_str()
    // pointers valid.
    std::snprintf(text, sizeof text, "event %u: %s request class 0x%02X pid 0x%04X from %s to %s, %u data bytes",
                  e.eventKind, e.eventKind == 4 ? "unicast" : "broadcast", h.commandClass, h.pid,
                  uidText(h.sourceManufacturer, h.sourceDevice).c_str(),
                  uidText(h.destinationManufacturer, h.destinationDevice).c_str(), h.pdl);
    tool.trace().line(tool.now(), port.name(), text);
    if (h.commandClass != kDiscovery || (h.pid != kDiscMute && h.pid != kDiscUnMute)) {
        if (e.eventKind == 4)
            tool.trace().line(tool.now(), port.name(), "left unanswered");
        return;
    }
    bool mute = h.pid == kDiscMute;
    // Written before the unicast test below, so that a broadcast mute or un-mute takes effect too,
    // without a reply.
    port.write(14, mute ? 1 : 0);
    tool.trace().line(tool.now(), port.name(), mute ? "muted (register 14 := 1)" : "un-muted (register 14 := 0)");
    if (e.eventKind != 4)
        return;
    // DISCOVERY_COMMAND_RESPONSE, ACK, control field 0.
    std::vector<uint8_t> reply{0xCC, 0x01, 26};
    // The addresses are swapped: the requester becomes the destination and the fixture's address
    // from the request becomes the source.
    putUid(reply, {h.sourceManufacturer, h.sourceDevice});
    putUid(reply, {h.destinationManufacturer, h.destinationDevice});
    // The request's transaction number is returned so that the controller can match the reply to
    // it. The class is the request's plus one, 0x11.
    reply.insert(reply.end(), {h.transaction, 0x00, 0x00, 0x00, 0x00, kDiscovery + 1});
    put16(reply, h.pid);
    reply.insert(reply.end(), {0x02, 0x00, 0x00});
    // The vector holds 26 bytes at this point, matching the length byte: 24 of header and two of
    // control field. The checksum brings the reply to 28.
    put16(reply, sum16(reply.data(), reply.size()));
    // The reply has to be in place at offset 0x400 before register 3 orders it to be sent, so keep
    // the copy ahead of the write.
    std::copy(reply.begin(), reply.end(), port.region() + 0x400);
    port.write(3, 7);
    ++stats[index].replies;
    tool.trace().line(tool.now(), port.name(), "reply ordered (register 3 := 7)");
}

// Only counts and traces. The driver answers by itself here, so no register is written.
void timedResponse(Tool& tool, PortTask& port, const PortTask::Event&)
{
    ++stats[port.name() == "DmxDev1" ? 0 : 1].timedResponses;
    tool.trace().line(tool.now(), port.name(), "event 5: no reply in time, the driver sends ACK_TIMER");
}

const RegisterModule rdmModule{[](Tool& tool) {
    stats[0] = stats[1] = RdmStats{};
    unsigned index = 0;
    for (const char* name : {"dmx1", "dmx2"}) {
        PortTask& port = tool.port(name);
        watches[index] = std::make_unique<ResponseWatch>(port);
        sim::Board::SerialPort& serial = port.serial(tool);
        ResponseWatch* watch = watches[index].get();
        sim::Rs485Line::NodeId fixture = serial.fixtureNode;
        serial.line->onRecord([&tool, watch, fixture](const sim::Rs485Line::Record& r) { watch->record(tool, r, fixture); });
        ++index;
        port.onEvent(4, requestPassedUp);
        port.onEvent(6, requestPassedUp);
        port.onEvent(5, timedResponse);
    }
    tool.addSummary([](Tool& t) {
        for (unsigned i = 0; i < 2; ++i) {
            const RdmStats& s = stats[i];
            if (s.requests == 0 && s.passedUp == 0)
                continue;
            PortTask& port = t.port(i == 0 ? "dmx1" : "dmx2");
            char text[200];
            std::snprintf(text, sizeof text,
                          "RDM: %u requests sent, %u passed up, %u replies ordered, %u ACK_TIMER responses; "
                          "muted %u",
                          s.requests, s.passedUp, s.replies, s.timedResponses, port.read(14));
            t.trace().line(t.now(), port.name(), text);
        }
    });
}};

const char* const kRdmUsage = "rdmN request|raw|branch|mute|unmute [uid=MMMM:DDDDDDDD|all] [cc=get|set|disc|N] "
                              "[pid=N] [data=HEX] [tn=N] [checksum=bad] [wait=3ms] ... | rdmN discover [wait=3ms] | "
                              "rdmN responder uid=MMMM:DDDDDDDD";

// Each action's error names that action's usage.
void rdmCommand(Tool& tool, const Command& c)
{
    static const std::map<std::string, const char*> usage{
        {"request", "rdmN request [uid=MMMM:DDDDDDDD|all] [src=UID] [cc=get/set/disc/N] [pid=N] [data=HEX] [tn=N] "
                    "[port=N] [count=N] [sub=N] [substart=N] [checksum=good/bad] [wait=3ms] [break=176us] [mab=12us]"},
        {"raw", "rdmN raw HEX... [wait=3ms] [break=176us] [mab=12us]"},
        {"branch", "rdmN branch [lower=UID] [upper=UID] [wait=3ms] ..."},
        {"mute", "rdmN mute [uid=UID] [wait=3ms] ..."},
        {"unmute", "rdmN unmute [uid=all] [wait=3ms] ..."},
        {"discover", "rdmN discover [wait=3ms]"},
        {"responder", "rdmN responder uid=MMMM:DDDDDDDD"},
    };
    try {
        rdmAction(tool, c);
        c.finish();
    } catch (const ScenarioError& error) {
        auto it = c.hasWord(1) ? usage.find(c.word(1, "action")) : usage.end();
        if (it == usage.end())
            throw;
        throw ScenarioError(error.what() + std::string(" (usage: ") + it->second + ")");
    }
}

// Both names run the same function, which takes the line from the command's first word.
const RegisterCommand rdm1Command{{"rdm1", kRdmUsage, rdmCommand}};
const RegisterCommand rdm2Command{{"rdm2", kRdmUsage, rdmCommand}};

} // namespace

} // namespace boardsim
