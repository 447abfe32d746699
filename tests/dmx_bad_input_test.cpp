// Bad input from outside the board: random traffic, breaks of any length
// and line errors on both DMX lines at once, and random register and status
// calls from the application. The driver must not crash, must raise frame
// events only for frames that were sent in full, must not make the DMA
// reach outside memory, and must receive good frames again afterwards.
//
// The simulated minute follows BOARD_TEST_SCALE (support/test_scale.h): the
// full minute natively, a tenth under qemu-arm.
#include "support/dmx_port.h"
#include "support/test_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

constexpr Value kUntouched = 0xDEADBEEF;

// --- the line ------------------------------------------------------------

// Plays random traffic on one line and remembers the window of every packet
// that went out whole (break, mark, bytes with no line error), so that a
// frame event can be checked against what was really sent.
class LineFuzzer {
public:
    LineFuzzer(DmxPort& port, uint32_t endSlot, uint32_t footprint, uint32_t seed)
        : port_(port), endSlot_(endSlot), footprint_(footprint), rng_(seed)
    {
    }

    // Queues traffic until the line is busy up to `until`.
    void fill(sim::Time until)
    {
        sim::DmxController& c = port_.controller();
        while (c.finishTime() < until)
            item(c);
    }

    bool wasSent(const std::vector<uint8_t>& window) const { return windows_.count(window) != 0; }
    unsigned packetsSent() const { return packets_; }
    unsigned damagedSent() const { return damaged_; }

private:
    sim::Time logUniform(sim::Time low, sim::Time high)
    {
        std::uniform_real_distribution<double> u(std::log(static_cast<double>(low)),
                                                 std::log(static_cast<double>(high)));
        return static_cast<sim::Time>(std::exp(u(rng_)));
    }
    unsigned uniform(unsigned low, unsigned high) { return std::uniform_int_distribution<unsigned>(low, high)(rng_); }

    unsigned packetLength()
    {
        unsigned kind = uniform(0, 19);
        unsigned length = kind < 5 ? 513 : kind < 13 ? stickyLength_ : uniform(1, 600);
        if (uniform(0, 49) == 0)
            stickyLength_ = uniform(32, 513);
        // Lengths just short of the window's end are left out: a stray
        // character after such a packet (from a glitch on the line) would
        // make it reach the window with a byte that no packet carried.
        if (length < endSlot_ && length + 40 >= endSlot_)
            length = endSlot_;
        return length;
    }

    std::vector<uint8_t> randomBytes(unsigned length)
    {
        std::vector<uint8_t> bytes(length);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(uniform(0, 255));
        if (!bytes.empty() && uniform(0, 3) != 0)
            bytes[0] = 0x00; // mostly DMX
        return bytes;
    }

    // A packet after a break, or after a low stretch long enough to be one.
    void packet(sim::DmxController& c, sim::Time breakLength, bool damage)
    {
        unsigned length = packetLength();
        auto bytes = randomBytes(length);
        sim::Time gap = uniform(0, 4) == 0 ? uniform(0, 50) * kUs : 0;
        c.space(breakLength);
        c.mark(logUniform(8 * kUs, 200 * kUs));
        unsigned errorAt = damage ? uniform(0, length - 1) : length;
        c.bytes(bytes.data(), errorAt, gap);
        if (damage) {
            // A bad stop bit on a character with a high bit (all low would
            // be a break).
            c.framingError(static_cast<uint8_t>(bytes[errorAt] | 0x10));
            c.bytes(bytes.data() + errorAt + 1, length - errorAt - 1, gap);
            ++damaged_;
        }
        ++packets_;
        // Bytes past the 513th are not stored, so an error there leaves the
        // frame whole.
        bool whole = !damage || errorAt >= 513;
        if (whole && length >= endSlot_) {
            uint32_t offset = endSlot_ >= footprint_ ? endSlot_ - footprint_ : 0;
            windows_.insert(std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + footprint_));
        }
    }

    void item(sim::DmxController& c)
    {
        unsigned kind = uniform(0, 99);
        if (kind < 50) {
            packet(c, logUniform(88 * kUs, 2 * kMs), false);
        } else if (kind < 62) {
            packet(c, logUniform(88 * kUs, 2 * kMs), true);
        } else if (kind < 77) {
            c.garbage(logUniform(20 * kUs, 20 * kMs), rng_);
        } else if (kind < 90) {
            // A low stretch from 1 us to 1 s. Only one clearly long enough
            // to be a break is followed by a packet; the shorter ones are
            // glitches or single characters.
            sim::Time low = logUniform(1 * kUs, 1000 * kMs);
            if (low >= 60 * kUs) {
                packet(c, low, false);
            } else {
                c.space(low);
                c.mark(logUniform(1 * kUs, 1 * kMs));
            }
        } else {
            // Characters with bad stop bits, alone.
            for (unsigned i = uniform(1, 8); i > 0; --i)
                c.framingError(static_cast<uint8_t>(uniform(1, 255)));
            c.mark(logUniform(1 * kUs, 1 * kMs));
        }
        // An idle line between packets now and then, as a slow desk leaves it.
        if (uniform(0, 2) != 0)
            c.mark(logUniform(10 * kUs, 500 * kMs));
    }

    DmxPort& port_;
    uint32_t endSlot_, footprint_;
    std::mt19937 rng_;
    unsigned stickyLength_ = 200;
    std::set<std::vector<uint8_t>> windows_;
    unsigned packets_ = 0;
    unsigned damaged_ = 0;
};

using DmxBadInput = BootedBoard;

TEST_F(DmxBadInput, RandomTrafficOnBothLinesForAMinute)
{
    struct Watched {
        DmxPort* port;
        uint32_t start, footprint;
        std::unique_ptr<LineFuzzer> fuzzer;
        unsigned events = 0;
    };
    Watched ports[2] = {{&port1, 1, 16, nullptr}, {&port2, 100, 24, nullptr}};
    uint32_t seed = 20251;
    for (auto& w : ports) {
        w.port->configure(w.start, w.footprint, 1);
        w.fuzzer = std::make_unique<LineFuzzer>(*w.port, w.start + w.footprint, w.footprint, seed++);
    }

    const sim::Time duration = scaled(60000 * kMs);
    const sim::Time step = 200 * kMs;
    auto wallStart = std::chrono::steady_clock::now();
    sim::Time end = board.now() + duration;
    while (board.now() < end) {
        sim::Time until = std::min(end, board.now() + step);
        for (auto& w : ports)
            w.fuzzer->fill(until);
        while (DmxPort* notified = runUntilNotified(board, until, {&port1, &port2})) {
            Watched& w = notified == &port1 ? ports[0] : ports[1];
            ++w.events;
            DmxEvent e = w.port->event();
            ASSERT_EQ(e.eventKind, 1u);
            // Exactly one frame accepted since the last event, and its
            // window is one that was sent whole.
            ASSERT_EQ(w.port->read(4), 1u) << "at " << board.now();
            ASSERT_TRUE(w.fuzzer->wasSent(w.port->window(w.footprint)))
                << "frame event at " << board.now() << " ns with a window no whole packet carried";
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    for (auto& w : ports) {
        DmxStats s = w.port->stats();
        EXPECT_EQ(s.dmxFramesAccepted, w.events);
        // The traffic exercised both verdicts and the error paths.
        EXPECT_GT(w.events, 0u);
        EXPECT_GT(w.port->read(8), 0u);
        EXPECT_GT(s.breakCount, w.fuzzer->packetsSent() / 2);
        EXPECT_GT(w.fuzzer->damagedSent(), 0u);
        std::printf("%s: %u packets (%u damaged), %u breaks seen, %u frames accepted\n",
                    w.port == &port1 ? "DmxDev1" : "DmxDev2", w.fuzzer->packetsSent(), w.fuzzer->damagedSent(),
                    s.breakCount, s.dmxFramesAccepted);
    }
    std::printf("%.1f simulated s in %.1f wall s\n", static_cast<double>(duration) / 1e9, wall);

    // Afterwards both ports receive good frames again: a full universe is
    // accepted by its second frame at the latest.
    for (auto& w : ports) {
        w.port->controller().abort();
        w.port->controller().mark(kMs);
        auto frame = dmxFrame(512, 0x00, 42);
        sendFrames(w.port->controller(), frame, 3);
        closeLastFrame(w.port->controller());
    }
    runUntilSent(board, port1.controller());
    runUntilSent(board, port2.controller());
    auto frame = dmxFrame(512, 0x00, 42);
    for (auto& w : ports) {
        // The packet cut short when the traffic stopped may count as well.
        EXPECT_GE(w.port->read(4), 2u);
        EXPECT_EQ(w.port->event().eventKind, 1u);
        EXPECT_EQ(w.port->window(w.footprint),
                  std::vector<uint8_t>(frame.begin() + w.start, frame.begin() + w.start + w.footprint));
        EXPECT_EQ(w.port->read(5), 513u);
        EXPECT_EQ(w.port->read(3), 3u);
    }
}

// --- the application's calls ---------------------------------------------

// What the tables say a port answers, and what it stores for the registers
// that only the application writes.
class RegisterModel {
public:
    static bool readable(Value reg) { return reg == 1 || (reg >= 3 && reg <= 17); }

    void written(Value reg, Value value)
    {
        switch (reg) {
        case 7: frameDivider = value; break;
        case 10:
            if (value >= 1 && value <= 513)
                endSlot = value;
            break;
        case 11: footprint = value >= 512 ? 512 : value; break;
        case 12: manufacturer = value & 0xFFFF; break;
        case 13: device = value; break;
        case 14: muted = value != 0; break;
        case 15: rdm = value != 0; break;
        case 16: firmware = value != 0; break;
        default: break;
        }
    }

    // The value a read must give, when the model knows it.
    bool expected(Value reg, Value& value) const
    {
        switch (reg) {
        case 7: value = frameDivider; return true;
        case 10: value = endSlot - 1; return true;
        case 11: value = footprint; return true;
        case 12: value = manufacturer; return true;
        case 13: value = device; return true;
        case 14: value = muted; return true;
        case 15: value = rdm; return true;
        case 16: value = firmware; return true;
        default: return false;
        }
    }

private:
    Value frameDivider = 0, endSlot = 1, footprint = 0, manufacturer = 0, device = 0, muted = 0, rdm = 0,
          firmware = 0;
};

TEST_F(DmxBadInput, RandomRegisterAndStatusCalls)
{
    std::mt19937 rng(7731);
    auto uniform = [&](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng); };
    auto number = [&] { return uniform(0, 3) == 0 ? uniform(0, 0xFFFFFFFFu) : uniform(0, 20); };
    DmxPort* ports[2] = {&port1, &port2};
    RegisterModel models[2];
    // DMX keeps arriving meanwhile.
    for (DmxPort* port : ports)
        sendFrames(port->controller(), dmxFrame(512), 200);

    const unsigned calls = scaled(40000u);
    for (unsigned i = 0; i < calls; ++i) {
        unsigned which = uniform(0, 1);
        DmxPort& port = *ports[which];
        RegisterModel& model = models[which];
        switch (uniform(0, 3)) {
        case 0: { // read register
            Value reg = number();
            Value value = kUntouched;
            Error answer = ReadIODeviceRegister(port.device(), reg, &value);
            ASSERT_EQ(answer, RegisterModel::readable(reg) ? 0u : 1u) << "read register " << reg;
            Value expected = 0;
            if (answer != 0) {
                ASSERT_EQ(value, kUntouched) << "read register " << reg;
            } else if (model.expected(reg, expected)) {
                ASSERT_EQ(value, expected) << "read register " << reg;
            }
            break;
        }
        case 1: { // write register
            Value reg = number();
            Value value = uniform(0, 1) == 0 ? uniform(0, 0xFFFFFFFFu) : uniform(0, 600);
            // Commands: the ones the table has (stop, start, transmit, send)
            // and others.
            if (reg == 3)
                value = uniform(0, 1) == 0 ? uniform(0, 9) : value;
            ASSERT_EQ(WriteIODeviceRegister(port.device(), reg, value), 0u) << "write register " << reg;
            model.written(reg, value);
            break;
        }
        case 2: { // read status, into a buffer of exactly the length asked
            Value status = uniform(0, 1) == 0 ? uniform(0, 4) : number();
            Value length = uniform(0, 64);
            bool null = uniform(0, 19) == 0;
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[length == 0 ? 1 : length]);
            std::memset(buffer.get(), 0xA5, length == 0 ? 1 : length);
            Error answer = ReadIODeviceStatus(port.device(), status, null ? nullptr : buffer.get(), length);
            bool valid = !null && length >= 1 && length <= 32;
            ASSERT_EQ(answer, valid ? 0u : static_cast<Error>(IllegalParameter))
                << "read status " << status << " length " << length;
            if (!valid)
                break;
            if (status == 1 || status == 2) {
                // The first `length` bytes of the full transfer.
                std::array<uint8_t, 32> full{};
                ASSERT_EQ(ReadIODeviceStatus(port.device(), status, full.data(), 32), 0u);
                ASSERT_EQ(std::memcmp(buffer.get(), full.data(), length), 0) << "status " << status;
            } else if (status != 0) {
                for (Value k = 0; k < length; ++k)
                    ASSERT_EQ(buffer[k], 0xA5) << "status " << status << " byte " << k;
            }
            break;
        }
        default: { // write status
            Value status = number();
            Value length = uniform(0, 64);
            bool null = uniform(0, 19) == 0;
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[length == 0 ? 1 : length]);
            std::memset(buffer.get(), static_cast<int>(uniform(0, 255)), length == 0 ? 1 : length);
            bool valid = !null && length >= 1 && length <= 32;
            ASSERT_EQ(WriteIODeviceStatus(port.device(), status, null ? nullptr : buffer.get(), length),
                      valid ? 0u : static_cast<Error>(IllegalParameter));
            break;
        }
        }
        if (i % 64 == 0)
            board.runFor(uniform(1, 2000) * kUs);
    }

    // Both ports, set up properly again, receive good frames.
    for (DmxPort* port : ports) {
        port->controller().abort();
        port->controller().mark(kMs);
        port->write(14, 0);
        port->write(15, 0);
        port->write(16, 0);
        port->configure(1, 16, 1);
        sendFrames(port->controller(), dmxFrame(512, 0x00, 8), 3);
        closeLastFrame(port->controller());
    }
    runUntilSent(board, port1.controller());
    runUntilSent(board, port2.controller());
    auto frame = dmxFrame(512, 0x00, 8);
    for (DmxPort* port : ports) {
        EXPECT_GE(port->read(4), 2u);
        EXPECT_EQ(port->event().eventKind, 1u);
        EXPECT_EQ(port->window(16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));
    }
}

} // namespace
