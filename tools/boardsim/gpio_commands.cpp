// Scenario commands for the GPIO lines: the application's VK_gpio task on
// "GpioDev0" (lines set up by pin type, single lines armed for events,
// outputs driven, lines read, events read on every notification until
// register 2 answers non-zero), and the world on the pins (levels driven or
// released, pulses, a trace of a pin's level).
#include "tools/boardsim/boardsim.h"

#include "platform/host.h"

#include <cctype>
#include <cstdio>
#include <map>

namespace boardsim {

namespace {

constexpr Value kStateHigh = 1, kStateLow = 2, kStateToggle = 3;
constexpr Value kVectorBase[5] = {37, 69, 0, 101, 0};

struct Pin {
    Value port;
    Value line;
    Value index() const { return port * 32 + line; }
    Value word(Value type = 0, Value state = 0) const { return port | (line << 3) | (type << 8) | (state << 12); }
};

// "PD4": controller letter A-E and line 0-31.
Pin parsePin(const std::string& text)
{
    if (text.size() < 3 || std::toupper(static_cast<unsigned char>(text[0])) != 'P')
        throw ScenarioError("pin '" + text + "' is not of the form PA0..PE31");
    int port = std::toupper(static_cast<unsigned char>(text[1])) - 'A';
    uint64_t line = parseNumber(text.substr(2), "line");
    if (port < 0 || port > 4 || line > 31)
        throw ScenarioError("pin '" + text + "' is not of the form PA0..PE31");
    return Pin{static_cast<Value>(port), static_cast<Value>(line)};
}

std::string pinName(Value port, Value line)
{
    char text[8];
    std::snprintf(text, sizeof text, "P%c%u", 'A' + static_cast<int>(port), line);
    return text;
}

Value parseState(const std::string& text)
{
    if (text == "high")
        return kStateHigh;
    if (text == "low")
        return kStateLow;
    if (text == "toggle")
        return kStateToggle;
    throw ScenarioError("state '" + text + "' is not high, low or toggle");
}

const char* levelText(Value state) { return state == kStateHigh ? "high" : state == kStateLow ? "low" : "unknown"; }

// The application's VK_gpio task.
class GpioTask : public AppTask {
public:
    explicit GpioTask(Tool& tool) : tool_(tool)
    {
        if (RequestIODevice("GpioDev0", &device_) != Success)
            throw ScenarioError("no device GpioDev0 after boot");
    }
    IODevice device() const override { return device_; }

    // Each wake-up reads register 2 until it answers non-zero, handing each
    // event to the pin's callback (here: the trace and a count).
    void notified(Tool& tool) override
    {
        Value event = 0;
        while (ReadIODeviceRegister(device_, 2, &event) == 0) {
            Value port = event & 7u, line = (event >> 3) & 31u, type = (event >> 8) & 15u;
            Value state = (event >> 12) & 3u;
            ++events_[port * 32 + line];
            ++total_;
            tool.trace().line(tool.now(), "VK_gpio",
                              pinName(port, line) + " event: " + levelText(state) + " (type " +
                                  std::to_string(type) + ")");
        }
    }

    void write(Value reg, Value value, const std::string& what)
    {
        Error answer = WriteIODeviceRegister(device_, reg, value);
        if (answer != 0)
            tool_.trace().line(tool_.now(), "VK_gpio", what + ": refused (" + std::to_string(answer) + ")");
    }

    Value read(const Pin& pin)
    {
        write(3, pin.word(), "select " + pinName(pin.port, pin.line));
        Value value = 0;
        if (ReadIODeviceRegister(device_, 1, &value) != 0)
            throw ScenarioError("read of " + pinName(pin.port, pin.line) + " refused");
        return value;
    }

    unsigned long long total() const { return total_; }
    const std::map<Value, unsigned long long>& perPin() const { return events_; }

private:
    Tool& tool_;
    IODevice device_ = nullptr;
    std::map<Value, unsigned long long> events_;
    unsigned long long total_ = 0;
};

struct GpioState {
    std::unique_ptr<GpioTask> task;
    std::map<Value, unsigned long long> changes; // traced pins' level changes
};

GpioState& state()
{
    static GpioState s;
    return s;
}

GpioTask& task()
{
    if (!state().task)
        throw ScenarioError("GpioDev0 is not running");
    return *state().task;
}

// gpio setup PIN type=N [state=high|low|toggle]
// gpio arm PIN rising|falling|both [filter]
// gpio drive PIN high|low|toggle
// gpio read PIN
void gpioCommand(Tool& tool, const Command& c)
{
    const std::string& verb = c.word(1, "what");
    Pin pin = parsePin(c.word(2, "pin"));
    std::string name = pinName(pin.port, pin.line);
    if (verb == "setup") {
        uint64_t type = c.number("type", 0);
        if (type > 15)
            throw ScenarioError("type must be 0-15");
        Value st = c.has("state") ? parseState(c.text("state", "")) : 0;
        task().write(1, pin.word(static_cast<Value>(type), st), "setup " + name);
    } else if (verb == "arm") {
        const std::string& edge = c.word(3, "rising|falling|both");
        bool filter = c.flag("filter");
        Value type = edge == "rising" ? 2 : edge == "falling" ? 4 : edge == "both" ? 6 : 0;
        if (type == 0)
            throw ScenarioError("arm takes rising, falling or both");
        task().write(1, pin.word(type + (filter ? 1 : 0)), "arm " + name);
    } else if (verb == "drive") {
        task().write(2, pin.word(0, parseState(c.word(3, "high|low|toggle"))), "drive " + name);
    } else if (verb == "read") {
        Value value = task().read(pin);
        tool.trace().line(tool.now(), "VK_gpio",
                          name + ": type " + std::to_string((value >> 8) & 15u) + ", " + levelText((value >> 12) & 3u));
    } else {
        throw ScenarioError("gpio takes setup, arm, drive or read");
    }
}

// pin PIN high|low|release [at=TIME]
// pin PIN pulse width=TIME [level=low|high] [at=TIME] [count=N] [gap=TIME]
// pin PIN watch
void pinCommand(Tool& tool, const Command& c)
{
    Pin pin = parsePin(c.word(1, "pin"));
    const std::string& verb = c.word(2, "what");
    sim::Pio& pio = tool.board().board().pio(static_cast<char>('A' + pin.port));
    sim::Time at = c.has("at") ? c.duration("at", 0) : tool.now();
    if (at < tool.now())
        throw ScenarioError("at= lies in the past");
    if (verb == "high" || verb == "low") {
        pio.driveExternalAt(at, pin.line, verb == "high");
    } else if (verb == "release") {
        pio.releaseExternalAt(at, pin.line);
    } else if (verb == "pulse") {
        sim::Time width = c.duration("width", 0);
        if (width == 0)
            throw ScenarioError("pulse needs width=");
        bool level = c.text("level", "low") == "high";
        uint64_t count = c.number("count", 1);
        sim::Time gap = c.duration("gap", width);
        for (uint64_t i = 0; i < count; ++i) {
            sim::Time start = at + i * (width + gap);
            pio.driveExternalAt(start, pin.line, level);
            pio.releaseExternalAt(start + width, pin.line);
        }
    } else if (verb == "watch") {
        std::string name = pinName(pin.port, pin.line);
        Value index = pin.index();
        pio.addListener(pin.line, [&tool, name, index](unsigned, bool level) {
            ++state().changes[index];
            tool.trace().verboseLine(tool.now(), name, level ? "high" : "low");
        });
    } else {
        throw ScenarioError("pin takes high, low, release, pulse or watch");
    }
}

const RegisterModule gpioModule{[](Tool& tool) {
    GpioState& s = state();
    s.changes.clear();
    s.task = std::make_unique<GpioTask>(tool);
    tool.addTask(s.task.get());
    tool.addSummary([](Tool&) {
        GpioState& st = state();
        if (st.task->total() == 0 && st.changes.empty())
            return;
        std::printf("GpioDev0: %llu events read", st.task->total());
        for (const auto& [index, count] : st.task->perPin()) {
            Value port = index / 32, line = index % 32;
            platform::InterruptStatistics irq =
                platform::interruptStatistics(kVectorBase[port] != 0 ? kVectorBase[port] + line : 0);
            std::printf("; %s %llu events, %llu interrupts", pinName(port, line).c_str(), count,
                        irq.handled + irq.defaulted);
        }
        for (const auto& [index, count] : st.changes)
            std::printf("; %s changed %llu times", pinName(index / 32, index % 32).c_str(), count);
        std::printf("\n");
    });
}};

const RegisterCommand gpioAppCommand{
    {"gpio", "gpio setup PIN type=N [state=high|low|toggle] | gpio arm PIN rising|falling|both [filter] | "
             "gpio drive PIN high|low|toggle | gpio read PIN",
     gpioCommand}};
const RegisterCommand pinCommandSpec{
    {"pin", "pin PIN high|low|release [at=TIME] | pin PIN pulse width=TIME [level=low|high] [at=TIME] [count=N] "
            "[gap=TIME] | pin PIN watch",
     pinCommand}};

} // namespace

} // namespace boardsim
