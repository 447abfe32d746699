// boardsim: boots the kernel on the simulated board and plays scenarios on
// the board's lines while an application side answers as the application's
// tasks would. This header is what a scenario module (DMX, RDM, firmware,
// CAN) needs: the command registry, the tool context, the trace and the
// application's DMX port task.
#pragma once

#include "harness/simulated_board.h"
#include "platform/application.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace boardsim {

// A malformed or impossible scenario line; the runner adds the line number.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One scenario line: the words, and key=value options taken out of them.
struct Command {
    int line = 0;
    std::vector<std::string> words;           // positional words, command name first
    std::map<std::string, std::string> options; // key=value words

    const std::string& word(size_t index, const char* what) const;
    bool has(const std::string& key) const { return options.count(key) != 0; }
    // Typed option access; a missing key gives the fallback, a malformed
    // value throws ScenarioError.
    uint64_t number(const std::string& key, uint64_t fallback) const;
    sim::Time duration(const std::string& key, sim::Time fallback) const;
    std::string text(const std::string& key, const std::string& fallback) const;
    // Every option must be one of `known`, else ScenarioError.
    void allowOptions(std::initializer_list<const char*> known) const;
};

// Parsing of values written in scenarios.
uint64_t parseNumber(const std::string& text, const char* what);       // 12, 0x1F
sim::Time parseDuration(const std::string& text, const char* what);    // 88us, 1.5ms, 2s, 100ns
std::vector<uint8_t> parseHexBytes(const std::vector<std::string>& words, size_t first); // "CC 01 18" or "CC0118"
std::string hexBytes(const uint8_t* data, size_t count, size_t limit = 16);

// Timestamped output lines.
class Trace {
public:
    void line(sim::Time time, const std::string& source, const std::string& text);
    void verboseLine(sim::Time time, const std::string& source, const std::string& text);
    void setVerbose(bool verbose) { verbose_ = verbose; }
    bool verbose() const { return verbose_; }

private:
    bool verbose_ = false;
};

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
    using Handler = std::function<void(Tool&, PortTask&, const Event&)>;

    PortTask(const char* deviceName, const char* regionName, unsigned usartIndex);

    IODevice device() const override { return device_; }
    void notified(Tool& tool) override;

    const std::string& name() const { return name_; }
    uint8_t* region() const { return region_; }
    sim::Board::SerialPort& serial(Tool& tool);

    Value read(uint32_t reg);
    void write(uint32_t reg, Value value);
    Event event();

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

    // Application tasks are woken `latency` after their device's
    // notification (the time the scheduler takes to run them).
    void addTask(AppTask* task);
    void setLatency(sim::Time latency) { latency_ = latency; }
    sim::Time latency() const { return latency_; }

    // Advances simulated time, serving the application tasks.
    void runFor(sim::Time duration);
    void runUntil(sim::Time t);
    // Runs until every line and bus queue is empty (or `limit` passes).
    void sync(sim::Time limit);
    // Modules tell sync() when their generators are busy.
    void addBusyCheck(std::function<bool()> busy) { busyChecks_.push_back(std::move(busy)); }

    // Printed at the end of the run, in the order added.
    void addSummary(std::function<void(Tool&)> summary) { summaries_.push_back(std::move(summary)); }
    void printSummary();

    // Prints kernel console lines not shown yet.
    void flushConsole();

private:
    void onEvent(uint32_t tag, uint64_t arg) override;

    harness::SimulatedBoard board_;
    size_t consoleShown_ = 0;
    Trace trace_;
    std::vector<std::unique_ptr<PortTask>> ports_;
    std::vector<AppTask*> tasks_;
    std::vector<bool> pending_;
    sim::Time latency_ = 20 * sim::kUs;
    std::vector<std::function<bool()>> busyChecks_;
    std::vector<std::function<void(Tool&)>> summaries_;
};

// --- commands ---------------------------------------------------------------

using CommandHandler = std::function<void(Tool&, const Command&)>;

struct CommandSpec {
    std::string name;  // first word of the line
    std::string usage; // one-line synopsis for --help and error messages
    CommandHandler handler;
};

// Modules register their commands from a static object of this type.
struct RegisterCommand {
    explicit RegisterCommand(CommandSpec spec);
};

// A module's start-up hook, run once the board has booted (to add tasks,
// event handlers, summaries).
struct RegisterModule {
    explicit RegisterModule(std::function<void(Tool&)> start);
};

const std::vector<CommandSpec>& commands();
void startModules(Tool& tool);

// Runs a scenario text; errors carry "line N: ...".
void runScenario(Tool& tool, const std::string& text, const std::string& origin);

// The built-in demo scenario.
extern const char* const kDemoScenario;

} // namespace boardsim
