// The application's view of "CanDev0", as the bus task VKBus has it: the
// device found by name, frames sent with status 1 and register 1, requests,
// confirmed sends, and the driver messages read back with status 1.
#pragma once

#include "platform/can_application.h"
#include "chip/at91sam9263.h"
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/src/at91sam9263_can.h"
#include "platform/application.h"
#include "sim/can_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace testing_support {

using application::CanMessage;
using application::CanRecord;

CanRecord canRecord(uint32_t id, std::vector<uint8_t> data);
sim::CanFrame canFrame(uint32_t id, std::vector<uint8_t> data, bool extended = true);
sim::CanFrame remoteFrame(uint32_t id, uint8_t dlc, bool extended = true);

class CanDevice {
public:
    explicit CanDevice(harness::SimulatedBoard& board);

    IODevice device() const { return device_; }
    Error writeStatus(uint32_t status, const CanRecord& record);
    Error writeRegister(uint32_t reg) { return WriteIODeviceRegister(device_, reg, 0); }
    // Status 1 then register 1: answers status 1's result.
    Error send(const CanRecord& record);
    Error queue(const CanRecord& record) { return writeStatus(candev::kStatusSend, record); }
    // Read status 1 until it fails.
    std::vector<CanMessage> readAll();
    bool read(CanMessage& message);
    bool notified() { return TakeIODeviceNotification(device_); }
    // Runs the board until the device is notified, at most `timeout`.
    bool waitFor(harness::SimulatedBoard& board, sim::Time timeout) { return board.waitForNotification(device_, timeout); }

private:
    harness::SimulatedBoard& board_;
    IODevice device_ = nullptr;
};

// A booted board with "CanDev0" opened and one module board on the bus;
// the test fails on any fault the simulated hardware saw.
// The fixture's CAN controller is the bus's first node; its interrupt is
// vector 17.
constexpr sim::CanBus::NodeId kFixture = 0;
constexpr Value kCanInterruptVector = at91::vectorOfPeripheral(at91::pid::kCan);
// CAN interrupts the handlers have ended (answer 0) so far.
unsigned long long canInterruptsHandled();

class CanBoard : public ::testing::Test {
protected:
    CanBoard();
    void TearDown() override;

    sim::CanBus& bus() { return board.board().canBus(); }
    sim::CanController& controller() { return board.board().canController(); }
    // Runs until `count` more valid frames have been on the bus, or `limit`.
    bool runFrames(uint64_t count, sim::Time limit = 100 * sim::kMs);
    // The valid frames on the bus sent by `sender`.
    std::vector<sim::CanFrame> framesFrom(sim::CanBus::NodeId sender) const;
    uint32_t canRegister(uint32_t offset);

    harness::SimulatedBoard board;
    CanDevice can;
    std::unique_ptr<sim::CanPeer> peer;
};

} // namespace testing_support

namespace testing_support {
// The driver messages of one type among `messages`.
std::vector<CanMessage> ofType(const std::vector<CanMessage>& messages, uint32_t type);
std::vector<uint32_t> typesOf(const std::vector<CanMessage>& messages);
} // namespace testing_support
