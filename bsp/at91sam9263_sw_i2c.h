// The board's I2C bus, driven entirely in software on two PIOB lines (SDA
// PB4, SCL PB5) used open-drain: a line is either released (the bus pull-up
// takes it high unless a device holds it low) or driven low, never driven
// high. Line primitives, bit, byte and acknowledge routines, start and stop
// with clock stretching and bus recovery, whole transfers with 0-3
// sub-address bytes, and the 24LC16 EEPROM layer on top.
//
// Every routine runs in the caller's context, busy-waits for its timing and
// answers 0 or one of the result codes below. Device addresses are in 8-bit
// form (the 7-bit address in bits 7-1); bit 0 is set by the routines.
#pragma once

#include <stdint.h>

enum : int32_t {
    I2C_OK = 0,
    I2C_SDA_STUCK_OR_RANGE = 1, // SDA held low after the stop's recovery; EEPROM offset/length out of range
    I2C_CLOCK_STRETCH_TIMEOUT = 2,
    I2C_SCL_LOW_AT_START = 3,
    I2C_SCL_LOW_AT_STOP = 4,
    I2C_ADDRESS_NACK = 5,
    I2C_SUBADDRESS_NACK = 6,
    I2C_DATA_NACK = 7,
};

// Line operations.
void i2cDelay(uint32_t n);
void i2cSetSCL(uint32_t level);
void i2cSetSDA(uint32_t level);
uint32_t i2cReadSCL(void);
uint32_t i2cReadSDA(void);

// Bit and byte layer.
int32_t i2cStart(void);
int32_t i2cStop(void);
int32_t i2cWriteBit(uint32_t bit);
int32_t i2cReadBit(uint8_t* bit);
int32_t i2cSendAck(void);
int32_t i2cSendNack(void);
int32_t i2cReadAck(void);
int32_t i2cWriteByte(uint8_t byte);
int32_t i2cReadByte(uint8_t* byte);
int32_t i2cSendWriteAddress(uint8_t address);
int32_t i2cSendReadAddress(uint8_t address);
int32_t i2cSendSubAddress(uint8_t byte);

// Transfers. The length is the number of bytes asked for on entry and the
// number transferred on return where stated.
void TWIInit(void);
int32_t TWIWrite(uint8_t address, const uint8_t* data, uint16_t* length);
int32_t TWIWriteSub1(uint8_t address, uint8_t subAddress, const uint8_t* data, uint16_t* length);
int32_t TWIWriteSub2(uint8_t address, uint16_t subAddress, const uint8_t* data, uint16_t* length);
int32_t TWIWriteSub3(uint8_t address, uint32_t subAddress, const uint8_t* data, uint16_t* length);
int32_t TWIRead(uint8_t address, uint8_t* buffer, uint16_t* length);
int32_t TWIReadSub1(uint8_t address, uint8_t subAddress, uint8_t* buffer, uint16_t* length);
int32_t TWIReadSub2(uint8_t address, uint16_t subAddress, uint8_t* buffer, uint16_t* length);
int32_t TWIReadSub3(uint8_t address, uint32_t subAddress, uint8_t* buffer, uint16_t* length);

// The 24LC16 EEPROM at offsets 0-2047 (see the addressing note in the
// source). The read leaves the length as it was; the write answers the
// number of bytes written in it.
int32_t ReadEEprom_24LC16(uint32_t offset, uint8_t* buffer, uint16_t* length);
int32_t WriteEEprom_24LC16(uint32_t offset, const uint8_t* data, uint16_t* length);

// Processor cycles one pass of i2cDelay's countdown takes (see i2cDelay).
constexpr uint32_t kI2cDelayPassCycles = 25;
