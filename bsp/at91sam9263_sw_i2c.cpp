#include "bsp/at91sam9263_sw_i2c.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pio.h"

namespace {

constexpr uint32_t kSdaMask = 0x10; // PB4
constexpr uint32_t kSclMask = 0x20; // PB5

// Polls of SCL while a device may be stretching the clock.
constexpr unsigned kSclPolls = 101;
// Clocks of the stop condition's bus recovery.
constexpr unsigned kRecoveryClocks = 102;
// Failed attempts one EEPROM write may make in all while polling the chip
// through its write cycles.
constexpr unsigned kWriteAttempts = 10000;

constexpr unsigned kEepromSize = 2048;
constexpr unsigned kEepromBlock = 256;
constexpr unsigned kEepromPage = 16;
constexpr uint8_t kEepromControl = 0xA0;

void pioWrite(uint32_t offset, uint32_t mask) { mmio::write32(at91::kPiobBase + offset, mask); }
uint32_t pinData() { return mmio::read32(at91::kPiobBase + pio::PIO_PDSR); }

// Line primitives: one register access pattern each.
void lineInput(uint32_t mask) { pioWrite(pio::PIO_ODR, mask); pioWrite(pio::PIO_PER, mask); }
void lineOutput(uint32_t mask) { pioWrite(pio::PIO_PER, mask); pioWrite(pio::PIO_OER, mask); }
void lineClear(uint32_t mask) { pioWrite(pio::PIO_CODR, mask); }
void SCLINPUT() { lineInput(kSclMask); }
void SDAINPUT() { lineInput(kSdaMask); }
void SCLOUTPUT() { lineOutput(kSclMask); }
void SDAOUTPUT() { lineOutput(kSdaMask); }
void SCLCLEAR() { lineClear(kSclMask); }
void SDACLEAR() { lineClear(kSdaMask); }
uint32_t SCLSTAT() { return pinData() & kSclMask; }
uint32_t SDASTAT() { return pinData() & kSdaMask; }

// SCL released for a high phase: read it, and while a device holds it low
// wait a unit and read again, at most kSclPolls reads. False: time-out (SCL
// still low at the last read, followed by one more unit).
bool sclReleasedHigh()
{
    for (unsigned reads = 1;; ++reads) {
        if (i2cReadSCL())
            return true;
        i2cDelay(1);
        if (reads == kSclPolls)
            return false;
    }
}

int32_t sendAddressByte(uint8_t byte, int32_t notAcknowledged)
{
    int32_t result = i2cWriteByte(byte);
    if (result != I2C_OK)
        return result;
    result = i2cReadAck();
    return result == 1 ? notAcknowledged : result;
}

int32_t sendSubAddress(const uint8_t* bytes, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        int32_t result = i2cSendSubAddress(bytes[i]);
        if (result != I2C_OK)
            return result;
    }
    return I2C_OK;
}

// Start, write address, sub-address bytes, data bytes each acknowledged,
// stop. A failure before the stop returns at once: no stop, length kept.
int32_t writeTransfer(uint8_t address, const uint8_t* sub, unsigned subCount, const uint8_t* data,
                      uint16_t* length)
{
    int32_t result = i2cStart();
    if (result != I2C_OK)
        return result;
    result = i2cSendWriteAddress(address);
    if (result != I2C_OK)
        return result;
    result = sendSubAddress(sub, subCount);
    if (result != I2C_OK)
        return result;
    uint16_t count = 0;
    for (uint16_t i = 0; i < *length; ++i) {
        result = i2cWriteByte(data[i]);
        if (result != I2C_OK)
            return result;
        result = i2cReadAck();
        if (result == 1)
            return I2C_DATA_NACK;
        if (result != I2C_OK)
            return result;
        ++count;
    }
    *length = count;
    return i2cStop();
}

// Start, [write address, sub-address, repeated start,] read address, data
// bytes, stop. A failure in the data phase shows only in the shorter length.
int32_t readTransfer(uint8_t address, const uint8_t* sub, unsigned subCount, uint8_t* buffer, uint16_t* length)
{
    int32_t result = i2cStart();
    if (result != I2C_OK)
        return result;
    if (subCount > 0) {
        result = i2cSendWriteAddress(address);
        if (result == I2C_OK)
            result = sendSubAddress(sub, subCount);
        if (result == I2C_OK)
            result = i2cStart();
        if (result != I2C_OK)
            return result;
    }
    result = i2cSendReadAddress(address);
    if (result != I2C_OK)
        return result;
    uint16_t count = 0;
    for (uint16_t i = 0; i < *length; ++i) {
        if (i2cReadByte(&buffer[i]) != I2C_OK)
            break;
        ++count;
        bool more = i + 1 < *length;
        if ((more ? i2cSendAck() : i2cSendNack()) != I2C_OK)
            break;
    }
    *length = count;
    return i2cStop();
}

// EEPROM addressing. The control byte is 0xA0 OR (offset / 256) and the word
// address offset mod 256. The 24LC16 takes its block number from bits 3-1 of
// the control byte, so bit 0 of offset / 256 is replaced by the R/W bit:
// offsets o and o + 256 (o mod 512 below 256) name the same byte, and offset
// o reaches physical byte (o / 512) * 256 + o mod 256. Boards in the field
// hold their data written this way (the parameter store's second sector at
// offset 1024 lies at physical byte 512), so the addressing is kept.
uint8_t controlByte(uint32_t position) { return static_cast<uint8_t>(kEepromControl | (position / kEepromBlock)); }
uint8_t wordAddress(uint32_t position) { return static_cast<uint8_t>(position % kEepromBlock); }

} // namespace

// --- line operations -------------------------------------------------------

// Counts 10 * n down to 0, testing the value on every pass (10 * n + 1
// tests). On the target a unit lasts whatever ten passes of this loop take;
// the simulated board charges kI2cDelayPassCycles processor cycles per pass.
// The unit is sized for the shortest phase the routines make: SCL is low for
// a single unit before a repeated start and after a not-acknowledge, and the
// 24LC16B needs 1.3 us of SCL low. 25 cycles at 200 MHz give 1.375 us for
// i2cDelay(1).
void i2cDelay(uint32_t n)
{
    volatile uint32_t count = 10u * n;
    for (;;) {
        mmio::spendCycles(kI2cDelayPassCycles);
        if (count == 0)
            break;
        count = count - 1;
    }
}

// Driving low: clear, make output, clear again, so that the line never
// shows a high level while its output is switched on.
void i2cSetSCL(uint32_t level)
{
    if (level != 0) {
        SCLINPUT();
    } else {
        SCLCLEAR();
        SCLOUTPUT();
        SCLCLEAR();
    }
}

void i2cSetSDA(uint32_t level)
{
    if (level != 0) {
        SDAINPUT();
    } else {
        SDACLEAR();
        SDAOUTPUT();
        SDACLEAR();
    }
}

uint32_t i2cReadSCL(void)
{
    SCLINPUT();
    return SCLSTAT() != 0 ? 1 : 0;
}

uint32_t i2cReadSDA(void)
{
    SDAINPUT();
    return SDASTAT() != 0 ? 1 : 0;
}

// --- bit and byte layer ----------------------------------------------------

int32_t i2cStart(void)
{
    if (!i2cReadSCL())
        return I2C_SCL_LOW_AT_START;
    i2cDelay(1);
    i2cSetSDA(1);
    i2cDelay(1);
    i2cSetSCL(1);
    i2cDelay(1);
    i2cSetSDA(0);
    i2cDelay(20);
    i2cSetSCL(0);
    return I2C_OK;
}

int32_t i2cStop(void)
{
    i2cDelay(1);
    i2cSetSCL(0);
    i2cDelay(1);
    i2cSetSDA(0);
    i2cDelay(1);
    i2cSetSCL(1);
    if (!sclReleasedHigh())
        return I2C_SCL_LOW_AT_STOP;
    i2cDelay(20);
    if (i2cReadSDA())
        return I2C_OK;

    // Bus recovery: a device holds SDA low. Clock single bits in until it
    // lets go; a clock whose bit read times out counts with the bit before.
    uint8_t bit = 0;
    for (unsigned clock = 1;; ++clock) {
        (void)i2cReadBit(&bit);
        if (clock == kRecoveryClocks || bit != 0) {
            i2cSetSDA(1);
            i2cSetSCL(1);
            return clock == kRecoveryClocks ? I2C_SDA_STUCK_OR_RANGE : I2C_OK;
        }
    }
}

int32_t i2cWriteBit(uint32_t bit)
{
    i2cDelay(1);
    i2cSetSCL(0);
    i2cDelay(1);
    i2cSetSDA(bit);
    i2cDelay(1);
    i2cSetSCL(1);
    i2cDelay(1);
    bool high = sclReleasedHigh();
    i2cDelay(1);
    i2cSetSCL(0);
    i2cDelay(1);
    return high ? I2C_OK : I2C_CLOCK_STRETCH_TIMEOUT;
}

int32_t i2cReadBit(uint8_t* bit)
{
    i2cDelay(1);
    i2cSetSCL(0);
    i2cDelay(1);
    i2cSetSDA(1);
    i2cDelay(1);
    i2cSetSCL(1);
    i2cDelay(1);
    if (!sclReleasedHigh()) {
        i2cSetSCL(0);
        i2cDelay(1);
        return I2C_CLOCK_STRETCH_TIMEOUT;
    }
    i2cDelay(1);
    *bit = static_cast<uint8_t>(i2cReadSDA());
    i2cSetSCL(0);
    i2cDelay(1);
    return I2C_OK;
}

int32_t i2cSendAck(void) { return i2cWriteBit(0); }
int32_t i2cSendNack(void) { return i2cWriteBit(1); }

int32_t i2cReadAck(void)
{
    uint8_t bit = 0;
    int32_t result = i2cReadBit(&bit);
    if (result != I2C_OK)
        return result;
    if (bit != 0) {
        // Not acknowledged: SCL released too, so both lines are free.
        i2cSetSCL(1);
        return 1;
    }
    return I2C_OK;
}

int32_t i2cWriteByte(uint8_t byte)
{
    for (int i = 7; i >= 0; --i) {
        int32_t result = i2cWriteBit((byte >> i) & 1u);
        if (result != I2C_OK)
            return result;
    }
    return I2C_OK;
}

int32_t i2cReadByte(uint8_t* byte)
{
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
        uint8_t bit = 0;
        int32_t result = i2cReadBit(&bit);
        if (result != I2C_OK)
            return result;
        value = static_cast<uint8_t>((value << 1) | bit);
    }
    *byte = value;
    return I2C_OK;
}

int32_t i2cSendWriteAddress(uint8_t address)
{
    return sendAddressByte(static_cast<uint8_t>(address & ~1u), I2C_ADDRESS_NACK);
}

int32_t i2cSendReadAddress(uint8_t address)
{
    return sendAddressByte(static_cast<uint8_t>(address | 1u), I2C_ADDRESS_NACK);
}

int32_t i2cSendSubAddress(uint8_t byte) { return sendAddressByte(byte, I2C_SUBADDRESS_NACK); }

// --- transfers ---------------------------------------------------------------

void TWIInit(void)
{
    i2cSetSCL(1);
    i2cSetSDA(1);
}

int32_t TWIWrite(uint8_t address, const uint8_t* data, uint16_t* length)
{
    return writeTransfer(address, nullptr, 0, data, length);
}

int32_t TWIWriteSub1(uint8_t address, uint8_t subAddress, const uint8_t* data, uint16_t* length)
{
    return writeTransfer(address, &subAddress, 1, data, length);
}

int32_t TWIWriteSub2(uint8_t address, uint16_t subAddress, const uint8_t* data, uint16_t* length)
{
    const uint8_t sub[2] = {static_cast<uint8_t>(subAddress >> 8), static_cast<uint8_t>(subAddress)};
    return writeTransfer(address, sub, 2, data, length);
}

int32_t TWIWriteSub3(uint8_t address, uint32_t subAddress, const uint8_t* data, uint16_t* length)
{
    const uint8_t sub[3] = {static_cast<uint8_t>(subAddress >> 16), static_cast<uint8_t>(subAddress >> 8),
                            static_cast<uint8_t>(subAddress)};
    return writeTransfer(address, sub, 3, data, length);
}

int32_t TWIRead(uint8_t address, uint8_t* buffer, uint16_t* length)
{
    return readTransfer(address, nullptr, 0, buffer, length);
}

int32_t TWIReadSub1(uint8_t address, uint8_t subAddress, uint8_t* buffer, uint16_t* length)
{
    return readTransfer(address, &subAddress, 1, buffer, length);
}

int32_t TWIReadSub2(uint8_t address, uint16_t subAddress, uint8_t* buffer, uint16_t* length)
{
    const uint8_t sub[2] = {static_cast<uint8_t>(subAddress >> 8), static_cast<uint8_t>(subAddress)};
    return readTransfer(address, sub, 2, buffer, length);
}

int32_t TWIReadSub3(uint8_t address, uint32_t subAddress, uint8_t* buffer, uint16_t* length)
{
    const uint8_t sub[3] = {static_cast<uint8_t>(subAddress >> 16), static_cast<uint8_t>(subAddress >> 8),
                            static_cast<uint8_t>(subAddress)};
    return readTransfer(address, sub, 3, buffer, length);
}

// --- 24LC16 EEPROM -----------------------------------------------------------

// Pieces end at the next 256-byte boundary or at the end of the request.
int32_t ReadEEprom_24LC16(uint32_t offset, uint8_t* buffer, uint16_t* length)
{
    uint32_t total = *length;
    if (offset > kEepromSize || offset + total > kEepromSize)
        return I2C_SDA_STUCK_OR_RANGE;
    uint32_t done = 0;
    while (done < total) {
        uint32_t position = offset + done;
        uint32_t blockEnd = (position / kEepromBlock + 1) * kEepromBlock;
        uint32_t end = blockEnd < offset + total ? blockEnd : offset + total;
        uint16_t piece = static_cast<uint16_t>(end - position);
        int32_t result = TWIReadSub1(controlByte(position), wordAddress(position), buffer + done, &piece);
        if (result != I2C_OK)
            return result;
        // A piece cut short in its data phase goes on from its first missing
        // byte. One that brought no byte at all would be sent again for ever
        // (a device that times out every data bit while letting the stop
        // pass): it ends the read as the bit time-out it was.
        if (piece == 0)
            return I2C_CLOCK_STRETCH_TIMEOUT;
        done += piece;
    }
    return I2C_OK;
}

// Pages end at the next 16-byte boundary or at the end of the request. The
// chip refuses its address (5) while it programs the previous page; such a
// page is sent again at once, within one budget of failed attempts for the
// whole call. The write does not wait for the last page's write cycle.
int32_t WriteEEprom_24LC16(uint32_t offset, const uint8_t* data, uint16_t* length)
{
    uint32_t total = *length;
    if (offset > kEepromSize || total > kEepromSize)
        return I2C_SDA_STUCK_OR_RANGE;
    uint32_t done = 0;
    unsigned failedAttempts = 0;
    while (done < total) {
        uint32_t position = offset + done;
        uint32_t pageEnd = (position / kEepromPage + 1) * kEepromPage;
        uint32_t end = pageEnd < offset + total ? pageEnd : offset + total;
        uint16_t piece = 0;
        for (;;) {
            piece = static_cast<uint16_t>(end - position);
            int32_t result = TWIWriteSub1(controlByte(position), wordAddress(position), data + done, &piece);
            if (result == I2C_OK)
                break;
            ++failedAttempts;
            if (result != I2C_ADDRESS_NACK || failedAttempts >= kWriteAttempts) {
                *length = static_cast<uint16_t>(done);
                return result;
            }
        }
        done += piece;
    }
    *length = static_cast<uint16_t>(done);
    return I2C_OK;
}
