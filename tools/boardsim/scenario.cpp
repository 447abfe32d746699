// Scenario files: parsing of lines and values, the command registry, and the
// commands every scenario has (run, sync, latency, note).
#include "tools/boardsim/boardsim.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace boardsim {

namespace {

// A function-local static is built on first use. The RegisterCommand objects run during static
// initialization, whose order between source files is not fixed, so a plain global vector could
// still be unconstructed when one of them pushes into it.
std::vector<CommandSpec>& registry()
{
    static std::vector<CommandSpec> specs;
    return specs;
}

// Held the same way as the command registry, because module start functions are also added before
// main; startModules calls them later, once a Tool exists.
std::vector<std::function<void(Tool&)>>& moduleStarts()
{
    static std::vector<std::function<void(Tool&)>> starts;
    return starts;
}

// Linear search with an exact, case-sensitive match; if two specs share a name, the one registered
// first wins. The pointer refers into the registry vector, so a later registration may invalidate
// it.
const CommandSpec* findCommand(const std::string& name)
{
    for (const auto& spec : registry())
        if (spec.name == name)
            return &spec;
    return nullptr;
}

// Splits one line at whitespace into positional words and key=value options. For "sync limit=5s #
// wait" it yields words {"sync"} and options {limit: "5s"}. A blank or comment-only line gives no
// words, which runScenario skips.
Command parseLine(const std::string& text, int number)
{
    Command command;
    command.line = number;
    // Without a '#', find returns npos and substr keeps the whole line.
    std::string line = text.substr(0, text.find('#'));
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        // The first word is kept as a word even if it contains '=', so words[0] is the command
        // name whenever the line has content. A leading '=' gives an empty key and also stays a
        // word. A repeated key overwrites the earlier value.
        if (eq != std::string::npos && eq > 0 && !command.words.empty())
            command.options[word.substr(0, eq)] = word.substr(eq + 1);
        else
            command.words.push_back(word);
    }
    return command;
}

} // namespace

RegisterCommand::RegisterCommand(CommandSpec spec) { registry().push_back(std::move(spec)); }

RegisterModule::RegisterModule(std::function<void(Tool&)> start) { moduleStarts().push_back(std::move(start)); }

const std::vector<CommandSpec>& commands() { return registry(); }

// Runs in registration order, at the end of the Tool constructor, when the board is booted and
// both ports exist.
void startModules(Tool& tool)
{
    for (auto& start : moduleStarts())
        start(tool);
}

// --- values -----------------------------------------------------------------

uint64_t parseNumber(const std::string& text, const char* what)
{
    if (text.empty())
        throw ScenarioError(std::string("missing ") + what);
    size_t used = 0;
    uint64_t value = 0;
    try {
        // Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is octal 8 and "10" is ten.
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        throw ScenarioError(std::string("bad ") + what + " '" + text + "'");
    }
    // stoull stops at the first character it can't use, so "12abc" would pass as 12 without the
    // length check. It also accepts a minus sign and wraps, turning "-1" into
    // 18446744073709551615, hence the test of the first character.
    if (used != text.size() || text[0] == '-')
        throw ScenarioError(std::string("bad ") + what + " '" + text + "'");
    return value;
}

// Splits the text into a leading number and a unit suffix, then scales to nanoseconds: "1.5ms"
// becomes 1.5 * 1e6 = 1500000. The unit is mandatory, so a bare "5" is refused. A sign is not part
// of the number scan, so "-5ms" has an empty number and is refused too; results are never
// negative.
sim::Time parseDuration(const std::string& text, const char* what)
{
    size_t unitAt = 0;
    // The cast matters because isdigit is undefined for negative char values.
    while (unitAt < text.size() && (std::isdigit(static_cast<unsigned char>(text[unitAt])) || text[unitAt] == '.'))
        ++unitAt;
    std::string number = text.substr(0, unitAt);
    std::string unit = text.substr(unitAt);
    double scale = 0.0;
    if (unit == "ns")
        scale = 1.0;
    else if (unit == "us")
        scale = 1e3;
    else if (unit == "ms")
        scale = 1e6;
    else if (unit == "s")
        scale = 1e9;
    if (number.empty() || scale == 0.0)
        throw ScenarioError(std::string("bad ") + what + " '" + text + "' (write e.g. 88us, 1.5ms, 2s)");
    double value = 0.0;
    try {
        size_t used = 0;
        value = std::stod(number, &used);
        // The scan above accepts several dots, while stod stops at the second one; "1.2.3s" uses 3
        // of 5 characters and is rejected here.
        if (used != number.size())
            throw std::invalid_argument("trailing");
    } catch (const std::exception&) {
        throw ScenarioError(std::string("bad ") + what + " '" + text + "'");
    }
    double ns = value * scale;
    // The check comes before the conversion to an integer, so a huge value can't overflow llround.
    // Exactly 3600s still passes.
    if (ns > 3.6e12) // an hour of simulated time is plenty
        throw ScenarioError(std::string(what) + " '" + text + "' is too long");
    return static_cast<sim::Time>(std::llround(ns));
}

// Each word may hold one or more bytes, with or without 0x. Words are padded separately, so "1
// 0x203 ff" becomes 01 02 03 FF. No words from first onwards gives an empty vector.
std::vector<uint8_t> parseHexBytes(const std::vector<std::string>& words, size_t first)
{
    std::string digits;
    for (size_t i = first; i < words.size(); ++i) {
        std::string w = words[i];
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
            w = w.substr(2);
        for (char c : w) {
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw ScenarioError("bad hex byte '" + words[i] + "'");
        }
        // An odd digit count gets a leading zero, which keeps this word's digits from pairing with
        // those of the next one.
        digits += w.size() % 2 ? "0" + w : w;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string hexBytes(const uint8_t* data, size_t count, size_t limit)
{
    std::string text;
    // Room for a space, two digits and the terminating null.
    char byte[4];
    for (size_t i = 0; i < count && i < limit; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
        text += byte;
    }
    if (count > limit)
        text += " ...";
    return text;
}

// Index 0 is the command name, so arguments start at 1. The reference points into this Command and
// lives no longer than it does.
const std::string& Command::word(size_t index, const char* what) const
{
    if (index >= words.size())
        throw ScenarioError(std::string("missing ") + what);
    return words[index];
}

// The fallback applies only when the key is absent; "key=" with nothing after it reaches
// parseNumber and is an error. The key doubles as the value's name in the message.
uint64_t Command::number(const std::string& key, uint64_t fallback) const
{
    auto it = options.find(key);
    return it == options.end() ? fallback : parseNumber(it->second, key.c_str());
}

sim::Time Command::duration(const std::string& key, sim::Time fallback) const
{
    auto it = options.find(key);
    return it == options.end() ? fallback : parseDuration(it->second, key.c_str());
}

std::string Command::text(const std::string& key, const std::string& fallback) const
{
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

// Handlers call this before they act, so a misspelt option stops the command before it has changed
// anything. "sync limt=5s" reports unknown option 'limt' (known: limit).
void Command::allowOptions(std::initializer_list<const char*> known) const
{
    for (const auto& [key, value] : options) {
        bool ok = false;
        for (const char* k : known)
            ok |= key == k;
        if (!ok) {
            std::string list;
            for (const char* k : known)
                list += std::string(list.empty() ? "" : ", ") + k;
            throw ScenarioError("unknown option '" + key + "'" + (list.empty() ? "" : " (known: " + list + ")"));
        }
    }
}

// --- trace ------------------------------------------------------------------

void Trace::line(sim::Time time, const std::string& source, const std::string& text)
{
    // Time is in nanoseconds and is printed as seconds with microsecond digits: 1500000 shows as
    // 0.001500.
    std::printf("%12.6f  %-8s %s\n", static_cast<double>(time) / 1e9, source.c_str(), text.c_str());
}

void Trace::verboseLine(sim::Time time, const std::string& source, const std::string& text)
{
    if (verbose_)
        line(time, source, text);
}

// --- running a scenario -----------------------------------------------------

void runScenario(Tool& tool, const std::string& text, const std::string& origin)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        Command command = parseLine(line, number);
        if (command.words.empty())
            continue;
        try {
            const CommandSpec* spec = findCommand(command.words[0]);
            if (spec == nullptr)
                throw ScenarioError("unknown command '" + command.words[0] + "'");
            spec->handler(tool, command);
        } catch (const ScenarioError& error) {
            // Looked up again because the spec inside the try block is out of scope here. It is
            // null for an unknown command, which then gets no usage hint.
            const CommandSpec* spec = findCommand(command.words[0]);
            std::string usage = spec ? " (usage: " + spec->usage + ")" : "";
            throw ScenarioError(origin + ":" + std::to_string(number) + ": " + error.what() + usage);
        }
    }
}

namespace {

const RegisterCommand runCommand{{"run", "run DURATION", [](Tool& tool, const Command& c) {
                                      c.allowOptions({});
                                      tool.runFor(parseDuration(c.word(1, "duration"), "duration"));
                                  }}};

// Without a limit, waiting is capped at 60 simulated seconds.
const RegisterCommand syncCommand{{"sync", "sync [limit=DURATION]", [](Tool& tool, const Command& c) {
                                       c.allowOptions({"limit"});
                                       tool.sync(c.duration("limit", 60 * sim::kS));
                                   }}};

const RegisterCommand latencyCommand{{"latency", "latency DURATION   (application wake-up after a notification)",
                                      [](Tool& tool, const Command& c) {
                                          c.allowOptions({});
                                          tool.setLatency(parseDuration(c.word(1, "duration"), "latency"));
                                      }}};

// Parsing has already separated the options, so they are printed after the words: "note a k=v b"
// prints "a b k=v".
const RegisterCommand noteCommand{{"note", "note TEXT...", [](Tool& tool, const Command& c) {
                                       std::string text;
                                       for (size_t i = 1; i < c.words.size(); ++i)
                                           text += (i > 1 ? " " : "") + c.words[i];
                                       for (const auto& [k, v] : c.options)
                                           text += " " + k + "=" + v;
                                       tool.trace().line(tool.now(), "note", text);
                                   }}};

} // namespace

} // namespace boardsim
