// "CanDev0" watched from the bus and through the device calls.
#include "support/can_device.h"

#include "chip/can.h"

#include <gtest/gtest.h>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

constexpr sim::CanBus::NodeId kFixture = 0;

using CanDeviceTest = CanBoard;

TEST_F(CanDeviceTest, BootConfiguresControllerAndRegistersDevice)
{
    EXPECT_NE(can.device(), nullptr);
    EXPECT_EQ(canRegister(can::CAN_BR), 0x00043754u);
    EXPECT_TRUE(controller().synchronized());
    EXPECT_NEAR(controller().bitNs(), 1000.0, 5.0);
    EXPECT_EQ(board.console().find("canHal"), std::string::npos) << board.console();
}

TEST_F(CanDeviceTest, TransmitChainSendsQueuedFramesInOrder)
{
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(can.send(canRecord(0x1000 + i, {uint8_t(i), 1, 2, 3, 4, 5, 6, 7})), 0u);
    ASSERT_TRUE(runFrames(20));
    auto frames = framesFrom(kFixture);
    ASSERT_EQ(frames.size(), 20u);
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(frames[i].id, 0x1000 + i);
        EXPECT_TRUE(frames[i].extended);
        EXPECT_FALSE(frames[i].remote);
        EXPECT_EQ(frames[i].dlc, 8);
        EXPECT_EQ(frames[i].data[0], i);
    }
    EXPECT_EQ(peer->heard().size(), 20u);
}

} // namespace
