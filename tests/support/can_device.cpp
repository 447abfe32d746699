#include "support/can_device.h"

#include "platform/host.h"

#include "chip/at91sam9263.h"

#include <algorithm>

namespace testing_support {

CanRecord canRecord(uint32_t id, std::vector<uint8_t> data)
{
    CanRecord r{};
    r.id = id;
    r.size = static_cast<uint8_t>(data.size());
    // The copy stops at 8 bytes but the size does not: a 10-byte vector gives size 10 with its
    // first 8 bytes.
    std::copy(data.begin(), data.begin() + std::min<size_t>(data.size(), 8), r.data);
    return r;
}

sim::CanFrame canFrame(uint32_t id, std::vector<uint8_t> data, bool extended)
{
    sim::CanFrame f;
    f.id = id;
    f.extended = extended;
    f.dlc = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.begin() + std::min<size_t>(data.size(), 8), f.data);
    return f;
}

sim::CanFrame remoteFrame(uint32_t id, uint8_t dlc, bool extended)
{
    sim::CanFrame f;
    f.id = id;
    f.extended = extended;
    f.remote = true;
    f.dlc = dlc;
    return f;
}

CanDevice::CanDevice(harness::SimulatedBoard& board) : board_(board)
{
    EXPECT_EQ(RequestIODevice("CanDev0", &device_), Success);
}

Error CanDevice::writeStatus(uint32_t status, const CanRecord& record)
{
    return WriteIODeviceStatus(device_, status, &record, sizeof record);
}

Error CanDevice::send(const CanRecord& record)
{
    Error result = writeStatus(candev::kStatusSend, record);
    writeRegister(candev::kStartTransmission);
    return result;
}

bool CanDevice::read(CanMessage& message)
{
    return ReadIODeviceStatus(device_, candev::kStatusMessage, &message, sizeof message) == 0;
}

std::vector<CanMessage> CanDevice::readAll()
{
    std::vector<CanMessage> out;
    CanMessage m{};
    while (read(m))
        out.push_back(m);
    return out;
}

namespace {
harness::SimulatedBoard& booted(harness::SimulatedBoard& board)
{
    board.boot();
    return board;
}
} // namespace

// Members initialise in declaration order, so board exists before can; booted() then boots it
// before CanDevice requests the device.
CanBoard::CanBoard() : can(booted(board))
{
    peer = std::make_unique<sim::CanPeer>(board.board().scheduler(), board.board().canBus(), "module");
}

void CanBoard::TearDown()
{
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
    peer.reset();
}

bool CanBoard::runFrames(uint64_t count, sim::Time limit)
{
    // The target is fixed before running: with 5 valid frames already seen and a count of 2, the
    // run ends at 7.
    uint64_t target = bus().validFrames() + count;
    return board.board().scheduler().runUntil(board.now() + limit, [&] { return bus().validFrames() >= target; });
}

unsigned long long canInterruptsHandled() { return platform::interruptStatistics(kCanInterruptVector).handled; }

std::vector<sim::CanFrame> CanBoard::framesFrom(sim::CanBus::NodeId sender) const
{
    std::vector<sim::CanFrame> out;
    // The cast is needed because bus() is not const; the record is only read.
    for (const auto& r : const_cast<CanBoard*>(this)->bus().record())
        if (r.acknowledged && r.sender == sender)
            out.push_back(r.frame);
    return out;
}

uint32_t CanBoard::canRegister(uint32_t offset) { return board.board().bus().read32(at91::kCanBase + offset); }

} // namespace testing_support

namespace testing_support {
std::vector<CanMessage> ofType(const std::vector<CanMessage>& messages, uint32_t type)
{
    std::vector<CanMessage> out;
    for (const auto& m : messages)
        if (m.type == type)
            out.push_back(m);
    return out;
}

std::vector<uint32_t> typesOf(const std::vector<CanMessage>& messages)
{
    std::vector<uint32_t> out;
    for (const auto& m : messages)
        out.push_back(m.type);
    return out;
}
} // namespace testing_support
