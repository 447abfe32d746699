// A generic I2C device with 0-3 sub-address bytes (a register file, a
// sensor, an I/O expander): after its write address it takes `width` bytes
// as the sub-address, most significant first, and stores the bytes that
// follow there, the sub-address counting up by one per byte. A read sends the
// bytes from the sub-address on. Registers never written read 0.
#pragma once

#include "sim/i2c_bus.h"

#include <cstdint>
#include <map>
#include <vector>

namespace sim {

class I2cRegisterDevice : public I2cDevice {
public:
    // `address`: the 7-bit bus address; `width`: sub-address bytes (0-3).
    I2cRegisterDevice(I2cBus& bus, uint8_t address, unsigned width);
    ~I2cRegisterDevice() override;

    uint8_t reg(uint32_t subAddress) const;
    void setReg(uint32_t subAddress, uint8_t value) { registers_[subAddress] = value; }
    uint32_t subAddress() const { return subAddress_; }
    // Every data byte written to the device, in order.
    const std::vector<uint8_t>& received() const { return received_; }
    // After this many data bytes of a write the device stops acknowledging.
    void setAcceptLimit(unsigned bytes) { acceptLimit_ = bytes; }

    bool address(uint8_t byte) override;
    bool writeByte(uint8_t byte) override;
    uint8_t readByte() override;

private:
    I2cBus& bus_;
    uint8_t address_;
    unsigned width_;
    unsigned subBytesLeft_ = 0;
    unsigned dataBytes_ = 0;
    unsigned acceptLimit_ = ~0u;
    uint32_t subAddress_ = 0;
    std::map<uint32_t, uint8_t> registers_;
    std::vector<uint8_t> received_;
};

} // namespace sim
