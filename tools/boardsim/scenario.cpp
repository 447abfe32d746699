// Scenario files: reading and checking lines and values, the command
// registry, and the commands every scenario has (run, sync, latency, note).
#include "tools/boardsim/boardsim.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <istream>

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

// A line longer than this is not a scenario line (a binary file, a file
// without line ends); reading stops there instead of filling memory.
constexpr size_t kMaxLine = 1 << 20;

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

std::string shown(const std::string& text)
{
    std::string out;
    for (unsigned char ch : text) {
        if (ch >= 0x20 && ch < 0x7F) {
            out += static_cast<char>(ch);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        }
    }
    return out;
}

// --- values -----------------------------------------------------------------

uint64_t parseNumber(const std::string& text, const char* what)
{
    if (text.empty())
        throw ScenarioError(std::string("missing value of ") + what);
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t first = hex ? 2 : 0;
    uint64_t value = 0;
    for (size_t i = first; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit = 0;
        if (std::isdigit(static_cast<unsigned char>(c)))
            digit = static_cast<unsigned>(c - '0');
        else if (hex && std::isxdigit(static_cast<unsigned char>(c)))
            digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        else
            throw ScenarioError(std::string("bad ") + what + " '" + shown(text) + "' (a number: 12 or 0x1F)");
        unsigned base = hex ? 16 : 10;
        if (value > (UINT64_MAX - digit) / base)
            throw ScenarioError(std::string(what) + " '" + shown(text) + "' is too large");
        value = value * base + digit;
    }
    if (first == text.size())
        throw ScenarioError(std::string("bad ") + what + " '" + shown(text) + "'");
    return value;
}

sim::Time parseDuration(const std::string& text, const char* what)
{
    size_t unitAt = 0;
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
    if (number.empty() || scale == 0.0 || number.find('.') != number.rfind('.') || number == ".")
        throw ScenarioError(std::string("bad ") + what + " '" + shown(text) + "' (write e.g. 88us, 1.5ms, 2s)");
    double ns = std::stod(number) * scale;
    if (ns > 3.6e12) // an hour of simulated time is plenty
        throw ScenarioError(std::string(what) + " '" + shown(text) + "' is more than an hour");
    if (ns != std::floor(ns))
        throw ScenarioError(std::string(what) + " '" + shown(text) + "' is not a whole number of nanoseconds");
    return static_cast<sim::Time>(ns);
}

std::vector<uint8_t> parseHexBytes(const std::vector<std::string>& words)
{
    std::vector<uint8_t> bytes;
    for (const std::string& word : words) {
        std::string w = word;
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
            w = w.substr(2);
        for (char c : w)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw ScenarioError("bad hex byte '" + shown(word) + "'");
        if (w.size() % 2 != 0)
            throw ScenarioError("hex '" + shown(word) + "' has an odd number of digits (write 0A, not A)");
        for (size_t i = 0; i < w.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoul(w.substr(i, 2), nullptr, 16)));
    }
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

std::string secondsText(sim::Time time)
{
    uint64_t micros = time / sim::kUs;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    return text;
}

// --- Command ------------------------------------------------------------------

void Command::addWord(std::string word)
{
    words_.push_back(std::move(word));
    usedWords_.push_back(words_.size() == 1);
}

void Command::addOption(std::string key, std::string value)
{
    if (options_.count(key) != 0)
        throw ScenarioError("option '" + shown(key) + "' given twice");
    options_.emplace(std::move(key), std::move(value));
}

void Command::know(const std::string& key) const
{
    for (const auto& k : known_)
        if (k == key)
            return;
    known_.push_back(key);
}

const std::string& Command::word(size_t index, const char* what) const
{
    if (index >= words_.size())
        throw ScenarioError(std::string("missing ") + what);
    usedWords_[index] = true;
    return words_[index];
}

bool Command::flag(const char* name) const
{
    know(name);
    if (options_.count(name) != 0)
        throw ScenarioError(std::string("'") + name + "' is a bare word: write " + name + ", not " + name + "=...");
    for (size_t i = 1; i < words_.size(); ++i) {
        if (!usedWords_[i] && words_[i] == name) {
            usedWords_[i] = true;
            return true;
        }
    }
    return false;
}

std::string Command::rest(size_t index) const
{
    std::string text;
    for (size_t i = index; i < words_.size(); ++i) {
        usedWords_[i] = true;
        text += (text.empty() ? "" : " ") + words_[i];
    }
    for (const auto& [k, v] : options_) {
        usedOptions_.insert(k);
        text += (text.empty() ? "" : " ") + k + "=" + v;
    }
    return text;
}

std::vector<std::string> Command::wordsFrom(size_t index) const
{
    std::vector<std::string> out;
    for (size_t i = index; i < words_.size(); ++i) {
        if (usedWords_[i])
            continue;
        usedWords_[i] = true;
        out.push_back(words_[i]);
    }
    return out;
}

bool Command::has(const std::string& key) const
{
    know(key);
    return options_.count(key) != 0;
}

std::string Command::text(const std::string& key, const std::string& fallback) const
{
    know(key);
    auto it = options_.find(key);
    if (it == options_.end())
        return fallback;
    usedOptions_.insert(key);
    return it->second;
}

uint64_t Command::number(const std::string& key, uint64_t fallback) const
{
    return has(key) ? parseNumber(text(key, ""), key.c_str()) : fallback;
}

uint64_t Command::number(const std::string& key, uint64_t fallback, uint64_t min, uint64_t max) const
{
    uint64_t v = number(key, fallback);
    if (has(key) && (v < min || v > max))
        throw ScenarioError(key + "=" + shown(text(key, "")) + " is out of range (" + std::to_string(min) + "-" +
                            std::to_string(max) + ")");
    return v;
}

bool Command::boolean(const std::string& key, bool fallback) const
{
    return number(key, fallback ? 1 : 0, 0, 1) != 0;
}

sim::Time Command::duration(const std::string& key, sim::Time fallback) const
{
    return has(key) ? parseDuration(text(key, ""), key.c_str()) : fallback;
}

std::string Command::choice(const std::string& key, const std::string& fallback,
                            std::initializer_list<const char*> allowed) const
{
    std::string value = text(key, fallback);
    std::string list;
    for (const char* a : allowed) {
        if (value == a)
            return value;
        list += std::string(list.empty() ? "" : ", ") + a;
    }
    throw ScenarioError(key + "=" + shown(value) + " (one of: " + list + ")");
}

void Command::finish() const
{
    for (size_t i = 1; i < words_.size(); ++i) {
        if (usedWords_[i])
            continue;
        for (const auto& k : known_)
            if (k == words_[i] && options_.count(k) == 0)
                throw ScenarioError("'" + k + "' needs a value (" + k + "=...)");
        throw ScenarioError("unexpected word '" + shown(words_[i]) + "'");
    }
    for (const auto& [key, value] : options_) {
        if (usedOptions_.count(key) != 0)
            continue;
        std::string list;
        for (const auto& k : known_)
            list += (list.empty() ? "" : ", ") + k;
        throw ScenarioError("unknown option '" + shown(key) + "'" +
                            (list.empty() ? " (this command takes none)" : " (this command takes: " + list + ")"));
    }
}

// --- trace ------------------------------------------------------------------

void Trace::line(sim::Time time, const std::string& source, const std::string& text)
{
    std::printf("%12s  %-8s %s\n", secondsText(time).c_str(), source.c_str(), text.c_str());
}

void Trace::verboseLine(sim::Time time, const std::string& source, const std::string& text)
{
    if (verbose_)
        line(time, source, text);
}

void warn(const Command& c, const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: warning: %s\n", c.where().c_str(), text.c_str());
}

// --- reading a scenario -----------------------------------------------------

namespace {

// Reads one line (without its end); false at the end of the input.
bool readLine(std::istream& in, std::string& line, const std::string& where)
{
    line.clear();
    char ch;
    bool any = false;
    while (in.get(ch)) {
        any = true;
        if (ch == '\n')
            return true;
        if (line.size() >= kMaxLine)
            throw ScenarioError(where + ": line longer than 1 MiB (is this a scenario file?)");
        line += ch;
    }
    if (in.bad())
        throw ScenarioError(where + ": read error");
    return any;
}

Command parseLine(const std::string& origin, int number, std::string text)
{
    if (number == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3); // a UTF-8 byte-order mark, as some editors write it
    if (!text.empty() && text.back() == '\r')
        text.pop_back(); // CRLF line ends
    Command command(origin, number);
    text = text.substr(0, text.find('#'));
    for (unsigned char ch : text) {
        if (ch == 0)
            throw ScenarioError("NUL byte in the line (is this a text file?)");
        if (ch < 0x20 && ch != '\t')
            throw ScenarioError("control character " + shown(std::string(1, static_cast<char>(ch))) +
                                " in the line");
    }
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t')
            ++end;
        if (end == at)
            break;
        std::string word = text.substr(at, end - at);
        at = end;
        size_t eq = word.find('=');
        if (eq != std::string::npos && eq > 0 && !command.empty())
            command.addOption(word.substr(0, eq), word.substr(eq + 1));
        else
            command.addWord(word);
    }
    return command;
}

void runLine(Tool& tool, const Command& command)
{
    const CommandSpec* spec = findCommand(command.name());
    if (spec == nullptr)
        throw ScenarioError("unknown command '" + shown(command.name()) + "' (boardsim --commands lists them)");
    try {
        spec->handler(tool, command);
        command.finish();
    } catch (const ScenarioError& error) {
        std::string text = error.what();
        if (text.find(" (usage: ") != std::string::npos)
            throw; // the command named the usage of its action itself
        throw ScenarioError(text + " (usage: " + spec->usage + ")");
    }
}

} // namespace

void checkScenario(std::istream& in, const std::string& origin)
{
    std::string text;
    int number = 0;
    while (readLine(in, text, origin + ":" + std::to_string(number + 1))) {
        ++number;
        try {
            Command command = parseLine(origin, number, text);
            if (!command.empty() && findCommand(command.name()) == nullptr)
                throw ScenarioError("unknown command '" + shown(command.name()) + "' (boardsim --commands lists them)");
        } catch (const ScenarioError& error) {
            throw ScenarioError(origin + ":" + std::to_string(number) + ": " + error.what());
        }
    }
}

void runScenario(Tool& tool, std::istream& in, const std::string& origin)
{
    std::string text;
    int number = 0;
    while (readLine(in, text, origin + ":" + std::to_string(number + 1))) {
        ++number;
        try {
            Command command = parseLine(origin, number, text);
            if (!command.empty())
                runLine(tool, command);
        } catch (const ScenarioError& error) {
            throw ScenarioError(origin + ":" + std::to_string(number) + ": " + error.what());
        } catch (const RunFailure& failure) {
            throw RunFailure(origin + ":" + std::to_string(number) + ": " + failure.what());
        }
    }
    // Signal still queued when the scenario ends is never played.
    std::string left = tool.busy();
    if (!left.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: warning: the scenario ends with %s still to play (end it with sync)\n",
                     origin.c_str(), left.c_str());
    }
}

// --- the commands of every scenario ---------------------------------------------

namespace {

void runCommand(Tool& tool, const Command& c)
{
    tool.runFor(parseDuration(c.word(1, "duration"), "duration"));
}

void syncCommand(Tool& tool, const Command& c)
{
    sim::Time limit = c.duration("limit", 60 * sim::kS);
    if (limit == 0)
        throw ScenarioError("limit=0 waits for nothing");
    bool strict = c.flag("strict");
    c.finish();
    std::string left = tool.sync(limit);
    if (left.empty())
        return;
    std::string text = "sync reached its limit of " + secondsText(limit) + " s with " + left + " still busy";
    tool.trace().line(tool.now(), "sync", text);
    if (strict)
        throw RunFailure(text);
    warn(c, text + " (add strict to fail the run on it)");
}

void latencyCommand(Tool& tool, const Command& c)
{
    tool.setLatency(parseDuration(c.word(1, "duration"), "latency"));
}

// A note is printed once every line has played what the scenario put on it
// before the note; lines that are idle do not hold it back.
struct PendingNote {
    unsigned remaining;
    std::string text;
};

void noteCommand(Tool& tool, const Command& c)
{
    auto note = std::make_shared<PendingNote>(PendingNote{0, c.rest(1)});
    std::vector<LineTrack*> tracks = tool.tracks();
    note->remaining = static_cast<unsigned>(tracks.size());
    for (LineTrack* track : tracks)
        track->addAction(
            [note](Tool& t) {
                if (--note->remaining == 0)
                    t.trace().line(t.now(), "note", note->text);
            },
            c, "note");
}

const RegisterCommand runSpec{{"run", "run DURATION", runCommand}};
const RegisterCommand syncSpec{{"sync", "sync [limit=60s] [strict]", syncCommand}};
const RegisterCommand latencySpec{
    {"latency", "latency DURATION   (application wake-up after a notification)", latencyCommand}};
const RegisterCommand noteSpec{{"note", "note TEXT...", noteCommand}};

} // namespace

} // namespace boardsim
