// The bus master can be held at any point of a transfer (a higher-priority
// task, a long handler elsewhere): the driver owns SCL, so a hold only
// lengthens the bus phase it falls in. Walked with the task held 300 us at
// every register access of an EEPROM read through "TwiDev0".
#include "chip/at91sam9263.h"
#include "harness/forced_interrupts.h"
#include "support/i2c_board.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using testing_support::descriptorImage;
using testing_support::placeAtOffset;
using testing_support::TwiClient;

TEST(TwiDevicePreemption, AnEepromReadHeldAtEveryAccessStillReadsRightWithinTheChipsTiming)
{
    const std::vector<uint8_t> descriptor = descriptorImage(1, {{8, {1, 2, 3, 4, 5, 6}}});
    // No peripheral raises this vector: the task is held for the whole time.
    harness::ForcedEvent held{"the task held for 300 us", nullptr, at91::vectorOfPeripheral(31), 300 * sim::kUs};
    harness::ForcedInterruptWalk walk(held);
    walk.keepGoingWhile([] { return !::testing::Test::HasFailure(); });
    harness::WalkResult result = walk.walk([&](harness::SimulatedBoard& board, harness::ForcedInterrupt& forcing) {
        SCOPED_TRACE(forcing.k());
        placeAtOffset(board.board().eeprom(), 0, descriptor);
        board.boot();
        TwiClient client;
        board.board().i2cBus().clearLog();
        forcing.arm();
        EXPECT_EQ(client.transfer(2, 0, 2, 6, 4), 0u);
        forcing.disarm();
        EXPECT_EQ(client.reg(15), 4u);
        EXPECT_EQ(std::vector<uint8_t>(client.region(), client.region() + 4),
                  std::vector<uint8_t>(descriptor.begin() + 6, descriptor.begin() + 10));
        EXPECT_TRUE(board.board().i2cBus().violations().empty()) << board.board().i2cBus().describeViolations();
    });
    EXPECT_TRUE(result.complete);
    RecordProperty("accesses_walked", std::to_string(result.accesses));
}

} // namespace
