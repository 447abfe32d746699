#include "support/dmx_port.h"

#include "platform/host.h"

#include "chip/at91sam9263.h"

#include <gtest/gtest.h>

namespace testing_support {

DmxPort::DmxPort(harness::SimulatedBoard& board, const char* name, const char* region) : board_(board)
{
    EXPECT_EQ(RequestIODevice(name, &device_), Success) << name;
    void* start = nullptr;
    Value length = 0;
    EXPECT_EQ(RequestMemoryRegion(region, &start, &length), Success) << region;
    region_ = static_cast<uint8_t*>(start);
    // Any name other than "DmxDev1" selects USART2, for both the serial port and the vector.
    unsigned usart = std::string(name) == "DmxDev1" ? 1 : 2;
    port_ = &board.board().serialPort(usart);
    vector_ = at91::vectorOfPeripheral(usart == 1 ? at91::pid::kUs1 : at91::pid::kUs2);
}

unsigned long long DmxPort::interruptsTaken() const
{
    platform::InterruptStatistics s = platform::interruptStatistics(vector_);
    return s.handled + s.defaulted;
}

void DmxPort::configure(uint32_t startSlot, uint32_t footprint, uint32_t divider)
{
    write(dmx::kCommand, dmx::kStop);
    write(dmx::kFootprint, footprint);
    write(dmx::kEndSlot, startSlot + footprint);
    write(dmx::kCommand, dmx::kStartReceiver);
    write(dmx::kFrameDivider, divider);
}

uint32_t DmxPort::read(uint32_t reg)
{
    // Preset so that a failed read which stores nothing still answers a defined value.
    Value value = 0xDEADBEEF;
    EXPECT_EQ(ReadIODeviceRegister(device_, reg, &value), 0u) << "register " << reg;
    return value;
}

Error DmxPort::readStatus(uint32_t reg, Value* value) { return ReadIODeviceRegister(device_, reg, value); }

void DmxPort::write(uint32_t reg, uint32_t value)
{
    EXPECT_EQ(WriteIODeviceRegister(device_, reg, value), 0u) << "register " << reg;
}

DmxEvent DmxPort::event()
{
    DmxEvent e{};
    EXPECT_EQ(ReadIODeviceStatus(device_, dmx::kStatusEvent, &e, sizeof e), 0u);
    return e;
}

DmxStats DmxPort::stats()
{
    DmxStats s{};
    EXPECT_EQ(ReadIODeviceStatus(device_, dmx::kStatusStatistics, &s, sizeof s), 0u);
    return s;
}

std::vector<uint8_t> DmxPort::window(uint32_t length) const
{
    // A copy, so later changes in the region do not show; length must stay within the region.
    return std::vector<uint8_t>(region_, region_ + length);
}

std::vector<uint8_t> dmxFrame(size_t slots, uint8_t startCode, uint8_t seed)
{
    std::vector<uint8_t> frame(slots + 1);
    frame[0] = startCode;
    // Slot values wrap at 256: with seed 1, slot 1 is 8, slot 36 is 253 and slot 37 is 4.
    for (size_t i = 1; i <= slots; ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + seed);
    return frame;
}

void sendFrames(sim::DmxController& controller, const std::vector<uint8_t>& frame, unsigned count,
                sim::Time breakLength, sim::Time markAfterBreak)
{
    for (unsigned i = 0; i < count; ++i)
        controller.packet(frame, breakLength, markAfterBreak);
}

void runUntilSent(harness::SimulatedBoard& board, sim::DmxController& controller, sim::Time settle)
{
    // The finish time is taken once, before the run, so everything must be queued by then.
    board.runUntil(controller.finishTime() + settle);
}

void closeLastFrame(sim::DmxController& controller, sim::Time breakLength, sim::Time markAfterBreak)
{
    controller.space(breakLength);
    controller.mark(markAfterBreak);
}

DmxPort* runUntilNotified(harness::SimulatedBoard& board, sim::Time deadline, const std::vector<DmxPort*>& ports)
{
    DmxPort* notified = nullptr;
    auto take = [&] {
        for (DmxPort* port : ports)
            if (TakeIODeviceNotification(port->device())) {
                notified = port;
                return true;
            }
        return false;
    };
    if (take())
        return notified;
    // The ports are asked again only once some device was notified: the
    // check runs after every simulated event.
    unsigned long long seen = platform::notificationCount();
    board.board().scheduler().runUntil(deadline, [&] {
        unsigned long long count = platform::notificationCount();
        if (count == seen)
            return false;
        seen = count;
        return take();
    });
    return notified;
}

namespace {
harness::SimulatedBoard& booted(harness::SimulatedBoard& board)
{
    board.boot();
    EXPECT_FALSE(board.stopped()) << board.console();
    return board;
}
} // namespace

// port1's initialiser boots the board, so port1 must stay declared before port2, which requests
// its device without booting.
BootedBoard::BootedBoard()
    : port1(booted(board), "DmxDev1", "_dmxbuf1"), port2(board, "DmxDev2", "_dmxbuf2")
{
}

void BootedBoard::TearDown()
{
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

} // namespace testing_support
