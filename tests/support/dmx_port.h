// The application's view of a DMX port, as the port task has it: the device
// and its shared region found by name, configured the way the task does it.
#pragma once

#include "harness/simulated_board.h"
#include "kernel/7731-kernel/src/at91sam926x_dmx.h"
#include "platform/application.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct DmxEvent {
    uint32_t mode, frameKind, eventKind, rxState, errorCount, breakErrorState;
};

struct DmxStats {
    uint32_t rdmChecksumErrors, rdmPacketsAccepted, dmxFramesAccepted, rdmRequestsRefused, breakCount, acceptedLength,
        candidateLength, candidateRepeats;
};

class DmxPort {
public:
    // name "DmxDev1" (USART1) or "DmxDev2" (USART2).
    DmxPort(harness::SimulatedBoard& board, const char* name, const char* region);

    // Stop, footprint, end slot (start + footprint), start the receiver,
    // frame divider: as the port task configures it.
    void configure(uint32_t startSlot, uint32_t footprint, uint32_t divider);

    uint32_t read(uint32_t reg);
    Error readStatus(uint32_t reg, Value* value);
    void write(uint32_t reg, uint32_t value);
    DmxEvent event();
    DmxStats stats();
    std::vector<uint8_t> window(uint32_t length) const;
    uint8_t* region() const { return region_; }

    IODevice device() const { return device_; }
    // The port's interrupt vector (5 + the USART's peripheral identifier).
    Value vector() const { return vector_; }
    // Interrupts taken on the port's vector since boot (handled or not).
    unsigned long long interruptsTaken() const;
    sim::DmxController& controller() { return *port_->controller; }
    sim::Board::SerialPort& serial() { return *port_; }
    bool waitForNotification(sim::Time timeout) { return board_.waitForNotification(device_, timeout); }

private:
    harness::SimulatedBoard& board_;
    IODevice device_ = nullptr;
    uint8_t* region_ = nullptr;
    sim::Board::SerialPort* port_ = nullptr;
    Value vector_ = 0;
};

// A DMX frame: start code then slots.
std::vector<uint8_t> dmxFrame(size_t slots, uint8_t startCode = 0x00, uint8_t seed = 1);

// Queues `count` frames on the controller: break, mark after break, frame.
void sendFrames(sim::DmxController& controller, const std::vector<uint8_t>& frame, unsigned count,
                sim::Time breakLength = 176 * sim::kUs, sim::Time markAfterBreak = 12 * sim::kUs);

// Runs the board until the controller has played everything queued, plus
// `settle` (the last frame is judged at the next break, so callers add one).
void runUntilSent(harness::SimulatedBoard& board, sim::DmxController& controller,
                  sim::Time settle = 100 * sim::kUs);

// The break and mark after break that end the last frame queued, so that
// it is judged.
void closeLastFrame(sim::DmxController& controller, sim::Time breakLength = 176 * sim::kUs,
                    sim::Time markAfterBreak = 12 * sim::kUs);

// Runs the board until one of `ports` is notified (that notification is
// taken) or `deadline` passes (nullptr then). Notifications of the others
// raised at the same moment stay pending for the next call.
DmxPort* runUntilNotified(harness::SimulatedBoard& board, sim::Time deadline, const std::vector<DmxPort*>& ports);

// A booted board with the application's two DMX ports opened; the test
// fails on any fault the simulated hardware saw.
class BootedBoard : public ::testing::Test {
protected:
    BootedBoard();
    void TearDown() override;

    harness::SimulatedBoard board;
    DmxPort port1;
    DmxPort port2;
};

} // namespace testing_support
