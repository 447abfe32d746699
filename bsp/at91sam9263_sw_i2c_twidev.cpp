#include "bsp/at91sam9263_sw_i2c_twidev.h"

#include "bsp/at91sam9263_sw_i2c.h"
#include "bsp/at91sam9263_sw_i2c_params.h"
#include "chip/at91sam9263.h"
#include "chip/dma.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "platform/console.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"

namespace {

KERNEL_STATE TwiDeviceRecord twiDevice;

constexpr const char* kDeviceName = "TwiDev0";
constexpr const char* kInterruptName = "TwiDev0 Interrupt";
constexpr const char* kRegionName = "twibuf0";
constexpr uint16_t kClientMarker = 100;
constexpr uint32_t kLineLevelsMask = 0x30; // 0x10 SDA, 0x20 SCL
constexpr Value kFirstUnservedWriteRegister = 20;

// The board's uncached view of SDRAM: the region's address + 0x80000000 on
// the target; on the host the view the data cache model keeps of memory.
uint8_t* uncachedView(Address start)
{
#if defined(BOARD_TARGET)
    return reinterpret_cast<uint8_t*>(start + 0x80000000u);
#else
    return static_cast<uint8_t*>(dma::uncachedView(reinterpret_cast<const void*>(start)));
#endif
}

uint8_t* findRegion()
{
    Value count = 0;
    const BspMemoryMapEntry* map = BSP_GetMemoryMap(&count);
    for (Value i = 0; map != nullptr && i < count; ++i)
        if (map[i].name != nullptr && strcmp(map[i].name, kRegionName) == 0 && map[i].length >= kTwiRegionSize)
            return uncachedView(map[i].start);
    return nullptr;
}

// Status words are whole 32-bit stores: a task that posts status 25 through
// register 17 while another task's transfer runs (the client serialises its
// own calls, not other tasks' posts) sees its value replaced by the
// transfer's outcome, never a mixture; both notify the waiting task.
void setStatus(uint32_t status) { twiDevice.statusCode = status; }

uint32_t runningStatus(Value operation)
{
    static const uint32_t running[9] = {0,
                                        TWI_STATUS_I2C_READING,
                                        TWI_STATUS_EEPROM_READING,
                                        TWI_STATUS_PARAM_READING,
                                        TWI_STATUS_I2C_WRITING,
                                        TWI_STATUS_EEPROM_WRITING,
                                        TWI_STATUS_PARAM_WRITING,
                                        0,
                                        TWI_STATUS_COMMIT};
    return running[operation];
}

bool servedOperation(Value operation) { return (operation >= 1 && operation <= 6) || operation == TWI_OP_COMMIT; }

// Operations 1 and 4 move up to the block's length through "twibuf0": a
// length beyond the region, or a sub-address width the bus routines do not
// have, makes no transfer and fails as a range error (1, status 27) with
// nothing counted.
bool busRequestFits(const TwiCommandBlock& c) { return c.length <= kTwiRegionSize && c.subAddressWidth <= 3; }

uint8_t busAddress(const TwiCommandBlock& c) { return static_cast<uint8_t>(c.address * 2u); }

// One bus transfer of operation 1 (read) or 4 (write) with the block's
// sub-address width: the low 8, 16 or 24 bits of the sub-address are sent.
int32_t busTransfer(TwiDeviceRecord* r, bool write, uint16_t* length)
{
    const TwiCommandBlock& c = r->command;
    uint8_t address = busAddress(c);
    uint8_t* data = r->dataBuffer;
    switch (c.subAddressWidth) {
    case 0: return write ? TWIWrite(address, data, length) : TWIRead(address, data, length);
    case 1:
        return write ? TWIWriteSub1(address, static_cast<uint8_t>(c.value), data, length)
                     : TWIReadSub1(address, static_cast<uint8_t>(c.value), data, length);
    case 2:
        return write ? TWIWriteSub2(address, static_cast<uint16_t>(c.value), data, length)
                     : TWIReadSub2(address, static_cast<uint16_t>(c.value), data, length);
    default:
        return write ? TWIWriteSub3(address, c.value & 0xFFFFFFu, data, length)
                     : TWIReadSub3(address, c.value & 0xFFFFFFu, data, length);
    }
}

int32_t i2cRead(TwiDeviceRecord* r)
{
    if (!busRequestFits(r->command)) {
        r->bytesRead = 0;
        return I2C_SDA_STUCK_OR_RANGE;
    }
    uint16_t length = r->command.length;
    int32_t result = busTransfer(r, false, &length);
    // The bytes received: a failure in the data phase shows only here (one
    // before it leaves the length as asked; the client reads the count only
    // after a success).
    r->bytesRead = length;
    return result;
}

int32_t i2cWrite(TwiDeviceRecord* r)
{
    if (!busRequestFits(r->command)) {
        r->bytesWritten = 0;
        return I2C_SDA_STUCK_OR_RANGE;
    }
    uint16_t length = r->command.length;
    int32_t result = busTransfer(r, true, &length);
    r->bytesWritten = r->command.length;
    return result;
}

int32_t eepromRead(TwiDeviceRecord* r)
{
    uint16_t length = r->command.length;
    int32_t result = ReadEEprom_24LC16(r->command.value & 0xFFFFu, r->dataBuffer, &length);
    r->bytesRead = r->command.length;
    return result;
}

int32_t eepromWrite(TwiDeviceRecord* r)
{
    uint16_t length = r->command.length;
    int32_t result = WriteEEprom_24LC16(r->command.value & 0xFFFFu, r->dataBuffer, &length);
    r->bytesWritten = length;
    return result;
}

int32_t parameterRead(TwiDeviceRecord* r)
{
    uint8_t length = 0;
    int32_t result = readEEpromParameter(static_cast<uint16_t>(r->command.value), r->dataBuffer, &length);
    r->bytesRead = result == 0 ? length : r->command.length;
    return result;
}

int32_t parameterWrite(TwiDeviceRecord* r)
{
    int32_t result = WriteEEpromParameter(static_cast<uint16_t>(r->command.value), r->dataBuffer,
                                          static_cast<uint8_t>(r->command.length));
    r->bytesWritten = r->command.length;
    return result;
}

int32_t runOperation(TwiDeviceRecord* r, Value operation)
{
    switch (operation) {
    case TWI_OP_I2C_READ: return i2cRead(r);
    case TWI_OP_EEPROM_READ: return eepromRead(r);
    case TWI_OP_PARAM_READ: return parameterRead(r);
    case TWI_OP_I2C_WRITE: return i2cWrite(r);
    case TWI_OP_EEPROM_WRITE: return eepromWrite(r);
    case TWI_OP_PARAM_WRITE: return parameterWrite(r);
    default: return CommitBuffer();
    }
}

uint16_t sectorOtherThan(uint16_t sector) { return sector == kEepromSector0 ? kEepromSector1 : kEepromSector0; }

Value identifySectors()
{
    if (currentImage == nullptr)
        return TWI_STATUS_FAILED;
    int32_t result = IdentifyValidSector();
    if (result == 0) {
        writeSector = sectorOtherThan(validSector);
        return TWI_STATUS_SECTOR_VALID;
    }
    return result == EEPROM_PARAM_NO_DESCRIPTOR ? TWI_STATUS_NO_DESCRIPTOR : TWI_STATUS_FAILED;
}

Value readAndClear(uint32_t* word)
{
    Value value = *word;
    *word = 0;
    return value;
}

} // namespace

void updateStatus(Value operation, int32_t result)
{
    static const uint32_t done[9] = {0,
                                     TWI_STATUS_I2C_READ,
                                     TWI_STATUS_EEPROM_READ,
                                     TWI_STATUS_PARAM_READ,
                                     TWI_STATUS_I2C_WRITTEN,
                                     TWI_STATUS_EEPROM_WRITTEN,
                                     TWI_STATUS_PARAM_WRITTEN,
                                     0,
                                     TWI_STATUS_COMMIT};
    static const uint32_t failed[9] = {0,
                                       TWI_STATUS_FAILED,
                                       TWI_STATUS_CLOCK_STRETCH,
                                       TWI_STATUS_SCL_LOW_AT_START,
                                       TWI_STATUS_SCL_LOW_AT_STOP,
                                       TWI_STATUS_ADDRESS_NACK,
                                       TWI_STATUS_SUBADDRESS_NACK,
                                       TWI_STATUS_DATA_NACK,
                                       TWI_STATUS_NO_ROOM};
    if (!servedOperation(operation))
        return;
    if (result == 0)
        setStatus(done[operation]);
    else
        setStatus(result >= 1 && result <= 8 ? failed[result] : TWI_STATUS_FAILED);
}

Error twiCreate(IODeviceVector*) { return 0; }

Error twiDevNoop(IODeviceVector*, Value, void*, Value) { return 0; }

Error twiDevTransfer(IODeviceVector*, Value operation, const void* block, Value size)
{
    TwiDeviceRecord* r = &twiDevice;
    // At most 12 bytes; fields beyond a shorter block keep their values.
    Value copied = size < sizeof r->command ? size : sizeof r->command;
    if (block != nullptr)
        memcpy(&r->command, block, copied);
    if (servedOperation(operation)) {
        setStatus(runningStatus(operation));
        int32_t result = runOperation(r, operation);
        updateStatus(operation, result);
    }
    INTERRUPT_IODeviceNotifyTask(&r->vector);
    return 0;
}

Error twiDevReadRegister(IODeviceVector*, Value reg, Value* value)
{
    TwiDeviceRecord* r = &twiDevice;
    switch (reg) {
    case 7: *value = identifySectors(); return 0;
    case 9: *value = readAndClear(&r->bytesRead); return 0;
    case 10: *value = readAndClear(&r->bytesWritten); return 0;
    case 15: *value = r->statusCode; return 0;
    case 16: *value = mmio::read32(at91::kPiobBase + pio::PIO_PDSR) & kLineLevelsMask; return 0;
    default: return 1;
    }
}

Error twiDevWriteRegister(IODeviceVector*, Value reg, Value)
{
    TwiDeviceRecord* r = &twiDevice;
    if (reg == 11) {
        TWIInit();
    } else if (reg == 17) {
        setStatus(TWI_STATUS_POSTED);
        INTERRUPT_IODeviceNotifyTask(&r->vector);
    }
    return reg < kFirstUnservedWriteRegister ? 0 : 1;
}

Value dev_at91sam926x_twi_init(Value unit)
{
    TwiDeviceRecord* r = &twiDevice;
    r->dataBuffer = findRegion();
    r->unitNumber = unit;
    r->deviceName = kDeviceName;
    r->interruptName = kInterruptName;
    r->controllerBase = at91::kTwiBase;
    memset(&r->command, 0, sizeof r->command);
    r->command.marker = kClientMarker;

    TWIInit();

    r->vector.Create = twiCreate;
    r->vector.ReadRegister = twiDevReadRegister;
    r->vector.WriteRegister = twiDevWriteRegister;
    r->vector.ReadStatus = twiDevNoop;
    r->vector.WriteStatus = twiDevTransfer;
    // Without its region the device would move data to nowhere: it is not
    // offered to the application.
    Error result = r->dataBuffer != nullptr ? RegisterIODeviceVector(&r->vector, kDeviceName)
                                            : static_cast<Error>(ResourceNotFound);
    if (result != 0) {
        console_printf("Error %d Registering TwiDev0 IODeviceVector\n\r", static_cast<int>(result));
        return 1;
    }
    InitEEpromParameters();
    return 0;
}
