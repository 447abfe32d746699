// boardsim: boots the kernel on the simulated board and plays scenarios on
// the board's lines while an application side answers as the application's
// tasks would. This header is what a scenario module (DMX, RDM, firmware,
// CAN, and the devices still to come) needs: the command registry, the
// scenario line with its checked words, the tool context, the trace, the
// DMX lines' timelines and the application's DMX port task.
#pragma once

#include "harness/simulated_board.h"
#include "platform/application.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {
class RegisterTrace;
}

namespace boardsim {

// A malformed or impossible scenario line; the runner adds FILE:LINE.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run that ended in a failure the scenario asked to be told about (a
// `sync strict` that reached its limit); exit status 1.
class RunFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Printable form of a word taken from a file: bytes outside printable ASCII
// as \xNN.
std::string shown(const std::string& text);

// One scenario line: the words and the key=value options. Every word and
// option a handler asks for is marked as used; after the handler the runner
// calls finish(), which refuses anything the command did not take, naming it.
class Command {
public:
    Command(std::string origin, int line) : origin_(std::move(origin)), line_(line) {}
    void addWord(std::string word);
    void addOption(std::string key, std::string value);

    const std::string& origin() const { return origin_; }
    int line() const { return line_; }
    std::string where() const { return origin_ + ":" + std::to_string(line_); }
    const std::string& name() const { return words_.front(); }
    bool empty() const { return words_.empty(); }

    // Positional word `index` (0 is the command name); missing: an error
    // naming `what`.
    const std::string& word(size_t index, const char* what) const;
    bool hasWord(size_t index) const { return index < words_.size(); }
    // A bare word among the words not taken yet ("std"); `std=1` is refused.
    bool flag(const char* name) const;
    // Every word from `index` on and every option, as written (note).
    std::string rest(size_t index) const;
    // Positional words from `index` on (hex bytes), each marked used.
    std::vector<std::string> wordsFrom(size_t index) const;

    bool has(const std::string& key) const;
    // Typed option access; a missing key gives the fallback, a malformed or
    // out-of-range value throws ScenarioError naming the option.
    uint64_t number(const std::string& key, uint64_t fallback) const;
    uint64_t number(const std::string& key, uint64_t fallback, uint64_t min, uint64_t max) const;
    bool boolean(const std::string& key, bool fallback) const; // 0 or 1
    sim::Time duration(const std::string& key, sim::Time fallback) const;
    std::string text(const std::string& key, const std::string& fallback) const;
    std::string choice(const std::string& key, const std::string& fallback,
                       std::initializer_list<const char*> allowed) const;

    // Refuses every word and option no accessor took.
    void finish() const;

private:
    std::string origin_;
    int line_;
    std::vector<std::string> words_;
    std::map<std::string, std::string> options_;
    mutable std::vector<bool> usedWords_;
    mutable std::set<std::string> usedOptions_;
    mutable std::vector<std::string> known_; // options and flags asked for, in order
    void know(const std::string& key) const;
};

// Parsing of values written in scenarios.
uint64_t parseNumber(const std::string& text, const char* what);       // 12, 0x1F
sim::Time parseDuration(const std::string& text, const char* what);    // 88us, 1.5ms, 2s, 100ns
std::vector<uint8_t> parseHexBytes(const std::vector<std::string>& words); // "CC 01 18" or "CC0118"
std::string hexBytes(const uint8_t* data, size_t count, size_t limit = 16);
// Simulated time as the trace and the candump log write it: seconds with
// microseconds, cut (not rounded) to the microsecond.
std::string secondsText(sim::Time time);

// Timestamped output lines (stdout), warnings (stderr).
class Trace {
public:
    void line(sim::Time time, const std::string& source, const std::string& text);
    void verboseLine(sim::Time time, const std::string& source, const std::string& text);
    void setVerbose(bool verbose) { verbose_ = verbose; }
    bool verbose() const { return verbose_; }

private:
    bool verbose_ = false;
};

// A warning about a scenario line the board would legitimately ignore:
// FILE:LINE: warning: ... on stderr, and the run goes on.
void warn(const Command& c, const std::string& text);

class Tool;

// An application task woken by its device's notification.
class AppTask {
public:
    virtual ~AppTask() = default;
    virtual IODevice device() const = 0;
    virtual void notified(Tool& tool) = 0;
};

// The application's port task for one DMX port ("DmxDev1"/"DmxDev2"): waits
// for the notification, reads status 1, and hands the event to the handler
// registered for its kind. It reads the quality registers as the real task
// does and reports what changed.
class PortTask : public AppTask {
public:
    struct Event {
        uint32_t mode, frameKind, eventKind, rxState, errorCount, breakErrorState;
    };
    struct Statistics {
        uint32_t rdmChecksumErrors, rdmPacketsAccepted, dmxFramesAccepted, spare, breakCount, acceptedLength,
            candidateLength, candidateRepeats;
    };
    using Handler = std::function<void(Tool&, PortTask&, const Event&)>;

    PortTask(const char* deviceName, const char* regionName, unsigned usartIndex);

    IODevice device() const override { return device_; }
    void notified(Tool& tool) override;

    const std::string& name() const { return name_; }
    uint8_t* region() const { return region_; }
    unsigned usartIndex() const { return usartIndex_; }
    sim::Board::SerialPort& serial(Tool& tool);

    Value read(uint32_t reg);
    void write(uint32_t reg, Value value);
    Event event();
    Statistics statistics();

    // Handlers of event kinds; modules add theirs (RDM 4-6, firmware 7-9).
    void onEvent(uint32_t kind, Handler handler) { handlers_[kind] = std::move(handler); }

    // Quality figures as the port task keeps them (registers 4, 5, 6, 8).
    struct Quality {
        uint64_t framesAccepted = 0;
        uint64_t errors = 0;
        uint64_t frameEvents = 0;
        uint64_t events = 0;
        uint32_t acceptedLength = 0;
        uint32_t startCode = 0;
    };
    const Quality& quality() const { return quality_; }
    void pollQuality(Tool& tool, bool report);
    uint32_t footprint() const { return footprint_; }
    void setFootprint(uint32_t footprint) { footprint_ = footprint; }
    // While an upload runs the port's accepted length is 0 by design; the
    // task does not report it as a new length.
    void setUploading(bool uploading) { uploading_ = uploading; }

private:
    void frameEvent(Tool& tool);

    std::string name_;
    std::string regionName_;
    unsigned usartIndex_;
    IODevice device_ = nullptr;
    uint8_t* region_ = nullptr;
    std::map<uint32_t, Handler> handlers_;
    Quality quality_;
    uint32_t footprint_ = 0;
    std::vector<uint8_t> lastWindow_;
    bool sawFrame_ = false;
    bool uploading_ = false;
    sim::Time lastPoll_ = 0;
};

// What a scenario has set up on a DMX port so far, in the scenario's order
// (for the warnings about requests the port would ignore).
struct PortSetup {
    bool configured = false;
    bool rdm = false;
    bool firmware = false;
    uint32_t endSlot = 513;
};

// One step on a DMX line's timeline. feed() puts the step's signal on the
// controller, at most up to `horizon` ahead (a generator resumes where it
// stopped at the next call); it answers true once the step is complete.
class LineStep {
public:
    virtual ~LineStep() = default;
    virtual bool feed(Tool& tool, sim::DmxController& controller, sim::Time horizon) = 0;
    // What the step is, for a sync that reached its limit.
    virtual std::string what() const = 0;
};

// The timeline of one DMX line: steps in scenario order, each starting where
// the one before it ended on the line. Only a few milliseconds of signal are
// queued on the controller at a time, so a scenario of any length keeps a
// short queue.
class LineTrack : private sim::EventTarget {
public:
    LineTrack(Tool& tool, sim::DmxController& controller, std::string name);
    void add(std::unique_ptr<LineStep> step, const Command& c);
    // An action at this point of the line's timeline.
    void addAction(std::function<void(Tool&)> action, const Command& c, std::string what);
    bool busy() const;
    std::string describe() const;
    const std::string& name() const { return name_; }
    void pump();

private:
    void onEvent(uint32_t tag, uint64_t arg) override;
    struct Entry {
        std::unique_ptr<LineStep> step;
        std::string where;
    };
    Tool& tool_;
    sim::DmxController& controller_;
    std::string name_;
    std::deque<Entry> steps_;
    uint64_t generation_ = 0;
    bool scheduled_ = false;
};

// The running tool: the booted board, the trace, the application tasks.
class Tool : private sim::EventTarget {
public:
    explicit Tool(bool verbose);
    ~Tool();

    harness::SimulatedBoard& board() { return board_; }
    sim::Time now() const { return board_.now(); }
    Trace& trace() { return trace_; }

    // The DMX port tasks, by scenario name "dmx1" (DmxDev1) or "dmx2".
    PortTask& port(const std::string& name);
    PortTask* findPort(const std::string& name);
    // The timeline of a port's line, and what the scenario set up on it.
    LineTrack& track(const std::string& portName);
    std::vector<LineTrack*> tracks();
    PortSetup& setup(const std::string& portName);

    // Application tasks are woken `latency` after their device's
    // notification (the time the scheduler takes to run them).
    void addTask(AppTask* task);
    void setLatency(sim::Time latency) { latency_ = latency; }
    sim::Time latency() const { return latency_; }

    // Advances simulated time, serving the application tasks.
    void runFor(sim::Time duration);
    void runUntil(sim::Time t);
    // Runs until every line, bus and application queue is empty (or `limit`
    // passes); answers what is still busy (empty when everything finished).
    std::string sync(sim::Time limit);
    // Modules tell sync() what keeps them busy ("" when idle); `busy` is
    // asked every simulated millisecond, `what` only for the report.
    void addBusyCheck(std::function<bool()> busy, std::function<std::string()> what)
    {
        busyChecks_.push_back(BusyCheck{std::move(busy), std::move(what)});
    }
    void addBusyCheck(std::function<std::string()> what)
    {
        busyChecks_.push_back(BusyCheck{[what] { return !what().empty(); }, what});
    }
    std::string busy();
    bool anyBusy() const;

    // Printed at the end of the run, in the order added.
    void addSummary(std::function<void(Tool&)> summary) { summaries_.push_back(std::move(summary)); }
    void printSummary();
    // Called after every simulated event (watchers of the board: the VCD
    // writer); keep it cheap.
    void addAfterEvent(std::function<void()> hook) { afterEvent_.push_back(std::move(hook)); }

    // Prints kernel console lines not shown yet.
    void flushConsole();

private:
    void onEvent(uint32_t tag, uint64_t arg) override;

    harness::SimulatedBoard board_;
    size_t consoleShown_ = 0;
    Trace trace_;
    std::vector<std::unique_ptr<PortTask>> ports_;
    std::vector<std::unique_ptr<LineTrack>> tracks_;
    PortSetup setups_[2];
    std::vector<AppTask*> tasks_;
    std::vector<bool> pending_;
    sim::Time latency_ = 20 * sim::kUs;
    struct BusyCheck {
        std::function<bool()> busy;
        std::function<std::string()> what;
    };
    std::vector<BusyCheck> busyChecks_;
    std::vector<IODevice> taskDevices_;
    const std::string* console_ = nullptr;
    size_t consoleSeen_ = 0;
    sim::RegisterTrace* registerTrace_ = nullptr;
    unsigned long long notificationsSeen_ = ~0ull;
    std::vector<std::function<void(Tool&)>> summaries_;
    std::vector<std::function<void()>> afterEvent_;
};

// --- commands ---------------------------------------------------------------
//
// A module registers each of its commands once, from a static object in its
// own file:
//
//     const RegisterCommand gpioCommand{{"gpio", "gpio set LINE 0|1 | gpio watch LINE", gpioHandler}};
//
// The handler is called at the command's place in the scenario, with the
// simulated clock at the scenario's present time. It takes its words with
// Command's accessors (word, flag, number, duration, ...): whatever it does
// not take is refused after it returns. What must happen at a DMX line's
// place in time goes on that line's track (Tool::track). A module that needs
// set-up once the board has booted (tasks, event handlers, summaries)
// registers it with RegisterModule.

using CommandHandler = std::function<void(Tool&, const Command&)>;

struct CommandSpec {
    std::string name;  // first word of the line
    std::string usage; // synopsis for --commands and error messages
    CommandHandler handler;
};

struct RegisterCommand {
    explicit RegisterCommand(CommandSpec spec);
};

struct RegisterModule {
    explicit RegisterModule(std::function<void(Tool&)> start);
};

const std::vector<CommandSpec>& commands();
void startModules(Tool& tool);

// Reads a scenario through before it runs: every line's form (no NUL or
// control characters, no option twice) and command name. What a command
// makes of its words is checked when the line runs.
void checkScenario(std::istream& in, const std::string& origin);

// Reads a scenario line by line and runs each line as it is read, so a
// scenario file of any length is never held whole. Errors carry FILE:LINE.
void runScenario(Tool& tool, std::istream& in, const std::string& origin);

// The built-in demo scenario.
extern const char* const kDemoScenario;

} // namespace boardsim
