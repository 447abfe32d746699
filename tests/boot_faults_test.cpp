// Whole-image boots with one fault each: the board comes up as far as it
// can, prints its console lines, and the file system and the devices that
// are left work.
#include "harness/simulated_board.h"
#include "platform/application.h"
#include "platform/boot.h"
#include "platform/host_flash.h"
#include "support/dmx_port.h"
#include "support/memory_flash.h"
#include "support/pjfs_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace {

using sim::kMs;
using sim::kS;

struct FaultCase {
    const char* name;
    std::function<void(harness::SimulatedBoard&, testing_support::MemoryFlash&)> inject;
    std::vector<const char*> absentDevices;
    const char* consoleLine;
};

class FaultedBoot : public ::testing::TestWithParam<FaultCase> {
protected:
    ~FaultedBoot() override { platform::setFlashMedium(nullptr); }
    testing_support::MemoryFlash flash{1024};
};

TEST_P(FaultedBoot, ComesUpAsFarAsItCan)
{
    const FaultCase& fault = GetParam();
    harness::SimulatedBoard board;
    platform::setFlashMedium(&flash);
    fault.inject(board, flash);
    board.boot();
    ASSERT_FALSE(board.stopped()) << board.console();

    testing_support::PjfsClient client(board);
    EXPECT_EQ(client.pollUntilReady(60 * kS).back(), "PJFS_Ready") << board.console();
    if (fault.consoleLine != nullptr) {
        EXPECT_NE(board.console().find(fault.consoleLine), std::string::npos) << board.console();
    }

    for (const char* name : {"TwiDev0", "DmxDev1", "DmxDev2", "GpioDev0", "CanDev0"}) {
        IODevice device = nullptr;
        bool absent = std::find_if(fault.absentDevices.begin(), fault.absentDevices.end(), [&](const char* a) {
                          return std::string(a) == name;
                      }) != fault.absentDevices.end();
        EXPECT_EQ(RequestIODevice(name, &device) == Success, !absent) << name;
    }

    // The DMX port that exists still accepts frames after the boot.
    IODevice dmx = nullptr;
    if (RequestIODevice("DmxDev1", &dmx) == Success) {
        testing_support::DmxPort port(board, "DmxDev1", "_dmxbuf1");
        port.configure(1, 16, 1);
        auto frame = testing_support::dmxFrame(100);
        testing_support::sendFrames(port.controller(), frame, 4);
        testing_support::closeLastFrame(port.controller());
        testing_support::runUntilSent(board, port.controller());
        EXPECT_GE(port.stats().dmxFramesAccepted, 2u);
        EXPECT_EQ(port.window(16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));
    }
    EXPECT_TRUE(board.board().faults().empty());
}

void garbageOnBothLines(harness::SimulatedBoard& board, testing_support::MemoryFlash&)
{
    std::mt19937 rng(11);
    for (unsigned i = 1; i <= 2; ++i)
        board.board().serialPort(i).controller->garbage(300 * kMs, rng);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultedBoot,
    ::testing::Values(
        FaultCase{"CanRegistrationRefused",
                  [](auto&, auto&) { platform::refuseDeviceRegistration("CanDev0"); },
                  {"CanDev0"},
                  "Registering Can IODeviceVector"},
        FaultCase{"DmxRegistrationRefused",
                  [](auto&, auto&) { platform::refuseDeviceRegistration("DmxDev2"); },
                  {"DmxDev2"},
                  "Registering Dmx IODeviceVector"},
        FaultCase{"GarbageOnTheDmxLinesDuringTheBoot", garbageOnBothLines, {}, nullptr},
        FaultCase{"EepromAbsent", [](auto& board, auto&) { board.board().eeprom().setPresent(false); }, {}, nullptr},
        FaultCase{"CanBusWithNoPeer", [](auto&, auto&) {}, {}, nullptr},
        FaultCase{"BadBlocksInTheFileSystemRange",
                  [](auto&, testing_support::MemoryFlash& flash) {
                      for (unsigned b : {0u, 1u, 7u, 300u, 1023u})
                          flash.markBad(b);
                  },
                  {},
                  "Flash was successfully formatted.\n"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(FaultedBoot, FlashLayerWithoutItsDeviceLeavesTheBoardRunning)
{
    harness::SimulatedBoard board;
    platform::setFlashMedium(nullptr);
    platform::refuseDeviceRegistration("WLFSDev0");
    board.boot();
    ASSERT_FALSE(board.stopped());
    testing_support::PjfsClient client(board);
    EXPECT_EQ(client.pollUntilReady(10 * kS).back(), "PJFS_Error");
    EXPECT_NE(board.console().find("PJFS Server : PJFS_Server_RequestResources failed with error "),
              std::string::npos)
        << board.console();
    IODevice device = nullptr;
    EXPECT_EQ(RequestIODevice("DmxDev1", &device), Success);
}

} // namespace
