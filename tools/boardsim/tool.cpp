// The running tool: the booted board with its application tasks, and the
// application's DMX port task.
#include "tools/boardsim/boardsim.h"

#include "platform/host.h"

#include <cstdio>
#include <cstring>

namespace boardsim {

namespace {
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
    // A copy of the slots at this moment, so that the comparison, the printed text and the stored
    // window all agree.
    std::vector<uint8_t> window(region_, region_ + footprint_);
    bool changed = window != lastWindow_;
    std::string text = "window " + std::to_string(footprint_) + " slots: " + hexBytes(window.data(), window.size());
    // The first frame is reported even if its window equals the initial lastWindow_; later ones
    // appear in the normal trace only when a slot differs.
    if (!sawFrame_)
        tool.trace().line(tool.now(), name_, "first frame event, " + text);
    else if (changed)
        tool.trace().line(tool.now(), name_, "window changed, " + text);
    else
        tool.trace().verboseLine(tool.now(), name_, "frame event, " + text);
    sawFrame_ = true;
    lastWindow_ = std::move(window);
    pollQuality(tool, true);
}

// Adds the device's counts to the running totals and, if report is set, traces errors and length
// changes. It is called after each frame event, on the periodic timer and once for the summary.
void PortTask::pollQuality(Tool& tool, bool report)
{
    // Registers 4 and 8 are added to the totals, so each read is treated as the count since the
    // previous one. Reads of 2 and then 0 errors give a total of 2 and one trace line. Another
    // reader of these registers would take counts away from the totals.
    uint32_t frames = read(4);
    uint32_t errors = read(8);
    uint32_t breakErrorState = read(9);
    uint32_t length = read(5);
    uint32_t startCode = read(6);
    quality_.framesAccepted += frames;
    quality_.errors += errors;
    // Without report, the stored length and start code also stay as they were.
    if (!report)
        return;
    if (errors != 0) {
        static const char* const kinds[3] = {"the last frame was accepted", "a line error ended the last packet",
                                             "the last frame was rejected"};
        tool.trace().line(tool.now(), name_,
                          std::to_string(errors) + " error" + (errors == 1 ? "" : "s") +
                              " counted (rejected frames, line or protocol errors); " +
                              (breakErrorState < 3 ? kinds[breakErrorState] : "?"));
    }
    if (length != quality_.acceptedLength && quality_.events != 0)
        tool.trace().line(tool.now(), name_, "accepted frame length now " + std::to_string(length) + " bytes");
    quality_.acceptedLength = length;
    quality_.startCode = startCode;
}

// --- Tool ----------------------------------------------------------------------

Tool::Tool(bool verbose)
{
    trace_.setVerbose(verbose);
    board_.boot();
    if (board_.stopped())
        throw ScenarioError("the board stopped during boot:\n" + board_.console());
    for (unsigned i = 0; i < 2; ++i) {
        static const char* const devices[2] = {"DmxDev1", "DmxDev2"};
        static const char* const regions[2] = {"_dmxbuf1", "_dmxbuf2"};
        // Serial ports are numbered from 1, hence i + 1. Each task sits in its own allocation, so
        // the raw pointer given to addTask stays valid when ports_ grows.
        ports_.push_back(std::make_unique<PortTask>(devices[i], regions[i], i + 1));
        addTask(ports_.back().get());
    }
    // Keeps sync waiting while either serial port's controller is busy.
    addBusyCheck([this] {
        for (unsigned i = 1; i <= 2; ++i)
            if (board_.board().serialPort(i).controller->busy())
                return true;
        return false;
    });
    // Starts the periodic poll; onEvent schedules each following one.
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
        throw ScenarioError("unknown port '" + name + "' (dmx1 or dmx2)");
    return *port;
}

// tasks_ and pending_ must stay the same length, since a task's index selects its flag and travels
// as the wake event's argument. The pointer is not owned here.
void Tool::addTask(AppTask* task)
{
    tasks_.push_back(task);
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
    // the latency; notifications that arrive meanwhile are not counted.
    scheduler.runUntil(t, [this, &scheduler] {
        for (size_t i = 0; i < tasks_.size(); ++i) {
            // The notification is taken first, even if a wake-up is already pending. With a
            // latency of 100us, one at 10.00ms schedules a wake at 10.10ms; another at 10.05ms is
            // consumed and adds no second call. With the operands swapped it would be left over
            // and cause an extra wake later.
            if (TakeIODeviceNotification(tasks_[i]->device()) && !pending_[i]) {
                pending_[i] = true;
                scheduler.after(latency_, this, kWakeTask, i);
            }
        }
        return false;
    });
    // Console text is flushed only after the scheduler returns, so it follows the trace lines of
    // the same run, and all its lines share one time stamp.
    flushConsole();
}

void Tool::flushConsole()
{
    // Kernel console lines, stamped with the time they were seen.
    const std::string& console = board_.console();
    while (consoleShown_ < console.size()) {
        size_t end = console.find('\n', consoleShown_);
        // An unfinished line stays unprinted; consoleShown_ still points at its start, so a later
        // flush prints it whole.
        if (end == std::string::npos)
            break;
        std::string line = console.substr(consoleShown_, end - consoleShown_);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        trace_.line(now(), "console", line);
        consoleShown_ = end + 1;
    }
}

void Tool::runFor(sim::Time duration) { runUntil(now() + duration); }

// Advances in 1ms steps until no busy check reports work or the limit is reached. Reaching the
// limit is not an error.
void Tool::sync(sim::Time limit)
{
    sim::Time end = now() + limit;
    auto busy = [this] {
        for (auto& check : busyChecks_)
            if (check())
                return true;
        return false;
    };
    while (busy() && now() < end)
        runFor(sim::kMs);
    // One more step runs in every case, giving tasks time to react to the last traffic. With
    // limit=2.5ms and a port that stays busy, three steps are followed by this one, 4ms in all.
    runFor(sim::kMs);
}

void Tool::printSummary()
{
    std::printf("\nSummary after %.6f simulated seconds\n", static_cast<double>(now()) / 1e9);
    for (auto& port : ports_) {
        // Receives status 2 as raw bytes: eight 32-bit values, 32 bytes. Order and size must
        // follow the device's layout, so unused fields have to stay.
        struct Stats {
            uint32_t rdmChecksumErrors, rdmPacketsAccepted, dmxFramesAccepted, spare, breakCount, acceptedLength,
                candidateLength, candidateRepeats;
        } s{};
        ReadIODeviceStatus(port->device(), 2, &s, sizeof s);
        // Brings in counts gathered since the last periodic poll, up to 100ms of them, without
        // printing trace lines in the middle of the summary. It must come before the totals are
        // printed.
        port->pollQuality(*this, false);
        const PortTask::Quality& q = port->quality();
        unsigned vector = port->name() == "DmxDev1" ? 13 : 14;
        platform::InterruptStatistics irq = platform::interruptStatistics(vector);
        std::printf("  %s: %u breaks, %u frames accepted, %llu frame events, %llu errors, accepted length %u,"
                    " %llu interrupts\n",
                    port->name().c_str(), s.breakCount, s.dmxFramesAccepted,
                    static_cast<unsigned long long>(q.frameEvents), static_cast<unsigned long long>(q.errors),
                    s.acceptedLength, irq.handled + irq.defaulted);
    }
    // Modules add their own lines here, after the ports and before any simulator faults.
    for (auto& summary : summaries_)
        summary(*this);
    const sim::Faults& faults = board_.board().faults();
    if (!faults.empty())
        std::printf("  simulator faults:\n%s", faults.describe().c_str());
}

} // namespace boardsim
