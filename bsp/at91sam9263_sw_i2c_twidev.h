// The device "TwiDev0": the software I2C bus, the EEPROM and the parameter
// store for user tasks. A task hands a TwiCommandBlock to the device as a
// status write whose number is the operation; the data travel through the
// region "twibuf0". The whole transfer runs inside the call; the outcome is
// read from register 15 and the byte counts from registers 9 and 10.
#pragma once

#include "platform/integrity.h"

#include <stdint.h>

// The status block of every transfer (12 bytes, little-endian).
struct TwiCommandBlock {
    uint16_t marker;         // 100; not read by the driver
    uint8_t address;         // 7-bit device address (operations 1 and 4)
    uint8_t subAddressWidth; // 0-3 bytes (operations 1 and 4)
    uint32_t value;          // sub-address, EEPROM offset or parameter id
    uint16_t length;         // bytes to transfer, or the parameter's length
    uint8_t unused[2];
};
static_assert(sizeof(TwiCommandBlock) == 12, "the client lays the block out in 12 bytes");

struct TwiDeviceRecord {
    IODeviceVector vector;
    uint32_t unitNumber;
    const char* deviceName;
    const char* interruptName;
    uint32_t controllerBase;
    TwiCommandBlock command;
    uint8_t* dataBuffer;
    uint32_t bytesRead;
    uint32_t bytesWritten;
    uint32_t statusCode;
};

// Operations (status numbers of the status write).
enum : Value {
    TWI_OP_I2C_READ = 1,
    TWI_OP_EEPROM_READ = 2,
    TWI_OP_PARAM_READ = 3,
    TWI_OP_I2C_WRITE = 4,
    TWI_OP_EEPROM_WRITE = 5,
    TWI_OP_PARAM_WRITE = 6,
    TWI_OP_COMMIT = 8,
};

// Status codes (register 15) and the answers of register 7.
enum : uint32_t {
    TWI_STATUS_NONE = 0,
    TWI_STATUS_I2C_READING = 1,
    TWI_STATUS_I2C_READ = 2,
    TWI_STATUS_EEPROM_READING = 3,
    TWI_STATUS_EEPROM_READ = 4,
    TWI_STATUS_PARAM_READING = 5,
    TWI_STATUS_PARAM_READ = 6,
    TWI_STATUS_I2C_WRITING = 8,
    TWI_STATUS_I2C_WRITTEN = 9,
    TWI_STATUS_EEPROM_WRITING = 10,
    TWI_STATUS_EEPROM_WRITTEN = 11,
    TWI_STATUS_PARAM_WRITING = 12,
    TWI_STATUS_PARAM_WRITTEN = 13,
    TWI_STATUS_SCL_LOW_AT_START = 15,
    TWI_STATUS_SCL_LOW_AT_STOP = 16,
    TWI_STATUS_CLOCK_STRETCH = 17,
    TWI_STATUS_ADDRESS_NACK = 19,
    TWI_STATUS_SUBADDRESS_NACK = 20,
    TWI_STATUS_DATA_NACK = 22,
    TWI_STATUS_POSTED = 25,
    TWI_STATUS_FAILED = 27,
    TWI_STATUS_NO_ROOM = 28,
    TWI_STATUS_SECTOR_VALID = 29,
    TWI_STATUS_NO_DESCRIPTOR = 30,
    TWI_STATUS_COMMIT = 31,
};

constexpr uint32_t kTwiRegionSize = 4096;

Error twiCreate(IODeviceVector* device);
Error twiDevReadRegister(IODeviceVector* device, Value reg, Value* value);
Error twiDevWriteRegister(IODeviceVector* device, Value reg, Value value);
Error twiDevNoop(IODeviceVector* device, Value status, void* buffer, Value length);
Error twiDevTransfer(IODeviceVector* device, Value operation, const void* block, Value size);
void updateStatus(Value operation, int32_t result);

// Fills the record, releases both bus lines, registers "TwiDev0" and starts
// the parameter store. 0, or 1 when the registration failed (the store is
// then not started).
Value dev_at91sam926x_twi_init(Value unit);
