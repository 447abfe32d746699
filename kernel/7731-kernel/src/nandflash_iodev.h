// The raw NAND device "NfIodev0": the application writes a page range and a
// command into numbered registers, the data travel through the region
// "_nandflashbuf", and the task "nand_task" performs the command on the chip
// while the application polls the busy register.
#pragma once

#include "platform/flash_ranges.h"
#include "platform/integrity.h"
#include "platform/nand.h"
#include "platform/tasks.h"

#include <stdint.h>

struct NandIoDevRecord {
    Value block;
    Value page;
    Value offset;
    Value length;
    Value beginFlag;
    Value endFlag;
    Value guardWord;
    Value result;
    uint8_t* pageBuffer;
    Task task;
    Semaphore commandSemaphore;
    Value command;
    Value busy;
    NandChip chip;
    IODeviceVector device;
};

// Register numbers and commands.
enum : Value {
    NANDFLASH_REG_BLOCK = 0,
    NANDFLASH_REG_PAGE = 1,
    NANDFLASH_REG_OFFSET = 2,
    NANDFLASH_REG_LENGTH = 3,
    NANDFLASH_REG_BEGIN = 4,
    NANDFLASH_REG_END = 5,
    NANDFLASH_REG_GUARD = 6,
    NANDFLASH_REG_COMMAND = 7,
};
enum : Value {
    NANDFLASH_CMD_READ = 0,
    NANDFLASH_CMD_WRITE = 1,
    NANDFLASH_CMD_ERASE = 2,
    NANDFLASH_CMD_CHECK_BAD = 3,
    NANDFLASH_CMD_MARK_BAD = 4,
    NANDFLASH_CMD_NONE = 5,
};
// The division of the chip (blocks of 131072 data bytes; the application's
// byte address A is block A / 131072, page (A / 2048) mod 64, byte A mod 2048).
enum : Value {
    NANDFLASH_FIRST_DEVICE_BLOCK = 2,     // blocks 0-1 are not reachable through the device
    NANDFLASH_PRODUCTION_DATA_BLOCK = 8,  // the board's production data (a text page)
    NANDFLASH_IMAGE_SLOT1_FIRST = 64,     // application image slot 1: blocks 64-119
    NANDFLASH_IMAGE_SLOT1_LAST = 119,
    NANDFLASH_IMAGE_SLOT2_FIRST = 128,    // slot 2: blocks 128-183
    NANDFLASH_IMAGE_SLOT2_LAST = 183,
    NANDFLASH_SOFTWARE_BANK_FIRST = 192,  // copy of the installed software bank, onwards
    NANDFLASH_RAW_AREA_FIRST = 8,         // raw area declared to the flash layer: 8-511
    NANDFLASH_RAW_AREA_LAST = 511,
    NANDFLASH_FILE_SYSTEM_FIRST = 512,    // the flash file system "WLFSDev0" to the chip's end
};

// Answer for a register number the device does not serve.
constexpr Error NoSuchRegister = 94;

// The guard word of command 4 (the words of commands 1 and 2 are in
// nandflash_iodev_guard_words.h, shared with the application's client).
extern const Value NANDFLASH_MARK_BAD_GUARD_WORD;

extern NandIoDevRecord nandIoDev;
extern Value startFlag;

// First entry of the board-driver table: registers "NfIodev0".
Error nandflash_iodev_register(void);
// Boot module "nand flash driver": its start function, its second function
// and its argument (the names of the modules it precedes; not read).
Value nandflash_iodev_boot(Address argument);
Value nandflash_iodev_boot_second(Address argument);
extern const char* const nandflash_iodev_boot_names[];

Value nandflash_iodev_init(void);
Error nandflash_iodev_create(IODeviceVector* device);
Error nandflash_iodev_read_register(IODeviceVector* device, Value reg, Value* value);
Error nandflash_iodev_write_register(IODeviceVector* device, Value reg, Value value);
void nandflash_iodev_task(void);
Value nandflash_iodev_check_range(Value block, Value page, Value offset, Value length);
Value nandflash_iodev_guard_ok(Value word);
void nandflash_iodev_release(void);
