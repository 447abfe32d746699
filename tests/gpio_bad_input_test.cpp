// "GpioDev0" under input no application should send and lines that change
// faster than the handler runs: every answer follows the register tables,
// no access leaves the pin records, the FIFO and the five controllers (the
// sanitizer build checks the memory side), and the events that survive come
// in order.
#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/src/at91sam9263_gpio.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr Value pinWord(Value port, Value line, Value type = 0, Value state = 0)
{
    return port | (line << 3) | (type << 8) | (state << 12);
}

Value portOf(Value w) { return w & 7u; }
Value typeOf(Value w) { return (w >> 8) & 15u; }

TEST(GpioBadInput, RandomWordsAndRegisterNumbersAnswerPerTheTables)
{
    harness::SimulatedBoard board;
    board.boot();
    IODevice device = nullptr;
    ASSERT_EQ(RequestIODevice("GpioDev0", &device), Success);
    std::mt19937 random(11);
    Value selected = 0;
    for (int i = 0; i < 20000; ++i) {
        Value word = random();
        Value reg = (random() % 4 == 0) ? random() : random() % 6;
        // Keep the lines of the DMX ports and the CAN controller out of it:
        // their owners' wiring is not under test here.
        if (random() % 2 == 0) {
            if (random() % 8 == 0)
                board.board().pio(static_cast<char>('A' + random() % 5)).driveExternal(random() % 32, random() % 2);
            board.runFor(random() % 50 * sim::kUs);
        }
        if (random() % 2 == 0) {
            Error answer = WriteIODeviceRegister(device, reg, word);
            Error expected = 0;
            if (reg == 0 || reg >= 4)
                expected = 1;
            else if ((reg == 1 || reg == 2) && portOf(word) >= 5)
                expected = 1;
            else if (reg == 1 && typeOf(word) >= 2 && typeOf(word) <= 7 && (portOf(word) == 2 || portOf(word) == 4))
                expected = 1; // unless the type is already recorded, which these never are
            EXPECT_EQ(answer, expected) << "write " << reg << " " << std::hex << word;
            if (reg == 3)
                selected = word;
        } else {
            Value value = 0x5A5A5A5A;
            Error answer = ReadIODeviceRegister(device, reg, &value);
            if (reg == 0 || reg >= 3) {
                EXPECT_EQ(answer, reg == 0 ? 0u : 1u) << "read " << reg;
                EXPECT_EQ(value, 0x5A5A5A5Au);
            } else if (reg == 1) {
                EXPECT_EQ(answer, portOf(selected) >= 5 ? 1u : 0u);
                if (answer == 0) {
                    EXPECT_EQ(value & ~0xF00u & ~0x3000u, selected & ~0xF00u & ~0x3000u);
                    Value state = (value >> 12) & 3u;
                    EXPECT_TRUE(state == 1 || state == 2);
                }
            } else if (answer == 0) {
                EXPECT_LT(portOf(value), 5u) << "an event names a real controller";
                EXPECT_GE(typeOf(value), 2u);
                EXPECT_LE(typeOf(value), 7u);
            }
        }
        if (HasFatalFailure() || HasFailure())
            break;
    }
    EXPECT_EQ(board.console().find("storm"), std::string::npos) << board.console();
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

// Every port, line, type and state value through write registers 1 and 2
// and the pin read: the answers the tables give, nothing outside the five
// controllers touched.
TEST(GpioBadInput, EveryPortLineTypeAndState)
{
    harness::SimulatedBoard board;
    board.boot();
    IODevice device = nullptr;
    ASSERT_EQ(RequestIODevice("GpioDev0", &device), Success);
    for (Value port = 0; port < 8; ++port) {
        for (Value line = 0; line < 32; ++line) {
            for (Value type = 0; type < 16; ++type) {
                for (Value st = 0; st < 4; ++st) {
                    Value word = pinWord(port, line, type, st) | 0xFFFFC000u;
                    bool noController = port >= 5;
                    bool noVector = (port == 2 || port == 4) && type >= 2 && type <= 7;
                    Error setup = WriteIODeviceRegister(device, 1, word);
                    Error state = WriteIODeviceRegister(device, 2, word);
                    ASSERT_EQ(setup, noController || noVector ? 1u : 0u) << std::hex << word;
                    ASSERT_EQ(state, noController ? 1u : 0u) << std::hex << word;
                    ASSERT_EQ(WriteIODeviceRegister(device, 3, word), 0u);
                    Value value = 0;
                    Error read = ReadIODeviceRegister(device, 1, &value);
                    ASSERT_EQ(read, noController ? 1u : 0u) << std::hex << word;
                    if (read == 0) {
                        EXPECT_EQ(value & 0xFFFFC0FFu, word & 0xFFFFC0FFu) << "port, line and bits 14-31 carried";
                        if (!noVector) {
                            EXPECT_EQ(typeOf(value), type) << std::hex << word;
                        }
                    }
                }
            }
        }
        board.runFor(10 * sim::kUs);
    }
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
    EXPECT_EQ(board.console().find("storm"), std::string::npos) << board.console();
}

// A line toggling every 2 us while the handler's entry takes 30 us: most
// changes are seen together, none raises a storm, every event names the
// line, and the task that reads as it is woken ends with the final level.
TEST(GpioBadInput, LinesTogglingFasterThanTheHandler)
{
    harness::BoardSettings settings;
    settings.timing = harness::CpuTiming::pessimistic();
    harness::SimulatedBoard board(settings);
    board.boot();
    IODevice device = nullptr;
    ASSERT_EQ(RequestIODevice("GpioDev0", &device), Success);
    ASSERT_EQ(WriteIODeviceRegister(device, 1, pinWord(1, 12, 7)), 0u);
    ASSERT_EQ(WriteIODeviceRegister(device, 1, pinWord(1, 13, 2)), 0u);
    sim::Pio& piob = board.board().pio('B');
    sim::Time t = board.now() + 10 * sim::kUs;
    bool level = true;
    for (int i = 0; i < 501; ++i) {
        level = i % 2 != 0;
        piob.driveExternalAt(t + static_cast<sim::Time>(i) * 2 * sim::kUs, 12, level);
        piob.driveExternalAt(t + static_cast<sim::Time>(i) * 3 * sim::kUs, 13, !level);
    }
    std::vector<Value> seen;
    sim::Time end = t + 2 * sim::kMs;
    while (board.now() < end) {
        board.waitForNotification(device, 100 * sim::kUs);
        Value value = 0;
        while (ReadIODeviceRegister(device, 2, &value) == 0)
            seen.push_back(value);
    }
    ASSERT_FALSE(seen.empty());
    std::vector<Value> line12;
    for (Value e : seen) {
        ASSERT_TRUE(e == pinWord(1, 12, 7, 1) || e == pinWord(1, 12, 7, 2) || e == pinWord(1, 13, 2, 1)) << std::hex << e;
        if ((e & 0xFF) == pinWord(1, 12))
            line12.push_back(e);
    }
    EXPECT_LT(seen.size(), 1002u);
    EXPECT_EQ(line12.back(), pinWord(1, 12, 7, level ? 1u : 2u)) << "the last event has the final level";
    EXPECT_EQ(board.console().find("storm"), std::string::npos);
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

} // namespace
