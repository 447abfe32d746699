#include "kernel/7731-kernel/src/nandflash_iodev.h"

#include "kernel/7731-kernel/src/at91sam9263_cpu.h"
#include "kernel/7731-kernel/src/nandflash_iodev_guard_words.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"

KERNEL_STATE NandIoDevRecord nandIoDev;
KERNEL_STATE Value startFlag;

const char* const nandflash_iodev_boot_names[] = {"Resource Manager", "WLFS2", nullptr};

// The mark-bad guard word; the application never issues command 4.
const Value NANDFLASH_MARK_BAD_GUARD_WORD = 0x8D0F5A3Bu;

namespace {

constexpr const char* kDeviceName = "NfIodev0";
constexpr const char* kBoardInterface = "K9Fx NAND Flash Chip";
constexpr const char* kRegionName = "_nandflashbuf";
constexpr Value kTaskPriority = 10;
constexpr Value kTaskStack = 0x4000;
constexpr Value kPollMicroseconds = 10000;

// Device-side limits of the registers (both supported chips have them).
constexpr Value kFirstBlock = NANDFLASH_FIRST_DEVICE_BLOCK;
constexpr Value kBlockSpan = NANDFLASH_FILE_SYSTEM_FIRST - NANDFLASH_FIRST_DEVICE_BLOCK + 1; // blocks 2-512
constexpr Value kFileSystemBlock = NANDFLASH_FILE_SYSTEM_FIRST;
constexpr Value kPagesPerBlock = 64;
constexpr Value kDataBytes = 2048;
constexpr Value kMarkerOffset = 2048;   // byte 0 of the spare area
constexpr Value kNotSet = 0xFFFFFFFFu;

// The flash ranges: the file system from block 512 to the chip's end first,
// then the raw area of blocks 8-511.
const FlashDeviceRange kFlashRanges[2] = {
    {0x04000000, NANDFLASH_FILE_SYSTEM_FIRST, kFlashLastBlockOfChip, kFlashRangeFileSystem, 0, kBoardInterface},
    {0x04000000, NANDFLASH_RAW_AREA_FIRST, NANDFLASH_RAW_AREA_LAST, kFlashRangeRaw, 0, kBoardInterface},
};

#if defined(BOARD_TARGET)
static_assert(sizeof(FlashDeviceRange) == 24, "the flash layer reads 24-byte ranges");
#endif

void setStartValues()
{
    nandIoDev.block = kNotSet;
    nandIoDev.page = kNotSet;
    nandIoDev.offset = 0;
    nandIoDev.length = 0;
    nandIoDev.beginFlag = 0;
    nandIoDev.endFlag = 0;
    nandIoDev.guardWord = 0;
    nandIoDev.result = 0;
    nandIoDev.command = NANDFLASH_CMD_NONE;
    nandIoDev.busy = 1;
}

// The board's uncached view of SDRAM: address + 0x80000000 on the target;
// on the host the simulated memory has no cache in front of the processor.
uint8_t* uncachedView(Address address)
{
#if defined(BOARD_TARGET)
    return reinterpret_cast<uint8_t*>(address + 0x80000000u);
#else
    return reinterpret_cast<uint8_t*>(address);
#endif
}

// The transfer buffer: the region's first 2048 bytes, or null when the
// memory map holds no such region of at least that size (every command that
// moves data is then skipped).
uint8_t* findPageBuffer()
{
    Value count = 0;
    const BspMemoryMapEntry* map = BSP_GetMemoryMap(&count);
    for (Value i = 0; map != nullptr && i < count; ++i)
        if (map[i].name != nullptr && strcmp(map[i].name, kRegionName) == 0 && map[i].length >= kDataBytes)
            return uncachedView(map[i].start);
    return nullptr;
}

bool chipFound() { return nandIoDev.chip.operations != nullptr; }

// Block 512 is the first block of the file system: the registers accept it,
// but only reads and the bad-block check reach it, so that no raw write,
// erase or mark can damage the file system.
bool writableBlock(Value block) { return block != kFileSystemBlock; }

// Each command's outcome: 0 when the chip did it, 1 when it failed or was
// skipped (guard word, range, no chip, no buffer).
Value performRead()
{
    NandIoDevRecord& d = nandIoDev;
    if (d.pageBuffer == nullptr || nandflash_iodev_check_range(d.block, d.page, d.offset, d.length) != 0)
        return 1;
    return d.chip.operations->pageRead(&d.chip, d.block, d.page, d.offset, d.length, d.pageBuffer, d.beginFlag,
                                       d.endFlag);
}

Value performWrite()
{
    NandIoDevRecord& d = nandIoDev;
    if (nandflash_iodev_guard_ok(NANDFLASH_WRITE_GUARD_WORD) == 0 || d.pageBuffer == nullptr ||
        !writableBlock(d.block) || nandflash_iodev_check_range(d.block, d.page, d.offset, d.length) != 0)
        return 1;
    return d.chip.operations->pageWrite(&d.chip, d.block, d.page, d.offset, d.length, d.pageBuffer, d.beginFlag,
                                        d.endFlag);
}

Value performErase()
{
    NandIoDevRecord& d = nandIoDev;
    if (nandflash_iodev_guard_ok(NANDFLASH_ERASE_GUARD_WORD) == 0 || !writableBlock(d.block) ||
        nandflash_iodev_check_range(d.block, 0, 0, 0) != 0)
        return 1;
    return d.chip.operations->blockErase(&d.chip, d.block);
}

Value performCheck()
{
    NandIoDevRecord& d = nandIoDev;
    if (nandflash_iodev_check_range(d.block, 0, 0, 0) != 0)
        return 1; // a block that cannot be checked is not one to use
    return d.chip.operations->badBlockTest(&d.chip, d.block);
}

Value performMarkBad()
{
    NandIoDevRecord& d = nandIoDev;
    if (nandflash_iodev_guard_ok(NANDFLASH_MARK_BAD_GUARD_WORD) == 0 || d.pageBuffer == nullptr || !writableBlock(d.block) ||
        nandflash_iodev_check_range(d.block, 0, 0, 0) != 0)
        return 1;
    d.page = 0;
    d.offset = kMarkerOffset;
    d.pageBuffer[0] = 0x00;
    d.length = 1;
    d.beginFlag = 1;
    d.endFlag = 1;
    Value first = d.chip.operations->pageWrite(&d.chip, d.block, 0, kMarkerOffset, 1, d.pageBuffer, 1, 1);
    d.page = 1;
    Value second = d.chip.operations->pageWrite(&d.chip, d.block, 1, kMarkerOffset, 1, d.pageBuffer, 1, 1);
    return first != 0 || second != 0 ? 1 : 0;
}

// Register 7 (`result`) reports the outcome of every command that reaches
// the chip, not only the bad-block check: 0 done, 1 failed or skipped.
// The application's client reads it only after a check, which sets it
// afresh, so it keeps working; other readers learn of a failed or refused
// write, erase or mark instead of seeing it completed like a successful one.
void performCommand()
{
    Value outcome = 0;
    switch (nandIoDev.command) {
    case NANDFLASH_CMD_READ:
        outcome = performRead();
        break;
    case NANDFLASH_CMD_WRITE:
        outcome = performWrite();
        break;
    case NANDFLASH_CMD_ERASE:
        outcome = performErase();
        break;
    case NANDFLASH_CMD_CHECK_BAD:
        outcome = performCheck();
        break;
    case NANDFLASH_CMD_MARK_BAD:
        outcome = performMarkBad();
        break;
    default:
        return; // a command that does nothing leaves `result` as it was
    }
    nandIoDev.result = outcome != 0 ? 1 : 0;
}

} // namespace

Error nandflash_iodev_register(void)
{
    // The start values hold from registration on, so that "busy" reads 1
    // until the task has initialised the chip, whoever asks first.
    setStartValues();
    nandIoDev.device.Create = nandflash_iodev_create;
    nandIoDev.device.ReadRegister = nandflash_iodev_read_register;
    nandIoDev.device.WriteRegister = nandflash_iodev_write_register;
    return RegisterIODeviceVector(&nandIoDev.device, kDeviceName);
}

Value nandflash_iodev_boot(Address)
{
    startFlag = 1;
    nandflash_iodev_init();
    return 0;
}

Value nandflash_iodev_boot_second(Address) { return 0; }

Value nandflash_iodev_init(void)
{
    setStartValues();
    if (CreateANSICTask(kTaskPriority, nandflash_iodev_task, kTaskStack, "nand_task", &nandIoDev.task) != Success) {
        nandIoDev.task = nullptr;
        nandflash_iodev_release();
        return 1;
    }
    if (RunTask(nandIoDev.task) != Success) {
        nandflash_iodev_release();
        return 1;
    }
    return 0;
}

Error nandflash_iodev_create(IODeviceVector*) { return Success; }

Error nandflash_iodev_read_register(IODeviceVector*, Value reg, Value* value)
{
    const NandIoDevRecord& d = nandIoDev;
    switch (reg) {
    case 0:
        return Success; // nothing to read; the caller's value stays
    case 1:
        *value = d.block;
        return Success;
    case 2:
        *value = d.page;
        return Success;
    case 3:
        *value = d.offset;
        return Success;
    case 4:
        *value = d.length;
        return Success;
    case 5:
        *value = d.beginFlag;
        return Success;
    case 6:
        *value = d.endFlag;
        return Success;
    case 7:
        *value = d.result;
        return Success;
    case 8:
        *value = d.busy;
        return Success;
    case 9:
        *value = d.command;
        return Success;
    default:
        return NoSuchRegister;
    }
}

namespace {
Error setIf(bool accepted, Value* field, Value value)
{
    if (!accepted)
        return 1;
    *field = value;
    return Success;
}

Error acceptCommand(Value value)
{
    if (static_cast<int32_t>(value) >= 6)
        return 1;
    // Only the task clears `busy`; taking it from 0 to 1 atomically keeps two
    // callers from both having a command accepted.
    if (INTERRUPT_TestAndSet(&nandIoDev.busy, 0, 1) != 0)
        return 1;
    nandIoDev.command = value;
    ReleaseSemaphore(nandIoDev.commandSemaphore);
    return Success;
}
} // namespace

Error nandflash_iodev_write_register(IODeviceVector*, Value reg, Value value)
{
    NandIoDevRecord& d = nandIoDev;
    switch (reg) {
    case NANDFLASH_REG_BLOCK:
        return setIf(value - kFirstBlock < kBlockSpan, &d.block, value);
    case NANDFLASH_REG_PAGE:
        return setIf(value < kPagesPerBlock, &d.page, value);
    case NANDFLASH_REG_OFFSET:
        return setIf(value < kDataBytes, &d.offset, value);
    case NANDFLASH_REG_LENGTH:
        return setIf(value <= kDataBytes, &d.length, value);
    case NANDFLASH_REG_BEGIN:
        d.beginFlag = value;
        return Success;
    case NANDFLASH_REG_END:
        d.endFlag = value;
        return Success;
    case NANDFLASH_REG_GUARD:
        d.guardWord = value;
        return Success;
    case NANDFLASH_REG_COMMAND:
        return acceptCommand(value);
    default:
        return NoSuchRegister;
    }
}

void nandflash_iodev_task(void)
{
    Address identification = 0;
    if (GetTaskIdentification(CurrentTask(), &identification) != Success)
        Exit(1);
    while (startFlag == 0)
        usleep(kPollMicroseconds);

    if (CreateSemaphore(0, &nandIoDev.commandSemaphore) != Success) {
        nandIoDev.commandSemaphore = nullptr;
        nandflash_iodev_release(); // closes this task: `busy` stays 1
        return;
    }
    // The answer is not used: without a supported chip `chip` holds no
    // operations and every command is skipped (result 1) but completes.
    nand_initialize_by_name(&nandIoDev.chip, kBoardInterface);

    nandIoDev.pageBuffer = findPageBuffer();
    if (nandIoDev.pageBuffer != nullptr)
        memset(nandIoDev.pageBuffer, 0, kDataBytes);
    nandIoDev.busy = 0;

    for (;;) {
        if (WaitForSemaphore(nandIoDev.commandSemaphore) != Success) {
            // The semaphore is gone: the device can take no more commands.
            nandIoDev.busy = 1;
            Exit(1);
        }
        performCommand();
        nandIoDev.guardWord = 0;
        nandIoDev.busy = 0;
    }
}

Value nandflash_iodev_check_range(Value block, Value page, Value offset, Value length)
{
    if (!chipFound())
        return 1;
    NandChip* chip = &nandIoDev.chip;
    Value bytes = chip->operations->bytesPerPage(chip);
    bool valid = block - kFirstBlock < kBlockSpan && page < chip->operations->pagesPerBlock(chip) &&
                 offset <= bytes && length <= bytes - offset;
    return valid ? 0 : 1;
}

Value nandflash_iodev_guard_ok(Value word) { return nandIoDev.guardWord == word ? 1 : 0; }

void nandflash_iodev_release(void)
{
    if (nandIoDev.commandSemaphore != nullptr) {
        Close(nandIoDev.commandSemaphore);
        nandIoDev.commandSemaphore = nullptr;
    }
    if (nandIoDev.task != nullptr) {
        Task task = nandIoDev.task;
        nandIoDev.task = nullptr;
        CloseANSICTask(task);
    }
}

const FlashDeviceRange* User_GetFlashDeviceRanges(Value* count)
{
    (void)GetHardwarePinConfig();
    if (count != nullptr)
        *count = 2;
    return kFlashRanges;
}
