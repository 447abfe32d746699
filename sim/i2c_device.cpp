#include "sim/i2c_device.h"

namespace sim {

I2cRegisterDevice::I2cRegisterDevice(I2cBus& bus, uint8_t address, unsigned width)
    : bus_(bus), address_(address), width_(width > 3 ? 3 : width)
{
    bus_.attach(this);
}

I2cRegisterDevice::~I2cRegisterDevice() { bus_.detach(this); }

uint8_t I2cRegisterDevice::reg(uint32_t subAddress) const
{
    auto it = registers_.find(subAddress);
    return it == registers_.end() ? 0 : it->second;
}

bool I2cRegisterDevice::address(uint8_t byte)
{
    if ((byte >> 1) != address_)
        return false;
    if ((byte & 1u) == 0) {
        subBytesLeft_ = width_;
        if (width_ > 0)
            subAddress_ = 0;
        dataBytes_ = 0;
    }
    return true;
}

bool I2cRegisterDevice::writeByte(uint8_t byte)
{
    if (subBytesLeft_ > 0) {
        subAddress_ = (subAddress_ << 8) | byte;
        --subBytesLeft_;
        return true;
    }
    if (dataBytes_ >= acceptLimit_)
        return false;
    ++dataBytes_;
    received_.push_back(byte);
    registers_[subAddress_++] = byte;
    return true;
}

uint8_t I2cRegisterDevice::readByte() { return reg(subAddress_++); }

} // namespace sim
