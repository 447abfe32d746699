// The running tool: the booted board with its application tasks, and the
// application's DMX port task.
#include "tools/boardsim/boardsim.h"

#include "platform/host.h"
#include "sim/register_trace.h"
#include "tools/boardsim/options.h"

#include <algorithm>
#include <cstdio>

namespace boardsim {

Options& options()
{
    static Options o;
    return o;
}

namespace {
// --trace-registers: the accesses kept for the trace (each is printed as it
// completes; the ring only bounds what is held).
constexpr size_t kRegisterTraceCapacity = 4096;

// Tags that Tool passes to the scheduler and gets back in onEvent. kWakeTask carries a task index
// as its argument; kQualityPoll needs none.
enum : uint32_t { kWakeTask = 1, kQualityPoll = 2 };
// The port task's look at its quality registers when no event wakes it.
constexpr sim::Time kQualityPollPeriod = 100 * sim::kMs;

// Names used in scenarios, in the same order as ports_; findPort relies on the shared index. The
// devices themselves have other names.
const char* const kPortNames[2] = {"dmx1", "dmx2"};
} // namespace

// --- PortTask ----------------------------------------------------------------

PortTask::PortTask(const char* deviceName, const char* regionName, unsigned usartIndex)
    : name_(deviceName), regionName_(regionName), usartIndex_(usartIndex)
{
    // Both lookups need a booted board, so Tool creates its ports only after boot. A failed lookup
    // throws and leaves no half-built task.
    if (RequestIODevice(deviceName, &device_) != Success)
        throw ScenarioError(std::string("device ") + deviceName + " is not registered");
    void* start = nullptr;
    Value length = 0;
    if (RequestMemoryRegion(regionName, &start, &length) != Success)
        throw ScenarioError(std::string("region ") + regionName + " is not in the memory map");
    region_ = static_cast<uint8_t*>(start);
}

sim::Board::SerialPort& PortTask::serial(Tool& tool) { return tool.board().board().serialPort(usartIndex_); }

Value PortTask::read(uint32_t reg)
{
    Value value = 0;
    if (ReadIODeviceRegister(device_, reg, &value) != 0)
        throw ScenarioError(name_ + ": read of register " + std::to_string(reg) + " refused");
    return value;
}

void PortTask::write(uint32_t reg, Value value)
{
    if (WriteIODeviceRegister(device_, reg, value) != 0)
        throw ScenarioError(name_ + ": write of register " + std::to_string(reg) + " refused");
}

// Status 1 is copied as raw bytes into Event, so its layout must match what the device writes.
PortTask::Event PortTask::event()
{
    Event e{};
    if (ReadIODeviceStatus(device_, 1, &e, sizeof e) != 0)
        throw ScenarioError(name_ + ": read status 1 refused");
    return e;
}

PortTask::Statistics PortTask::statistics()
{
    Statistics s{};
    if (ReadIODeviceStatus(device_, 2, &s, sizeof s) != 0)
        throw ScenarioError(name_ + ": read status 2 refused");
    return s;
}

// Called from Tool::onEvent once the wake-up latency has passed. Kind 1 goes to frameEvent even if
// a handler is registered for it; other kinds go to their handler, or are traced when there is
// none.
void PortTask::notified(Tool& tool)
{
    Event e = event();
    // Counted before dispatch, because pollQuality announces length changes only once an event has
    // been seen, and frameEvent calls it.
    ++quality_.events;
    auto it = handlers_.find(e.eventKind);
    if (e.eventKind == 1)
        frameEvent(tool);
    else if (it != handlers_.end())
        it->second(tool, *this, e);
    else
        tool.trace().line(tool.now(), name_,
                          "event " + std::to_string(e.eventKind) + " (mode " + std::to_string(e.mode) +
                              ", rxState " + std::to_string(e.rxState) + ")");
}

void PortTask::frameEvent(Tool& tool)
{
    ++quality_.frameEvents;
    bool changed = lastWindow_.size() != footprint_ || !std::equal(lastWindow_.begin(), lastWindow_.end(), region_);
    if (!sawFrame_ || changed || tool.trace().verbose()) {
        std::string text = "window " + std::to_string(footprint_) + " slots: " + hexBytes(region_, footprint_);
        tool.trace().line(tool.now(), name_,
                          !sawFrame_ ? "first frame event, " + text
                          : changed  ? "window changed, " + text
                                     : "frame event, " + text);
    }
    sawFrame_ = true;
    if (changed)
        lastWindow_.assign(region_, region_ + footprint_);
    pollQuality(tool, true);
}

void PortTask::pollQuality(Tool& tool, bool report)
{
    uint32_t frames = read(4);
    uint32_t errors = read(8);
    uint32_t breakErrorState = read(9);
    uint32_t length = read(5);
    uint32_t startCode = read(6);
    quality_.framesAccepted += frames;
    quality_.errors += errors;
    sim::Time since = tool.now() - lastPoll_;
    lastPoll_ = tool.now();
    if (!report)
        return;
    if (errors != 0) {
        static const char* const kinds[3] = {"the last frame was accepted", "a line error ended the last packet",
                                             "the last frame was rejected"};
        char interval[32];
        std::snprintf(interval, sizeof interval, "%.1f ms", static_cast<double>(since) / 1e6);
        tool.trace().line(tool.now(), name_,
                          std::to_string(errors) + " error" + (errors == 1 ? "" : "s") + " in the last " +
                              interval + " (register 8: rejected frames, line or protocol errors; " +
                              std::to_string(quality_.errors) + " in all); " +
                              (breakErrorState < 3 ? kinds[breakErrorState] : "?"));
    }
    // Length 0 is the port's state during and after a firmware upload
    // until a frame is accepted again, not a frame length.
    if (length != quality_.acceptedLength && length != 0 && quality_.acceptedLength != 0 && !uploading_)
        tool.trace().line(tool.now(), name_, "accepted frame length now " + std::to_string(length) + " bytes");
    if (length != 0)
        quality_.acceptedLength = length;
    quality_.startCode = startCode;
}

// --- LineTrack -------------------------------------------------------------------

namespace {
// The controller is given this much signal ahead of the line; the track is
// topped up when less than kTrackLead is left.
constexpr sim::Time kTrackAhead = 10 * sim::kMs;
constexpr sim::Time kTrackLead = 3 * sim::kMs;

class ActionStep : public LineStep {
public:
    ActionStep(std::function<void(Tool&)> action, std::string what) : action_(std::move(action)), what_(std::move(what)) {}
    bool feed(Tool& tool, sim::DmxController& controller, sim::Time) override
    {
        Tool* t = &tool;
        auto action = std::move(action_);
        controller.then([t, action] { action(*t); });
        return true;
    }
    std::string what() const override { return what_; }

private:
    std::function<void(Tool&)> action_;
    std::string what_;
};
} // namespace

LineTrack::LineTrack(Tool& tool, sim::DmxController& controller, std::string name)
    : tool_(tool), controller_(controller), name_(std::move(name))
{
}

void LineTrack::add(std::unique_ptr<LineStep> step, const Command& c)
{
    steps_.push_back(Entry{std::move(step), c.where()});
    pump();
}

void LineTrack::addAction(std::function<void(Tool&)> action, const Command& c, std::string what)
{
    add(std::make_unique<ActionStep>(std::move(action), std::move(what)), c);
}

bool LineTrack::busy() const { return !steps_.empty() || controller_.busy(); }

std::string LineTrack::describe() const
{
    if (!steps_.empty())
        return name_ + " (" + steps_.front().step->what() + " of " + steps_.front().where + ")";
    return controller_.busy() ? name_ : "";
}

void LineTrack::pump()
{
    sim::Time horizon = tool_.now() + kTrackAhead;
    while (!steps_.empty() && controller_.finishTime() < horizon) {
        if (!steps_.front().step->feed(tool_, controller_, horizon))
            break;
        steps_.pop_front();
    }
    if (steps_.empty() || scheduled_)
        return;
    sim::Time next = controller_.finishTime() > kTrackLead ? controller_.finishTime() - kTrackLead : 0;
    if (next < tool_.now() + sim::kMs)
        next = tool_.now() + sim::kMs;
    scheduled_ = true;
    tool_.board().board().scheduler().at(next, this, 1, ++generation_);
}

void LineTrack::onEvent(uint32_t, uint64_t arg)
{
    if (arg != generation_)
        return;
    scheduled_ = false;
    pump();
}

// --- Tool ----------------------------------------------------------------------

Tool::Tool(bool verbose)
{
    trace_.setVerbose(verbose);
    if (options().traceRegisters) {
        // Each access as a trace line, from power-up on (the boot's too).
        // The trace's entry text starts with its time in microseconds.
        registerTrace_ = &board_.traceRegisters(kRegisterTraceCapacity, [this](const std::string& entry) {
            double us = 0.0;
            size_t rest = entry.find(" us  ");
            if (std::sscanf(entry.c_str(), "%lf", &us) != 1 || rest == std::string::npos)
                return trace_.line(now(), "register", entry);
            trace_.line(static_cast<sim::Time>(us * 1000.0 + 0.5), "register", entry.substr(rest + 5));
        });
    }
    board_.bootWholeImage();
    if (board_.stopped())
        throw RunFailure("the board stopped during boot:\n" + board_.console());
    for (unsigned i = 0; i < 2; ++i) {
        static const char* const devices[2] = {"DmxDev1", "DmxDev2"};
        static const char* const regions[2] = {"_dmxbuf1", "_dmxbuf2"};
        ports_.push_back(std::make_unique<PortTask>(devices[i], regions[i], i + 1));
        addTask(ports_.back().get());
        tracks_.push_back(
            std::make_unique<LineTrack>(*this, *board_.board().serialPort(i + 1).controller, kPortNames[i]));
    }
    addBusyCheck(
        [this] {
            for (auto& track : tracks_)
                if (track->busy())
                    return true;
            return false;
        },
        [this] {
        std::string busy;
        for (auto& track : tracks_) {
            std::string what = track->describe();
            if (!what.empty())
                busy += (busy.empty() ? "" : ", ") + what;
        }
        return busy;
    });
    board_.board().scheduler().after(kQualityPollPeriod, this, kQualityPoll);
    startModules(*this);
    flushConsole();
}

Tool::~Tool() = default;

PortTask* Tool::findPort(const std::string& name)
{
    for (unsigned i = 0; i < 2; ++i)
        if (name == kPortNames[i])
            return ports_[i].get();
    return nullptr;
}

PortTask& Tool::port(const std::string& name)
{
    PortTask* port = findPort(name);
    if (port == nullptr)
        throw ScenarioError("unknown port '" + shown(name) + "' (dmx1 or dmx2)");
    return *port;
}

LineTrack& Tool::track(const std::string& portName)
{
    port(portName);
    return *tracks_[portName == kPortNames[0] ? 0 : 1];
}

std::vector<LineTrack*> Tool::tracks()
{
    std::vector<LineTrack*> list;
    for (auto& t : tracks_)
        list.push_back(t.get());
    return list;
}

PortSetup& Tool::setup(const std::string& portName)
{
    port(portName);
    return setups_[portName == kPortNames[0] ? 0 : 1];
}

void Tool::addTask(AppTask* task)
{
    tasks_.push_back(task);
    taskDevices_.push_back(task->device());
    pending_.push_back(false);
}

void Tool::onEvent(uint32_t tag, uint64_t arg)
{
    if (tag == kWakeTask && arg < tasks_.size()) {
        // Cleared before the task runs, so a notification raised while it works can schedule a
        // further wake-up.
        pending_[arg] = false;
        tasks_[arg]->notified(*this);
    } else if (tag == kQualityPoll) {
        for (auto& port : ports_)
            port->pollQuality(*this, true);
        board_.board().scheduler().after(kQualityPollPeriod, this, kQualityPoll);
    }
}

void Tool::runUntil(sim::Time t)
{
    sim::Scheduler& scheduler = board_.board().scheduler();
    // After every simulated event: a notified device wakes its task after
    // the latency (notifications that arrive meanwhile are not counted);
    // kernel console lines are printed at the time they appear.
    if (console_ == nullptr)
        console_ = &board_.console();
    scheduler.runUntil(t, [this, &scheduler] {
        unsigned long long notifications = platform::notificationCount();
        for (size_t i = 0; notifications != notificationsSeen_ && i < taskDevices_.size(); ++i) {
            if (TakeIODeviceNotification(taskDevices_[i]) && !pending_[i]) {
                pending_[i] = true;
                scheduler.after(latency_, this, kWakeTask, i);
            }
        }
        notificationsSeen_ = notifications;
        // A line still without its end stays unprinted until it is whole;
        // the console is looked at again only when it has grown.
        if (console_->size() != consoleSeen_) {
            consoleSeen_ = console_->size();
            flushConsole();
        }
        for (auto& hook : afterEvent_)
            hook();
        return false;
    });
    flushConsole();
}

void Tool::flushConsole()
{
    const std::string& console = board_.console();
    while (consoleShown_ < console.size()) {
        size_t end = console.find('\n', consoleShown_);
        if (end == std::string::npos)
            break;
        std::string line = console.substr(consoleShown_, end - consoleShown_);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (!line.empty() && line.front() == '\r') // the end of a "\n\r" line end
            line.erase(0, 1);
        trace_.line(now(), "console", line);
        consoleShown_ = end + 1;
    }
}

void Tool::runFor(sim::Time duration) { runUntil(now() + duration); }

bool Tool::anyBusy() const
{
    for (auto& check : busyChecks_)
        if (check.busy())
            return true;
    return false;
}

std::string Tool::busy()
{
    std::string all;
    for (auto& check : busyChecks_) {
        if (!check.busy())
            continue;
        std::string what = check.what();
        if (!what.empty())
            all += (all.empty() ? "" : ", ") + what;
    }
    return all;
}

std::string Tool::sync(sim::Time limit)
{
    sim::Time end = now() + limit;
    while (anyBusy() && now() < end)
        runFor(std::min<sim::Time>(sim::kMs, end - now()));
    std::string left = busy();
    runFor(sim::kMs);
    return left;
}

void Tool::printSummary()
{
    uint64_t traced = 0;
    if (registerTrace_ != nullptr) {
        // The summary's own reads are not part of the run.
        registerTrace_->flush();
        traced = registerTrace_->accessesRecorded();
        board_.stopTracingRegisters();
        registerTrace_ = nullptr;
    }
    flushConsole();
    if (consoleShown_ < board_.console().size()) {
        // A last console line without its end ("\n\r" line ends leave a
        // lone "\r" here).
        std::string rest = board_.console().substr(consoleShown_);
        rest.erase(std::remove(rest.begin(), rest.end(), '\r'), rest.end());
        if (!rest.empty())
            trace_.line(now(), "console", rest);
        consoleShown_ = board_.console().size();
    }
    std::printf("\nSummary after %s simulated seconds\n", secondsText(now()).c_str());
    if (traced != 0)
        std::printf("  %llu register accesses traced\n", static_cast<unsigned long long>(traced));
    for (auto& port : ports_) {
        PortTask::Statistics s = port->statistics();
        port->pollQuality(*this, false);
        const PortTask::Quality& q = port->quality();
        unsigned vector = port->name() == "DmxDev1" ? 13 : 14;
        platform::InterruptStatistics irq = platform::interruptStatistics(vector);
        std::printf("  %s: %u breaks, %u frames accepted, %llu frame events, %llu errors,\n"
                    "           accepted length %u, %llu interrupts\n",
                    port->name().c_str(), s.breakCount, s.dmxFramesAccepted,
                    static_cast<unsigned long long>(q.frameEvents), static_cast<unsigned long long>(q.errors),
                    s.acceptedLength, irq.handled + irq.defaulted);
    }
    for (auto& summary : summaries_)
        summary(*this);
    const sim::Faults& faults = board_.board().faults();
    if (!faults.empty())
        std::printf("  simulator faults:\n%s", faults.describe().c_str());
}

} // namespace boardsim
