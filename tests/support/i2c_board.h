// A simulated board for the I2C tests: the board with the kernel booted (or
// not; the processor's time as the run's board settings choose, busy-wait
// loops always charged), the bus and the EEPROM, and "TwiDev0" as the
// application sees it (found by name, its region mapped).
#pragma once

#include "bsp/at91sam9263_sw_i2c_twidev.h"
#include "harness/simulated_board.h"
#include "platform/application.h"
#include "sim/eeprom_24lc16.h"
#include "sim/i2c_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace testing_support {

class I2cBoard {
public:
    // The board with its clocks read and the bus lines released, not booted.
    I2cBoard();
    explicit I2cBoard(const harness::BoardSettings& settings);
    ~I2cBoard();

    // Runs the board-driver table ("TwiDev0" starts the parameter store).
    void boot();

    harness::SimulatedBoard& harness() { return *board_; }
    sim::Board& board() { return board_->board(); }
    sim::I2cBus& bus() { return board().i2cBus(); }
    sim::Eeprom24lc16& eeprom() { return board().eeprom(); }
    sim::Time now() const { return board_->now(); }
    void runFor(sim::Time duration) { board_->runFor(duration); }
    // How long one bit's polls of a held SCL last before they give up
    // (measured on this board's timing); the lines are released after.
    sim::Time sclPollTimeout();

private:
    std::unique_ptr<harness::SimulatedBoard> board_;
};

// "TwiDev0" as the application's VK_i2c uses it.
class TwiClient {
public:
    TwiClient();

    IODevice device() const { return device_; }
    uint8_t* region() const { return region_; }
    Value regionLength() const { return regionLength_; }

    // A status write of the block (12 bytes unless `size` says fewer).
    Error transfer(Value operation, const TwiCommandBlock& block, Value size = sizeof(TwiCommandBlock));
    Error transfer(Value operation, uint8_t address, uint8_t width, uint32_t value, uint16_t length);
    Value reg(Value number);
    Error readRegister(Value number, Value* value) { return ReadIODeviceRegister(device_, number, value); }
    Error writeRegister(Value number) { return WriteIODeviceRegister(device_, number, 0); }
    bool notified() { return TakeIODeviceNotification(device_); }

    // Operations as the client does them: answers the status (register 15).
    Value eepromRead(uint32_t offset, uint16_t length);
    Value eepromWrite(uint32_t offset, const std::vector<uint8_t>& bytes);
    Value parameterRead(uint16_t id, std::vector<uint8_t>* value);
    Value parameterWrite(uint16_t id, const std::vector<uint8_t>& value);
    Value commit();

private:
    IODevice device_ = nullptr;
    uint8_t* region_ = nullptr;
    Value regionLength_ = 0;
};

TwiCommandBlock twiBlock(uint8_t address, uint8_t width, uint32_t value, uint16_t length);

// A descriptor image: sequence, records (id, data), end mark; total and
// checksum filled in.
std::vector<uint8_t> descriptorImage(uint16_t sequence,
                                     const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& records);

// EEPROM offset (as the driver addresses it) to the chip's physical byte.
unsigned physicalByte(unsigned offset);
// Writes bytes straight into the chip at the physical bytes an offset names.
void placeAtOffset(sim::Eeprom24lc16& eeprom, unsigned offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesAtOffset(const sim::Eeprom24lc16& eeprom, unsigned offset, unsigned length);

} // namespace testing_support
