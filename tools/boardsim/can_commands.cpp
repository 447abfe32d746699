// Scenario commands for the CAN bus: module boards on the bus (answering
// remote frames, sending frames at chosen times, leaving the bus), the
// application's bus task VKBus on "CanDev0" (sends, requests with their
// 10 ms wait, confirmed sends with their 50 ms wait, receive observers), a
// held-dominant fault, and a trace of every frame on the bus in the
// candump log format.
#include "tools/boardsim/boardsim.h"

#include "harness/can_application.h"

#include "platform/host.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace boardsim {

namespace {

constexpr sim::Time kRequestWait = 10 * sim::kMs;   // VKBus waits 0.01 s for an answer
constexpr sim::Time kConfirmWait = 50 * sim::kMs;   // and 0.05 s for a confirmation
constexpr Value kCanVector = 17;

using harness::CanMessage;
using harness::CanRecord;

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

    // Reads status 1 until the read fails, then waits again.
    void notified(Tool& tool) override
    {
        CanMessage m{};
        while (ReadIODeviceStatus(device_, 1, &m, sizeof m) == 0) {
            ++messages;
            switch (m.type) {
            case 3:
                // An answer counts only while a request is running. One that arrives after the
                // timeout raises `messages` but is neither traced nor counted as answered.
                if (requestRunning_) {
                    requestRunning_ = false;
                    ++answers;
                    tool.trace().line(tool.now(), "VKBus", "request answered: " + recordText(m.obj));
                }
                break;
            case 4:
                ++received;
                tool.trace().verboseLine(tool.now(), "VKBus", "received " + recordText(m.obj));
                break;
            case 5:
                if (confirmRunning_) {
                    confirmRunning_ = false;
                    ++confirmed;
                    tool.trace().line(tool.now(), "VKBus", "confirmed send done: " + recordText(m.obj));
                }
                break;
            default: {
                // Fill states: VKBus passes over them; shown when verbose.
                static const char* const levels[3] = {"low", "high", "full"};
                // Types 0 to 2 index the table; types above 5 are passed over, though `messages`
                // has counted them.
                if (m.type < 3)
                    tool.trace().verboseLine(tool.now(), "VKBus",
                                             std::string("transmit queue fill state ") + levels[m.type]);
                break;
            }
            }
        }
    }

    void send(const CanRecord& r)
    {
        if (WriteIODeviceStatus(device_, 1, &r, sizeof r) != 0) {
            ++dropped;
            tool_.trace().verboseLine(tool_.now(), "VKBus", "send refused: " + recordText(r));
        } else {
            ++sent;
        }
        // This register is written after a refused record as well as after an accepted one.
        WriteIODeviceRegister(device_, 1, 0);
    }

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
};

// Outlives a single Tool, yet the task refers to its Tool and the peers are built on that Tool's
// scheduler and bus. canModule therefore renews both at each start.
struct CanState {
    std::unique_ptr<BusTask> task;
    std::map<std::string, std::unique_ptr<sim::CanPeer>> peers;
    std::ofstream log;
    uint64_t epoch = 0;
    bool traceFrames = true;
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
    // A peer comes into being the first time its name is used, so a misspelt name adds another
    // board instead of raising an error.
    auto it = peers.find(name);
    if (it == peers.end())
        it = peers.emplace(name, std::make_unique<sim::CanPeer>(tool.board().board().scheduler(), bus(tool), name))
                 .first;
    return *it->second;
}

uint32_t identifier(const Command& c, bool extended)
{
    if (!c.has("id"))
        throw ScenarioError("id= is required");
    uint64_t id = c.number("id", 0);
    // The check is made on the 64-bit value, before narrowing. An id such as 0x100000001 is
    // refused instead of turning into 1.
    if (id > (extended ? 0x1FFFFFFFu : 0x7FFu))
        throw ScenarioError(std::string("id out of range for a ") + (extended ? "29" : "11") + "-bit identifier");
    return static_cast<uint32_t>(id);
}

std::vector<uint8_t> dataOption(const Command& c)
{
    std::string text = c.text("data", "");
    if (text.empty())
        return {};
    std::vector<uint8_t> data = parseHexBytes({text}, 0);
    // record and frameOption copy these bytes into their frames without checking again, so this
    // limit is what bounds both copies.
    if (data.size() > 8)
        throw ScenarioError("data= holds at most 8 bytes");
    return data;
}

CanRecord record(const Command& c)
{
    CanRecord r{};
    r.id = identifier(c, true);
    std::vector<uint8_t> data = dataOption(c);
    // size= overrides the number of data bytes: data=0102 size=4 gives a size of 4 with the bytes
    // 01 02 00 00, since the record starts zeroed. Identifiers here are always 29 bits wide.
    r.size = static_cast<uint8_t>(c.has("size") ? c.number("size", 0) : data.size());
    std::copy(data.begin(), data.end(), r.data);
    return r;
}

sim::CanFrame frameOption(const Command& c)
{
    sim::CanFrame f;
    f.extended = !c.has("std");
    f.id = identifier(c, f.extended);
    // The value of remote= is the length code, and the function returns before data= or dlc= is
    // looked at.
    if (c.has("remote")) {
        f.remote = true;
        f.dlc = static_cast<uint8_t>(c.number("remote", 0) & 0xF);
        return f;
    }
    std::vector<uint8_t> data = dataOption(c);
    std::copy(data.begin(), data.end(), f.data);
    // The code is kept to four bits and may differ from the number of bytes given. Values 9 to 15
    // are allowed, so scenarios can send such length codes.
    f.dlc = static_cast<uint8_t>(c.has("dlc") ? c.number("dlc", 0) & 0xF : data.size());
    return f;
}

void canCommand(Tool&, const Command& c)
{
    const std::string& what = c.word(1, "send|request|confirm|listen|unlisten|log|quiet");
    // Relies on canModule having created the task, so the modules must be started before a
    // scenario runs.
    BusTask& task = *state().task;
    if (what == "send") {
        c.allowOptions({"id", "data", "size", "count"});
        CanRecord r = record(c);
        uint64_t count = c.number("count", 1);
        // A refused record does not end the loop; the task counts it in `dropped` and the rest are
        // still tried. count=0 sends nothing.
        for (uint64_t i = 0; i < count; ++i)
            task.send(r);
    } else if (what == "request") {
        c.allowOptions({"id", "size"});
        task.request(record(c));
    } else if (what == "confirm") {
        c.allowOptions({"id", "data", "size"});
        task.confirm(record(c));
    } else if (what == "listen" || what == "unlisten") {
        c.allowOptions({});
        task.listen(what == "listen");
    } else if (what == "log") {
        c.allowOptions({"epoch"});
        const std::string& file = c.word(2, "FILE");
        // Opening a stream that already has a file open fails, so an earlier log is closed first.
        // The new file is overwritten if it exists.
        state().log.close();
        state().log.open(file);
        if (!state().log)
            throw ScenarioError("cannot write '" + file + "'");
        state().epoch = c.number("epoch", 0);
    } else if (what == "quiet") {
        c.allowOptions({});
        // Silences the printed frames only; an open log file still receives them.
        state().traceFrames = false;
    } else {
        throw ScenarioError("unknown can command '" + what + "'");
    }
}

void peerCommand(Tool& tool, const Command& c)
{
    const std::string& name = c.word(1, "NAME");
    const std::string& what = c.word(2, "answer|send|leave|join|silent|acknowledge");
    sim::CanPeer& p = peer(tool, name);
    if (what == "answer") {
        c.allowOptions({"id", "data", "delay", "std"});
        bool extended = !c.has("std");
        p.answer(identifier(c, extended), extended, dataOption(c), c.duration("delay", 100 * sim::kUs));
    } else if (what == "send") {
        c.allowOptions({"id", "data", "dlc", "remote", "std", "at", "count", "gap"});
        sim::CanFrame f = frameOption(c);
        // at= is a point in simulated time, not a delay from now. With at=10ms gap=2ms count=3 the
        // frames are due at 10, 12 and 14 ms; without gap= they share one time.
        sim::Time at = c.duration("at", tool.now());
        sim::Time gap = c.duration("gap", 0);
        uint64_t count = c.number("count", 1);
        for (uint64_t i = 0; i < count; ++i)
            p.sendAt(at + i * gap, f);
    } else if (what == "leave") {
        p.leave();
    } else if (what == "join") {
        p.join();
    } else if (what == "silent" || what == "acknowledge") {
        p.setAcknowledge(what == "acknowledge");
    } else {
        throw ScenarioError("unknown canpeer command '" + what + "'");
    }
}

void busCommand(Tool& tool, const Command& c)
{
    const std::string& what = c.word(1, "dominant|release");
    if (what == "dominant" || what == "release") {
        bus(tool).holdDominant(what == "dominant");
        tool.trace().line(tool.now(), "can0", what == "dominant" ? "bus held dominant" : "bus released");
    } else {
        throw ScenarioError("unknown canbus command '" + what + "'");
    }
}

void frameOnBus(Tool& tool, const sim::CanBus::Record& r)
{
    CanState& s = state();
    // An unacknowledged frame is shown only in verbose mode and never enters the log file, which
    // holds acknowledged frames alone.
    if (!r.acknowledged) {
        tool.trace().verboseLine(r.end, "can0",
                                 "error frame: " + candumpFrame(r.frame) + " from " + bus(tool).nodeName(r.sender));
        return;
    }
    // Time is cut to whole microseconds and split into seconds and remainder, with the epoch added
    // to the seconds. With epoch=1000 a frame ending at 2.5 s is stamped (1002.500000).
    uint64_t micros = r.end / sim::kUs; // received at the end of the frame
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "(%llu.%06llu)", static_cast<unsigned long long>(s.epoch + micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    std::string line = std::string(stamp) + " can0 " + candumpFrame(r.frame);
    // The log line leaves out the sender's name, which is not part of the candump format; the
    // trace adds it in brackets.
    if (s.log.is_open())
        s.log << line << "\n";
    if (s.traceFrames)
        tool.trace().line(r.end, "can0", line + "   (" + bus(tool).nodeName(r.sender) + ")");
}

const RegisterModule canModule{[](Tool& tool) {
    // Runs after boot, because the new BusTask needs its device. What an earlier run left in the
    // shared state is cleared before the new task is made.
    CanState& s = state();
    s.peers.clear();
    s.log.close();
    s.traceFrames = true;
    s.task = std::make_unique<BusTask>(tool);
    // The tool gets a plain pointer while CanState keeps ownership, so the task must stay in place
    // as long as the tool serves it.
    tool.addTask(s.task.get());
    // The bus manager adds its receive observer at start.
    s.task->listen(true);
    // The callback holds a reference to the tool, which must stay alive while the bus reports
    // frames.
    bus(tool).onFrame([&tool](const sim::CanBus::Record& r) { frameOnBus(tool, r); });
    tool.addBusyCheck([] {
        // Frames queued at a peer that has left the bus do not count as busy, or sync would wait
        // for them until its limit.
        for (auto& entry : state().peers)
            if (entry.second->queued() != 0 && entry.second->onBus())
                return true;
        return false;
    });
    tool.addSummary([](Tool& t) {
        CanState& st = state();
        const BusTask& k = *st.task;
        const sim::CanController& controller = t.board().board().canController();
        platform::InterruptStatistics irq = platform::interruptStatistics(kCanVector);
        char text[400];
        std::snprintf(text, sizeof text,
                      "CAN: %llu valid frames and %llu error frames on the bus; VKBus sent %u (refused %u), "
                      "received %u, %u requests (%u answered), %u confirmed sends (%u done), %u timed out; "
                      "controller TEC %u REC %u%s; %llu interrupts",
                      static_cast<unsigned long long>(bus(t).validFrames()),
                      static_cast<unsigned long long>(bus(t).errorFrames()), k.sent, k.dropped, k.received,
                      k.requests, k.answers, k.confirms, k.confirmed, k.timeouts, controller.tec(), controller.rec(),
                      controller.busOff() ? " (bus off)" : "", irq.handled + irq.defaulted);
        t.trace().line(t.now(), "CanDev0", text);
        // The log stays open after the summary, so flushing here puts the frames written so far
        // into the file.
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
