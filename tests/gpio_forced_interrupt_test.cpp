// GpioDev0's task-level calls that share a pin record with the change
// handler, walked with a line change forced at each of their register
// accesses: the record the handler leaves is never undone by the call, so
// the events that follow still compare with the right level.
#include "harness/forced_interrupts.h"
#include "kernel/7731-kernel/src/at91sam9263_gpio.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr Value pinWord(Value port, Value line, Value type = 0, Value state = 0)
{
    return port | (line << 3) | (type << 8) | (state << 12);
}
constexpr Value kHigh = 1, kLow = 2;
constexpr Value kLine = 4; // PIOD line 4, vector 105

harness::ForcedEvent risingEdge()
{
    return harness::ForcedEvent{"PD4 rising", [](harness::SimulatedBoard& board) {
                                    board.board().pio('D').driveExternal(kLine, true);
                                },
                                105, 1 * sim::kMs};
}

struct Line {
    IODevice device = nullptr;
    Error write(Value reg, Value value) { return WriteIODeviceRegister(device, reg, value); }
    Value read()
    {
        write(3, pinWord(3, kLine));
        Value value = 0;
        ReadIODeviceRegister(device, 1, &value);
        return value;
    }
    std::vector<Value> events()
    {
        std::vector<Value> out;
        Value v = 0;
        while (ReadIODeviceRegister(device, 2, &v) == 0)
            out.push_back(v);
        return out;
    }
};

// PD4 held low from outside, armed for rising edges (type 3) with its low
// level recorded.
Line prepare(harness::SimulatedBoard& board)
{
    board.boot();
    Line line;
    EXPECT_EQ(RequestIODevice("GpioDev0", &line.device), Success);
    board.board().pio('D').driveExternal(kLine, false);
    board.runFor(10 * sim::kUs);
    EXPECT_EQ(line.write(1, pinWord(3, kLine, 3)), 0u);
    line.read();
    board.runFor(10 * sim::kUs);
    line.events();
    return line;
}

void driveAndSettle(harness::SimulatedBoard& board, bool level)
{
    board.board().pio('D').driveExternalAt(board.now() + 100, kLine, level);
    board.runFor(100 * sim::kUs);
}

// Re-arming the line for falling edges (type 5) while it rises: afterwards
// a fall must give its event, so the record holds the risen level.
TEST(GpioForcedInterrupts, RetypingAnArmedLineKeepsTheLevelTheHandlerRecorded)
{
    harness::ForcedInterruptWalk walk(risingEdge());
    harness::WalkResult result = walk.walk([](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
        Line line = prepare(board);
        forcing.arm();
        EXPECT_EQ(line.write(1, pinWord(3, kLine, 5)), 0u);
        forcing.disarm();
        board.runFor(100 * sim::kUs);
        driveAndSettle(board, true);
        driveAndSettle(board, false);
        std::vector<Value> events = line.events();
        ASSERT_FALSE(events.empty()) << "k=" << forcing.k();
        EXPECT_EQ(events.back(), pinWord(3, kLine, 5, kLow)) << "k=" << forcing.k();
        EXPECT_LE(events.size(), 2u) << "k=" << forcing.k();
        EXPECT_EQ(line.read(), pinWord(3, kLine, 5, kLow));
        EXPECT_TRUE(board.board().faults().empty());
    });
    EXPECT_TRUE(result.complete);
    EXPECT_GE(result.accesses, 7u) << "the type's writes and the handler installation's";
}

// Reading the line while it rises: the read never leaves an older level
// in the record than the handler's, so the next fall and rise compare right.
TEST(GpioForcedInterrupts, ReadingAnArmedLineKeepsTheNewerLevel)
{
    harness::ForcedInterruptWalk walk(risingEdge());
    harness::WalkResult result = walk.walk([](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
        Line line = prepare(board);
        forcing.arm();
        line.read();
        forcing.disarm();
        board.runFor(100 * sim::kUs);
        std::vector<Value> events = line.events();
        EXPECT_EQ(events, forcing.fired() ? std::vector<Value>{pinWord(3, kLine, 3, kHigh)} : std::vector<Value>{})
            << "k=" << forcing.k();
        driveAndSettle(board, true);
        driveAndSettle(board, false);
        driveAndSettle(board, true);
        // Already high when forced: the first rise is no change.
        std::vector<Value> rises(forcing.fired() ? 1 : 2, pinWord(3, kLine, 3, kHigh));
        EXPECT_EQ(line.events(), rises) << "k=" << forcing.k();
    });
    EXPECT_TRUE(result.complete);
}

} // namespace
