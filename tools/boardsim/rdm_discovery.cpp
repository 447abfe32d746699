// RDM discovery on a DMX line: other fixtures' responders on the same line
// (`rdmN responder uid=...`), and the controller's discovery
// (`rdmN discover`): un-mute all, then DISC_UNIQUE_BRANCH over a range; no
// answer ends the range, a clean discovery response is a UID found (muted
// at once, then the range is asked again), anything else is a collision of
// several answers and the range is split in two halves.
#include "tools/boardsim/rdm_wire.h"

#include "sim/uart.h"

#include <memory>

namespace boardsim {

namespace {

constexpr sim::Time kBreak = 176 * sim::kUs;
constexpr sim::Time kMab = 12 * sim::kUs;
// A responder waits this long after a request before it drives the line
// (E1.20 asks for at least 176 us).
constexpr sim::Time kResponderTurnaround = 200 * sim::kUs;
constexpr uint64_t kLastUid = 0xFFFFFFFFFFFEull; // FFFF:FFFFFFFF is the broadcast address

std::vector<uint8_t> request(Uid destination, uint16_t pid, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out{0xCC, 0x01, static_cast<uint8_t>(24 + data.size())};
    putUid(out, destination);
    putUid(out, {0x0001, 0x00000002});
    out.insert(out.end(), {0x00, 0x01, 0x00, 0x00, 0x00, kDiscovery});
    put16(out, pid);
    out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    put16(out, sum16(out.data(), out.size()));
    return out;
}

// Another fixture's RDM responder on the line: answers discovery as E1.20
// has it (a branch that holds its UID while unmuted; mute and un-mute) and
// nothing else.
class Responder {
public:
    Responder(Tool& tool, sim::Rs485Line& line, Uid uid, const std::string& name)
        : line_(line), uid_(uid), receiver_(tool.board().board().scheduler()),
          player_(tool.board().board().scheduler(), [this](bool level) {
              level_ = level;
              line_.drive(node_, driving_, level_);
          })
    {
        node_ = line.attach(name, [this](bool level) { receiver_.wireChanged(level); }, false);
        receiver_.setFormat(sim::UartFormat::forBaud(250000.0, 1));
        receiver_.onCharacter([this](const sim::ReceivedCharacter& c) { character(c); });
        receiver_.setEnabled(true);
    }
    const Uid& uid() const { return uid_; }

private:
    void character(const sim::ReceivedCharacter& c)
    {
        if (driving_)
            return;
        if (c.isBreak) {
            packet_.clear();
            inPacket_ = true;
            return;
        }
        if (!inPacket_)
            return;
        packet_.push_back(static_cast<uint8_t>(c.data));
        if (c.framingError) {
            inPacket_ = false;
            return;
        }
        if (packet_.size() >= 3 && packet_.size() == packet_[2] + 2u && packet_[2] >= 24) {
            inPacket_ = false;
            handle();
        }
    }

    void handle()
    {
        const std::vector<uint8_t>& p = packet_;
        size_t n = p[2];
        if (p[0] != 0xCC || sum16(p.data(), n) != ((p[n] << 8) | p[n + 1]) || p[20] != kDiscovery)
            return;
        Uid to{static_cast<uint16_t>((p[3] << 8) | p[4]),
               (uint32_t{p[5]} << 24) | (uint32_t{p[6]} << 16) | (uint32_t{p[7]} << 8) | p[8]};
        bool mine = to.manufacturer == uid_.manufacturer && to.device == uid_.device;
        bool all = to.device == 0xFFFFFFFF && (to.manufacturer == 0xFFFF || to.manufacturer == uid_.manufacturer);
        uint16_t pid = static_cast<uint16_t>((p[21] << 8) | p[22]);
        if (pid == kDiscUniqueBranch && p[23] == 12 && !muted_) {
            uint64_t lower = 0, upper = 0;
            for (unsigned i = 0; i < 6; ++i) {
                lower = (lower << 8) | p[24 + i];
                upper = (upper << 8) | p[30 + i];
            }
            uint64_t me = uidValue(uid_);
            if (lower <= me && me <= upper)
                answerBranch();
        } else if ((pid == kDiscMute || pid == kDiscUnMute) && (mine || all)) {
            muted_ = pid == kDiscMute;
            if (mine)
                answerMute(pid, p[15]);
        }
    }

    void answerBranch()
    {
        std::vector<uint8_t> r(7, 0xFE);
        r.push_back(0xAA);
        std::vector<uint8_t> plain;
        putUid(plain, uid_);
        uint16_t sum = 0;
        for (uint8_t b : plain) {
            r.push_back(static_cast<uint8_t>(b | 0xAA));
            r.push_back(static_cast<uint8_t>(b | 0x55));
            sum = static_cast<uint16_t>(sum + (b | 0xAA) + (b | 0x55));
        }
        for (uint8_t b : {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}) {
            r.push_back(static_cast<uint8_t>(b | 0xAA));
            r.push_back(static_cast<uint8_t>(b | 0x55));
        }
        send(r, false);
    }

    void answerMute(uint16_t pid, uint8_t transaction)
    {
        std::vector<uint8_t> r{0xCC, 0x01, 26};
        putUid(r, {0x0001, 0x00000002});
        putUid(r, uid_);
        r.insert(r.end(), {transaction, 0x00, 0x00, 0x00, 0x00, kDiscovery + 1});
        put16(r, pid);
        r.insert(r.end(), {0x02, 0x00, 0x00});
        put16(r, sum16(r.data(), r.size()));
        send(r, true);
    }

    void send(const std::vector<uint8_t>& bytes, bool withBreak)
    {
        sim::UartFormat format = sim::UartFormat::forBaud(250000.0, 2);
        player_.level(true, static_cast<double>(kResponderTurnaround));
        player_.action([this] {
            driving_ = true;
            line_.drive(node_, driving_, level_);
        });
        if (withBreak) {
            player_.level(false, static_cast<double>(kBreak));
            player_.level(true, static_cast<double>(kMab));
        }
        player_.characters(bytes.data(), bytes.size(), format);
        player_.action([this] {
            driving_ = false;
            line_.drive(node_, driving_, level_);
        });
    }

    sim::Rs485Line& line_;
    Uid uid_;
    sim::UartReceiver receiver_;
    sim::WirePlayer player_;
    sim::Rs485Line::NodeId node_ = 0;
    bool driving_ = false;
    bool level_ = true;
    bool muted_ = false;
    bool inPacket_ = false;
    std::vector<uint8_t> packet_;
};

std::vector<std::unique_ptr<Responder>>& responders()
{
    static std::vector<std::unique_ptr<Responder>> list;
    return list;
}

const RegisterModule responderModule{[](Tool&) { responders().clear(); }};

// The controller's discovery, on the line's timeline.
class DiscoverStep : public LineStep {
public:
    DiscoverStep(std::string portName, sim::Time listen) : portName_(std::move(portName)), listen_(listen) {}

    bool feed(Tool& tool, sim::DmxController& controller, sim::Time) override
    {
        if (!started_) {
            started_ = true;
            tool_ = &tool;
            controller_ = &controller;
            controller.then([this] { say("discovery: un-mute all, then branches from 0000:00000000 to FFFF:FFFFFFFE"); });
            exchange(request({0xFFFF, 0xFFFFFFFF}, kDiscUnMute, {}), [this](const std::vector<Heard>&) {
                ranges_.push_back({0, kLastUid});
                next();
            });
        }
        // What an answer calls for is queued here, from the line's track,
        // not from the controller's own action.
        if (continuation_) {
            auto k = std::move(continuation_);
            continuation_ = nullptr;
            k();
        }
        return done_;
    }
    std::string what() const override { return "RDM discovery"; }

private:
    using Heard = sim::DmxController::Heard;
    struct Range {
        uint64_t lower, upper;
    };

    void say(const std::string& text) { tool_->trace().line(tool_->now(), tool_->port(portName_).name() + " line", text); }

    // A request, the listening time, then `done` with what was heard.
    void exchange(const std::vector<uint8_t>& bytes, std::function<void(const std::vector<Heard>&)> done)
    {
        sim::DmxController& c = *controller_;
        c.driverEnable(true);
        c.space(kBreak);
        c.mark(kMab);
        c.bytes(bytes);
        c.then([&c] { c.clearHeard(); });
        c.driverEnable(false);
        c.mark(listen_);
        c.then([this, &c, done] {
            std::vector<Heard> heard = c.heard();
            continuation_ = [done, heard] { done(heard); };
        });
        c.driverEnable(true);
    }

    void next()
    {
        if (ranges_.empty()) {
            std::string list;
            for (uint64_t uid : found_)
                list += " " + uidText(uidOf(uid).manufacturer, uidOf(uid).device);
            say("discovery done: " + std::to_string(found_.size()) + " found," + list + "; " +
                std::to_string(branches_) + " branches");
            done_ = true;
            return;
        }
        Range r = ranges_.back();
        std::vector<uint8_t> data;
        putUid(data, uidOf(r.lower));
        putUid(data, uidOf(r.upper));
        ++branches_;
        exchange(request({0xFFFF, 0xFFFFFFFF}, kDiscUniqueBranch, data),
                 [this, r](const std::vector<Heard>& heard) { branchAnswered(r, heard); });
    }

    // A discovery response: up to 7 x 0xFE, 0xAA, the UID and its checksum
    // each byte sent as (b | 0xAA, b | 0x55). Answers false when it is not
    // a clean one (a collision).
    static bool decode(const std::vector<Heard>& heard, uint64_t& uid)
    {
        std::vector<uint8_t> bytes;
        for (const Heard& h : heard) {
            if (h.framingError || h.isBreak)
                return false;
            bytes.push_back(static_cast<uint8_t>(h.data));
        }
        size_t at = 0;
        while (at < bytes.size() && at < 7 && bytes[at] == 0xFE)
            ++at;
        if (at >= bytes.size() || bytes[at] != 0xAA || bytes.size() - at - 1 != 16)
            return false;
        const uint8_t* e = bytes.data() + at + 1;
        uint16_t sum = 0;
        uid = 0;
        for (unsigned i = 0; i < 6; ++i) {
            uid = (uid << 8) | (e[2 * i] & e[2 * i + 1]);
            sum = static_cast<uint16_t>(sum + e[2 * i] + e[2 * i + 1]);
        }
        uint16_t given = static_cast<uint16_t>(((e[12] & e[13]) << 8) | (e[14] & e[15]));
        return given == sum;
    }

    std::string rangeText(const Range& r) const
    {
        return uidText(uidOf(r.lower).manufacturer, uidOf(r.lower).device) + "-" +
               uidText(uidOf(r.upper).manufacturer, uidOf(r.upper).device);
    }

    void branchAnswered(Range r, const std::vector<Heard>& heard)
    {
        uint64_t uid = 0;
        if (heard.empty()) {
            say("branch " + rangeText(r) + ": no response");
            ranges_.pop_back();
            next();
        } else if (decode(heard, uid)) {
            say("branch " + rangeText(r) + ": " + uidText(uidOf(uid).manufacturer, uidOf(uid).device) +
                " answers; mute it");
            found_.push_back(uid);
            exchange(request(uidOf(uid), kDiscMute, {}), [this](const std::vector<Heard>&) { next(); });
        } else {
            ranges_.pop_back();
            if (r.lower == r.upper) {
                say("branch " + rangeText(r) + ": no clean response from a single UID; given up");
            } else {
                say("branch " + rangeText(r) + ": collision of " + std::to_string(heard.size()) +
                    " characters; split");
                uint64_t middle = r.lower + (r.upper - r.lower) / 2;
                ranges_.push_back({middle + 1, r.upper});
                ranges_.push_back({r.lower, middle});
            }
            next();
        }
    }

    std::string portName_;
    sim::Time listen_;
    Tool* tool_ = nullptr;
    sim::DmxController* controller_ = nullptr;
    bool started_ = false;
    bool done_ = false;
    std::vector<Range> ranges_;
    std::vector<uint64_t> found_;
    unsigned branches_ = 0;
    std::function<void()> continuation_;
};

} // namespace

void addResponder(Tool& tool, const std::string& portName, const Command& c)
{
    if (!c.has("uid"))
        throw ScenarioError("uid= is required");
    Uid uid = parseRdmUid(c.text("uid", ""));
    if (uid.device == 0xFFFFFFFF)
        throw ScenarioError("uid=" + c.text("uid", "") + " is a broadcast address");
    sim::Rs485Line& line = *tool.port(portName).serial(tool).line;
    for (const auto& r : responders())
        if (r->uid().manufacturer == uid.manufacturer && r->uid().device == uid.device)
            throw ScenarioError("a responder " + c.text("uid", "") + " is on the line already");
    responders().push_back(
        std::make_unique<Responder>(tool, line, uid, "responder " + uidText(uid.manufacturer, uid.device)));
}

void discover(Tool& tool, const std::string& portName, const Command& c)
{
    sim::Time listen = c.duration("wait", 3 * sim::kMs);
    if (!tool.setup(portName).rdm)
        warn(c, portName + " is not configured with rdm=1: the fixture's port takes no part in discovery");
    tool.track(portName).add(std::make_unique<DiscoverStep>(portName, listen), c);
}

} // namespace boardsim
