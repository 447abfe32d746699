// --vcd FILE: the board's lines as a Value Change Dump (IEEE 1364), with the
// simulated time in nanoseconds, for a waveform viewer such as GTKWave:
// for each DMX line the level on the pair, a collision flag, and the driver
// enable and driver input (TXD) of each transceiver on it; for the CAN bus
// its level bit by bit (stuff bits, acknowledge slot and error frames
// included, and a bus held dominant) and the identifier of the frame on it.
//
// A CAN frame is known whole only when it ends, so changes are held for a
// few milliseconds and written in time order.
#include "tools/boardsim/boardsim.h"
#include "tools/boardsim/options.h"

#include <cstdio>
#include <fstream>
#include <queue>

namespace boardsim {

namespace {

// Changes later than this behind the clock may still come (a CAN frame's
// bits are written at its end; the longest frame with its error frame lasts
// well under 1 ms at 1 Mbit/s).
constexpr sim::Time kHold = 2 * sim::kMs;

class VcdWriter {
public:
    explicit VcdWriter(const std::string& path) : out_(path)
    {
        if (!out_)
            throw ScenarioError("cannot write the VCD file '" + shown(path) + "'");
    }

    // A signal of `width` bits in `scope`; answers its index.
    unsigned add(const std::string& scope, const std::string& name, unsigned width, uint64_t initial)
    {
        Signal s;
        s.scope = scope;
        s.name = name;
        s.width = width;
        s.value = initial;
        unsigned index = static_cast<unsigned>(signals_.size());
        for (unsigned n = index;; n /= 94) {
            s.code += static_cast<char>('!' + n % 94);
            if (n < 94)
                break;
        }
        signals_.push_back(s);
        return index;
    }

    void header()
    {
        out_ << "$date simulated board $end\n$version boardsim $end\n$timescale 1ns $end\n"
             << "$scope module board $end\n";
        std::string scope;
        for (const Signal& s : signals_) {
            if (s.scope != scope) {
                if (!scope.empty())
                    out_ << "$upscope $end\n";
                out_ << "$scope module " << s.scope << " $end\n";
                scope = s.scope;
            }
            out_ << "$var wire " << s.width << " " << s.code << " " << s.name;
            if (s.width > 1)
                out_ << " [" << s.width - 1 << ":0]";
            out_ << " $end\n";
        }
        if (!scope.empty())
            out_ << "$upscope $end\n";
        out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
        for (const Signal& s : signals_)
            writeValue(s, s.value);
        out_ << "$end\n";
    }

    void change(sim::Time t, unsigned signal, uint64_t value) { pending_.push(Change{t, sequence_++, signal, value}); }

    // Writes every change up to `t`.
    void flush(sim::Time t)
    {
        while (!pending_.empty() && pending_.top().time <= t) {
            Change c = pending_.top();
            pending_.pop();
            Signal& s = signals_[c.signal];
            if (s.value == c.value)
                continue;
            s.value = c.value;
            if (c.time != written_) {
                out_ << "#" << c.time << "\n";
                written_ = c.time;
            }
            writeValue(s, c.value);
        }
    }
    void flushOld(sim::Time now)
    {
        if (!pending_.empty() && pending_.top().time + kHold <= now)
            flush(now - kHold);
    }
    void close(sim::Time now)
    {
        flush(now);
        if (now != written_)
            out_ << "#" << now << "\n";
        out_.flush();
    }

private:
    struct Signal {
        std::string scope, name, code;
        unsigned width = 1;
        uint64_t value = 0;
    };
    struct Change {
        sim::Time time;
        uint64_t sequence;
        unsigned signal;
        uint64_t value;
    };
    struct Later {
        bool operator()(const Change& a, const Change& b) const
        {
            return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
        }
    };
    void writeValue(const Signal& s, uint64_t value)
    {
        if (s.width == 1) {
            out_ << (value ? '1' : '0') << s.code << "\n";
            return;
        }
        std::string bits;
        for (unsigned i = s.width; i-- > 0;)
            bits += ((value >> i) & 1u) ? '1' : '0';
        size_t first = bits.find('1');
        out_ << "b" << (first == std::string::npos ? "0" : bits.substr(first)) << " " << s.code << "\n";
    }

    std::ofstream out_;
    std::vector<Signal> signals_;
    std::priority_queue<Change, std::vector<Change>, Later> pending_;
    uint64_t sequence_ = 0;
    sim::Time written_ = 0;
};

std::string signalName(const std::string& node)
{
    std::string out;
    for (char c : node)
        out += (c == ' ' || c == ':') ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::unique_ptr<VcdWriter> g_vcd;

void watchLine(Tool& tool, VcdWriter& vcd, const std::string& scope, sim::Rs485Line& line)
{
    sim::Scheduler* scheduler = &tool.board().board().scheduler();
    unsigned level = vcd.add(scope, "line", 1, line.level());
    unsigned collision = vcd.add(scope, "collision", 1, line.collision());
    std::vector<std::pair<unsigned, unsigned>> nodes; // (driver enable, TXD) per node
    for (sim::Rs485Line::NodeId n = 0; n < line.nodeCount(); ++n) {
        std::string name = signalName(line.nodeName(n));
        unsigned de = vcd.add(scope, name + "_de", 1, line.driving(n));
        unsigned txd = vcd.add(scope, name + "_txd", 1, 1);
        nodes.emplace_back(de, txd);
    }
    line.onDrive([&vcd, scheduler, nodes](sim::Rs485Line::NodeId node, bool enabled, bool lvl) {
        if (node >= nodes.size())
            return;
        vcd.change(scheduler->now(), nodes[node].first, enabled);
        vcd.change(scheduler->now(), nodes[node].second, lvl);
    });
    line.onLevel([&vcd, scheduler, level, collision](bool lvl, bool coll) {
        vcd.change(scheduler->now(), level, lvl);
        vcd.change(scheduler->now(), collision, coll);
    });
}

const RegisterModule vcdModule{[](Tool& tool) {
    g_vcd.reset();
    if (options().vcdPath.empty())
        return;
    g_vcd = std::make_unique<VcdWriter>(options().vcdPath);
    VcdWriter& vcd = *g_vcd;
    sim::Board& board = tool.board().board();
    watchLine(tool, vcd, "dmx1", *board.serialPort(1).line);
    watchLine(tool, vcd, "dmx2", *board.serialPort(2).line);
    unsigned canLevel = vcd.add("can0", "bus", 1, 1);
    unsigned canId = vcd.add("can0", "id", 29, 0);
    vcd.header();
    board.canBus().onFrame([&vcd, canLevel, canId](const sim::CanBus::Record& r) {
        uint8_t bits[200];
        unsigned n = sim::canWireBits(r.frame, r.acknowledged, bits, sizeof bits);
        if (n > r.bits)
            n = r.bits;
        double bitNs = r.bits != 0 ? static_cast<double>(r.end - r.start) / r.bits : 1000.0;
        vcd.change(r.start, canId, r.frame.id);
        for (unsigned i = 0; i < n; ++i)
            vcd.change(r.start + static_cast<sim::Time>(i * bitNs), canLevel, bits[i]);
        vcd.change(r.end, canLevel, 1);
    });
    board.canBus().onDominant([&vcd, &board, canLevel](bool held) { vcd.change(board.now(), canLevel, held ? 0 : 1); });
    tool.addAfterEvent([&vcd, &board] { vcd.flushOld(board.now()); });
    tool.addSummary([](Tool& t) {
        if (g_vcd)
            g_vcd->close(t.now());
    });
}};

} // namespace

} // namespace boardsim
