// Scenario commands for the CAN bus: module boards on the bus (answering
// remote frames, sending frames at chosen times, leaving the bus), the
// application's bus task VKBus on "CanDev0" (sends, requests with their
// 10 ms wait, confirmed sends with their 50 ms wait, receive observers), a
// held-dominant fault, and a trace of every frame on the bus in the
// candump log format.
#include "tools/boardsim/boardsim.h"

#include "platform/can_application.h"

#include "platform/host.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace boardsim {

namespace {

constexpr sim::Time kRequestWait = 10 * sim::kMs;   // VKBus waits 0.01 s for an answer
constexpr sim::Time kConfirmWait = 50 * sim::kMs;   // and 0.05 s for a confirmation
constexpr Value kCanVector = 17;

using application::CanMessage;
using application::CanRecord;

// The number of digits tells the two kinds apart in the log: 0x7F prints as 0000007F when extended
// and as 07F when standard.
std::string hexId(uint32_t id, bool extended)
{
    char text[16];
    std::snprintf(text, sizeof text, extended ? "%08X" : "%03X", id);
    return text;
}

std::string dataHex(const uint8_t* data, size_t count)
{
    std::string out;
    char byte[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        out += byte;
    }
    return out;
}

// One frame as candump -l writes it: ID#DATA, ID#R for a remote frame (with
// its length when not 0), and _L for a length code 9-15.
std::string candumpFrame(const sim::CanFrame& f)
{
    // A length code above 8 still means 8 bytes. A remote frame with code 12 ends in R8, while a
    // data frame with code 12 shows its bytes followed by _C.
    std::string text = hexId(f.id, f.extended) + "#";
    if (f.remote) {
        text += "R";
        if (f.dlc != 0)
            text += std::to_string(f.dlc > 8 ? 8 : f.dlc);
        return text;
    }
    text += dataHex(f.data, f.dataBytes());
    if (f.dlc > 8) {
        char suffix[4];
        std::snprintf(suffix, sizeof suffix, "_%X", f.dlc);
        text += suffix;
    }
    return text;
}

std::string recordText(const CanRecord& r)
{
    // The size field may hold a length code above 8, so at most eight bytes are printed and the
    // code itself is added in words.
    size_t n = r.size < 8 ? r.size : 8;
    return hexId(r.id, true) + (r.type == 3 ? "#R" + std::to_string(r.size) : "#" + dataHex(r.data, n)) +
           (r.size > 8 ? " (length code " + std::to_string(r.size) + ")" : "");
}

// The application's bus task: VKBus.
class BusTask : public AppTask, private sim::EventTarget {
public:
    explicit BusTask(Tool& tool) : tool_(tool)
    {
        // The device exists only once the kernel has booted, so a BusTask cannot be created
        // earlier.
        if (RequestIODevice("CanDev0", &device_) != Success)
            throw ScenarioError("no device CanDev0 after boot");
    }

    IODevice device() const override { return device_; }

    // Reads status 1 until the read fails, then waits again. Every message
    // the device gives shows in the trace; received frames (already shown
    // as bus lines) only with --verbose.
    void notified(Tool& tool) override
    {
        CanMessage m{};
        while (ReadIODeviceStatus(device_, 1, &m, sizeof m) == 0) {
            ++messages;
            switch (m.type) {
            case 0:
            case 1:
            case 2: {
                static const char* const levels[3] = {"low (37 frames or fewer waiting)",
                                                      "high (90 frames or more waiting)",
                                                      "full (127 or 128 frames waiting)"};
                tool.trace().line(tool.now(), "VKBus",
                                  std::string("driver message: transmit queue fill state ") + levels[m.type]);
                break;
            }
            case 3:
                if (requestRunning_) {
                    requestRunning_ = false;
                    ++answers;
                    tool.trace().line(tool.now(), "VKBus", "request answered: " + recordText(m.obj));
                } else {
                    tool.trace().line(tool.now(), "VKBus",
                                      "request answer after the request was cancelled: " + recordText(m.obj));
                }
                break;
            case 4:
                ++received;
                if (tool.trace().verbose())
                    tool.trace().line(tool.now(), "VKBus", "received " + recordText(m.obj));
                break;
            case 5:
                ++confirmedFrames_;
                if (confirmRunning_) {
                    confirmRunning_ = false;
                    ++confirmed;
                    tool.trace().line(tool.now(), "VKBus", "confirmed send done: " + recordText(m.obj));
                } else {
                    tool.trace().line(tool.now(), "VKBus",
                                      "confirmation after the confirmed send was cancelled: " + recordText(m.obj));
                }
                break;
            default:
                tool.trace().line(tool.now(), "VKBus", "driver message of unknown type " + std::to_string(m.type));
                break;
            }
        }
    }

    void send(const CanRecord& r)
    {
        bool queued = WriteIODeviceStatus(device_, 1, &r, sizeof r) == 0;
        if (queued) {
            ++sent;
            ++queued_;
        } else {
            ++dropped;
            tool_.trace().line(tool_.now(), "VKBus", "send refused (transmit queue full): " + recordText(r));
        }
        // Register 1 finds the queue empty while frames wait in it only when
        // the driver's stall recovery has just discarded the queue.
        uint64_t before = waiting();
        if (WriteIODeviceRegister(device_, 1, 0) != 0 && before != 0) {
            flushed += before;
            queuedAtFlush_ = queued_;
            sentAtFlush_ = boardDataFrames_ - confirmedFrames_;
            tool_.trace().line(tool_.now(), "VKBus",
                               "register 1 answered 1 with frames waiting: the driver's stall recovery discarded "
                               "its transmit queue (about " + std::to_string(before) + " frames)");
        }
    }

    // Frames queued and not yet seen on the bus, as the application can
    // tell from outside: what it queued less the board's data frames on
    // the bus (those of confirmed sends apart).
    uint64_t waiting() const
    {
        uint64_t out = boardDataFrames_ - confirmedFrames_ - sentAtFlush_;
        uint64_t in = queued_ - queuedAtFlush_;
        return in > out ? in - out : 0;
    }
    void boardFrame(const sim::CanFrame& f)
    {
        if (!f.remote)
            ++boardDataFrames_;
    }
    bool running() const { return requestRunning_ || confirmRunning_; }

    void request(const CanRecord& r)
    {
        // The record is placed first and register 2 then starts it. When the start is refused,
        // register 3 cancels, and the new request gets no timer and does not count in `requests`.
        WriteIODeviceStatus(device_, 2, &r, sizeof r);
        if (WriteIODeviceRegister(device_, 2, 0) != 0) {
            WriteIODeviceRegister(device_, 3, 0);
            tool_.trace().line(tool_.now(), "VKBus", "request refused (one is running); cancelled");
            return;
        }
        requestRunning_ = true;
        ++requests;
        // Timers are not withdrawn when an answer comes, so each carries the number of its
        // request. If request 1 is answered and request 2 starts at 5 ms, the timer due at 10 ms
        // carries 1, no longer matches the generation 2, and is ignored; request 2 keeps its full
        // wait until 15 ms.
        tool_.board().board().scheduler().after(kRequestWait, this, kRequestTimeout, ++requestGeneration_);
    }

    void confirm(const CanRecord& r)
    {
        // Works like request, with status 3 for the record, register 6 to start and register 7 to
        // cancel. It has its own flag and generation, so a request and a confirmed send can wait
        // side by side.
        WriteIODeviceStatus(device_, 3, &r, sizeof r);
        if (WriteIODeviceRegister(device_, 6, 0) != 0) {
            WriteIODeviceRegister(device_, 7, 0);
            tool_.trace().line(tool_.now(), "VKBus", "confirmed send refused (one is running); cancelled");
            return;
        }
        confirmRunning_ = true;
        ++confirms;
        tool_.board().board().scheduler().after(kConfirmWait, this, kConfirmTimeout, ++confirmGeneration_);
    }

    void listen(bool on) { WriteIODeviceRegister(device_, on ? 4 : 5, 0); }

    unsigned sent = 0, dropped = 0, received = 0, messages = 0, requests = 0, answers = 0, confirms = 0,
             confirmed = 0, timeouts = 0;
    uint64_t flushed = 0;

private:
    enum : uint32_t { kRequestTimeout = 1, kConfirmTimeout = 2 };

    void onEvent(uint32_t tag, uint64_t arg) override
    {
        // A timeout acts only if its request is the latest one and still unanswered.
        if (tag == kRequestTimeout && arg == requestGeneration_ && requestRunning_) {
            // The answer may wait in the ring behind a task not yet woken.
            notified(tool_);
            // Draining the messages above may have delivered the answer and cleared the flag; then
            // there is nothing to cancel and no timeout to count.
            if (!requestRunning_)
                return;
            requestRunning_ = false;
            ++timeouts;
            WriteIODeviceRegister(device_, 3, 0);
            tool_.trace().line(tool_.now(), "VKBus", "no answer within 10 ms: request cancelled (register 3)");
        } else if (tag == kConfirmTimeout && arg == confirmGeneration_ && confirmRunning_) {
            // As for requests, pending messages are read first, so a confirmation that has arrived
            // but was not yet served wins over the timeout.
            notified(tool_);
            if (!confirmRunning_)
                return;
            confirmRunning_ = false;
            ++timeouts;
            WriteIODeviceRegister(device_, 7, 0);
            tool_.trace().line(tool_.now(), "VKBus",
                               "no confirmation within 50 ms: confirmed send cancelled (register 7)");
        }
    }

    Tool& tool_;
    IODevice device_ = nullptr;
    bool requestRunning_ = false;
    bool confirmRunning_ = false;
    uint64_t requestGeneration_ = 0;
    uint64_t confirmGeneration_ = 0;
    uint64_t queued_ = 0, boardDataFrames_ = 0, confirmedFrames_ = 0, queuedAtFlush_ = 0, sentAtFlush_ = 0;
};

struct CanState {
    std::unique_ptr<BusTask> task;
    std::map<std::string, std::unique_ptr<sim::CanPeer>> peers;
    std::ofstream log;
    uint64_t epoch = 0;
    bool traceFrames = true;
    sim::CanBus::NodeId boardNode = 0;
};

CanState& state()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised. The command handlers and the busy check reach the shared state through here,
    // without captures.
    static CanState s;
    return s;
}

sim::CanBus& bus(Tool& tool) { return tool.board().board().canBus(); }

sim::CanPeer& peer(Tool& tool, const std::string& name)
{
    auto& peers = state().peers;
    auto it = peers.find(name);
    if (it == peers.end())
    {
        it = peers.emplace(name, std::make_unique<sim::CanPeer>(tool.board().board().scheduler(), bus(tool), name))
                 .first;
        it->second->setRecording(false);
    }
    return *it->second;
}

uint32_t identifier(const Command& c, bool extended)
{
    if (!c.has("id"))
        throw ScenarioError("id= is required");
    uint64_t id = c.number("id", 0);
    if (id > (extended ? 0x1FFFFFFFu : 0x7FFu))
        throw ScenarioError("id=" + shown(c.text("id", "")) + " is out of range for a " +
                            (extended ? "29-bit identifier (0-0x1FFFFFFF)" : "11-bit identifier (0-0x7FF; std)"));
    return static_cast<uint32_t>(id);
}

std::vector<uint8_t> dataOption(const Command& c)
{
    std::string text = c.text("data", "");
    if (text.empty())
        return {};
    std::vector<uint8_t> data = parseHexBytes({text});
    if (data.size() > 8)
        throw ScenarioError("data= holds at most 8 bytes");
    return data;
}

// A VKBus record: 29-bit identifier, size 0-8 (VKBus keeps sizes there).
CanRecord record(const Command& c, bool withData)
{
    CanRecord r{};
    r.id = identifier(c, true);
    std::vector<uint8_t> data = withData ? dataOption(c) : std::vector<uint8_t>{};
    uint64_t size = c.number("size", data.size(), 0, 8);
    if (withData && size < data.size())
        throw ScenarioError("size=" + std::to_string(size) + " is shorter than the " + std::to_string(data.size()) +
                            " data bytes");
    r.size = static_cast<uint8_t>(size);
    std::copy(data.begin(), data.end(), r.data);
    return r;
}

sim::CanFrame frameOption(const Command& c)
{
    sim::CanFrame f;
    f.extended = !c.flag("std");
    f.id = identifier(c, f.extended);
    if (c.has("remote")) {
        if (c.has("data") || c.has("dlc"))
            throw ScenarioError("a remote frame (remote=DLC) carries no data= or dlc=");
        f.remote = true;
        f.dlc = static_cast<uint8_t>(c.number("remote", 0, 0, 15));
        return f;
    }
    std::vector<uint8_t> data = dataOption(c);
    std::copy(data.begin(), data.end(), f.data);
    f.dlc = static_cast<uint8_t>(c.number("dlc", data.size(), 0, 15));
    if (f.dlc < data.size())
        throw ScenarioError("dlc=" + std::to_string(f.dlc) + " is shorter than the " + std::to_string(data.size()) +
                            " data bytes");
    return f;
}

void canCommand(Tool&, const Command& c)
{
    const std::string& what = c.word(1, "send|request|confirm|listen|unlisten|log|quiet");
    BusTask& task = *state().task;
    if (what == "send") {
        CanRecord r = record(c, true);
        uint64_t count = c.number("count", 1, 1, 1000000);
        for (uint64_t i = 0; i < count; ++i)
            task.send(r);
    } else if (what == "request") {
        if (!c.has("size"))
            throw ScenarioError("size= is required (the length requested)");
        task.request(record(c, false));
    } else if (what == "confirm") {
        task.confirm(record(c, true));
    } else if (what == "listen" || what == "unlisten") {
        task.listen(what == "listen");
    } else if (what == "log") {
        const std::string& file = c.word(2, "FILE");
        uint64_t epoch = c.number("epoch", 0, 0, 4102444800ull); // up to the year 2100
        state().log.close();
        state().log.clear();
        state().log.open(file);
        if (!state().log)
            throw ScenarioError("cannot write '" + shown(file) + "'");
        state().epoch = epoch;
    } else if (what == "quiet") {
        state().traceFrames = false;
    } else {
        throw ScenarioError("unknown can command '" + shown(what) + "'");
    }
}

void peerCommand(Tool& tool, const Command& c)
{
    const std::string& name = c.word(1, "NAME");
    const std::string& what = c.word(2, "answer|send|leave|join|silent|acknowledge");
    if (what == "answer") {
        bool extended = !c.flag("std");
        uint32_t id = identifier(c, extended);
        std::vector<uint8_t> data = dataOption(c);
        sim::Time delay = c.duration("delay", 100 * sim::kUs);
        peer(tool, name).answer(id, extended, data, delay);
    } else if (what == "send") {
        sim::CanFrame f = frameOption(c);
        sim::Time at = c.duration("at", tool.now());
        sim::Time gap = c.duration("gap", 0);
        uint64_t count = c.number("count", 1, 1, 1000000);
        if (at < tool.now())
            warn(c, "at=" + secondsText(at) + " s is in the past (now " + secondsText(tool.now()) +
                        " s): the frames are queued now");
        sim::CanPeer& p = peer(tool, name);
        for (uint64_t i = 0; i < count; ++i)
            p.sendAt(at + i * gap, f);
    } else if (what == "leave") {
        peer(tool, name).leave();
    } else if (what == "join") {
        peer(tool, name).join();
    } else if (what == "silent" || what == "acknowledge") {
        peer(tool, name).setAcknowledge(what == "acknowledge");
    } else {
        throw ScenarioError("unknown canpeer command '" + shown(what) + "'");
    }
}

void busCommand(Tool& tool, const Command& c)
{
    const std::string& what = c.word(1, "dominant|release");
    if (what == "dominant" || what == "release") {
        bus(tool).holdDominant(what == "dominant");
        tool.trace().line(tool.now(), "can0", what == "dominant" ? "bus held dominant" : "bus released");
    } else {
        throw ScenarioError("unknown canbus command '" + shown(what) + "'");
    }
}

void frameOnBus(Tool& tool, const sim::CanBus::Record& r)
{
    CanState& s = state();
    bool fromBoard = r.sender == s.boardNode;
    if (!r.acknowledged) {
        if (tool.trace().verbose())
            tool.trace().line(r.end, "can0",
                              "error frame: " + candumpFrame(r.frame) + " from " + bus(tool).nodeName(r.sender));
        return;
    }
    if (fromBoard)
        s.task->boardFrame(r.frame);
    if (!s.log.is_open() && !s.traceFrames)
        return; // nothing prints it: not formatted
    // Stamped with the end of the frame, as the trace's own column.
    std::string line = "(" + secondsText(r.end + s.epoch * sim::kS) + ") can0 " + candumpFrame(r.frame);
    if (s.log.is_open())
        s.log << line << "\n";
    if (s.traceFrames)
        tool.trace().line(r.end, "can0", line + "   (" + bus(tool).nodeName(r.sender) + ")");
}

const RegisterModule canModule{[](Tool& tool) {
    CanState& s = state();
    s.peers.clear();
    s.log.close();
    s.traceFrames = true;
    s.task = std::make_unique<BusTask>(tool);
    tool.addTask(s.task.get());
    // The bus manager adds its receive observer at start.
    s.task->listen(true);
    // The controller is the node named "fixture CAN" (attached with the board).
    for (sim::CanBus::NodeId n = 0; n < 64; ++n) {
        if (bus(tool).nodeCount() <= n)
            break;
        if (bus(tool).nodeName(n) == "fixture CAN")
            s.boardNode = n;
    }
    bus(tool).setRecording(false); // the trace and the log take each frame as it ends
    bus(tool).onFrame([&tool](const sim::CanBus::Record& r) { frameOnBus(tool, r); });
    tool.addBusyCheck(
        [] {
            for (auto& entry : state().peers)
                if (entry.second->queued() != 0 && entry.second->onBus())
                    return true;
            return state().task->waiting() != 0 || state().task->running();
        },
        [] {
        std::string busy;
        for (auto& entry : state().peers)
            if (entry.second->queued() != 0 && entry.second->onBus())
                busy += (busy.empty() ? "" : ", ") + std::string("canpeer ") + entry.first;
        uint64_t waiting = state().task->waiting();
        if (waiting != 0)
            busy += (busy.empty() ? "" : ", ") + std::string("CanDev0's transmit queue (about ") +
                    std::to_string(waiting) + " frames)";
        if (state().task->running())
            busy += (busy.empty() ? "" : ", ") + std::string("a VKBus request or confirmed send");
        return busy;
    });
    tool.addSummary([](Tool& t) {
        CanState& st = state();
        const BusTask& k = *st.task;
        const sim::CanController& controller = t.board().board().canController();
        platform::InterruptStatistics irq = platform::interruptStatistics(kCanVector);
        char text[400];
        std::snprintf(text, sizeof text, "CAN: %llu valid frames and %llu error frames on the bus",
                      static_cast<unsigned long long>(bus(t).validFrames()),
                      static_cast<unsigned long long>(bus(t).errorFrames()));
        t.trace().line(t.now(), "CanDev0", text);
        std::snprintf(text, sizeof text,
                      "VKBus: sent %u (refused %u, %llu discarded by stall recovery), received %u; "
                      "%u requests (%u answered), %u confirmed sends (%u done), %u timed out",
                      k.sent, k.dropped, static_cast<unsigned long long>(k.flushed), k.received, k.requests,
                      k.answers, k.confirms, k.confirmed, k.timeouts);
        t.trace().line(t.now(), "CanDev0", text);
        std::snprintf(text, sizeof text, "controller TEC %u REC %u%s; %llu interrupts", controller.tec(),
                      controller.rec(), controller.busOff() ? " (bus off)" : "", irq.handled + irq.defaulted);
        t.trace().line(t.now(), "CanDev0", text);
        st.log.flush();
    });
}};

// These objects register the commands while static objects are initialised, before a Tool runs a
// scenario; the handlers look up the task and peers only when called.
const RegisterCommand canAppCommand{
    {"can", "can send|request|confirm id=X [data=HEX] [size=N] [count=N] | can listen|unlisten | can log FILE [epoch=S] | can quiet",
     canCommand}};
const RegisterCommand canPeerCommand{
    {"canpeer", "canpeer NAME answer id=X data=HEX [delay=100us] [std] | canpeer NAME send id=X [data=HEX] [dlc=N] "
                "[remote=DLC] [std] [at=TIME] [count=N] [gap=TIME] | canpeer NAME leave|join|silent|acknowledge",
     peerCommand}};
const RegisterCommand canBusCommand{{"canbus", "canbus dominant|release", busCommand}};

} // namespace

} // namespace boardsim
