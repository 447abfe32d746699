// The NAND chip layer: the board's NAND interface and the Samsung
// large-page chips' command sequences, through the window of EBI0 chip
// select 3. Waits for the chip's ready state poll its status register and
// sleep the calling task between polls.
#include "platform/nand.h"

#include "chip/mmio.h"
#include "chip/nand.h"
#include "platform/host_internal.h"
#include "platform/klib.h"
#include "platform/tasks.h"

namespace {

struct BoardInterface {
    const char* name;
    uint32_t data;
    uint32_t commandLatch;
    uint32_t addressLatch;
};

const BoardInterface g_interfaces[] = {
    {"K9Fx NAND Flash Chip", nand::kDataAddress, nand::kCleAddress, nand::kAleAddress},
};

struct ChipType {
    uint8_t maker;
    uint8_t device;
    Value blocks;
    Value rowCycles;
};

// K9F2G08UXA and K9F1G08x0M.
const ChipType g_types[] = {
    {0xEC, 0xDA, 2048, 3},
    {0xEC, 0xF1, 1024, 2},
};

constexpr Value kPageBytes = nand::kDataBytesPerPage + nand::kSpareBytesPerPage;
enum : Value { kNoAccess = 0, kReadAccess = 1, kWriteAccess = 2 };

// How the layer waits for each busy time: a first poll at once, then polls
// spaced by `step`, giving up after `limit` (several times the datasheet's
// maximum). Microseconds.
struct Wait {
    unsigned long step;
    unsigned long limit;
};
constexpr Wait kReadWait{5, 200};
constexpr Wait kProgramWait{50, 5000};
constexpr Wait kEraseWait{250, 20000};
constexpr Wait kResetWait{5, 1000};

// The selection lock of the one interface; created with the first chip.
Semaphore g_selection = nullptr;

const BoardInterface& interfaceOf(NandChip* chip) { return *static_cast<const BoardInterface*>(chip->boardInterface); }

void command(NandChip* chip, uint8_t code) { mmio::write8(interfaceOf(chip).commandLatch, code); }
void addressCycle(NandChip* chip, uint8_t byte) { mmio::write8(interfaceOf(chip).addressLatch, byte); }

void columnAddress(NandChip* chip, Value column)
{
    addressCycle(chip, static_cast<uint8_t>(column));
    addressCycle(chip, static_cast<uint8_t>(column >> 8));
}

void rowAddress(NandChip* chip, Value block, Value page)
{
    Value row = block * nand::kPagesPerBlock + page;
    for (Value i = 0; i < chip->rowCycles; ++i)
        addressCycle(chip, static_cast<uint8_t>(row >> (8 * i)));
}

// Polls the status until the chip is ready; answers the status, or
// STATUS_FAIL alone when it never became ready (the operation is then
// abandoned with a reset).
uint8_t waitReady(NandChip* chip, const Wait& wait)
{
    const BoardInterface& bus = interfaceOf(chip);
    command(chip, nand::CMD_READ_STATUS);
    for (unsigned long waited = 0;; waited += wait.step) {
        uint8_t status = mmio::read8(bus.data);
        if ((status & nand::STATUS_READY) != 0)
            return status;
        if (waited >= wait.limit)
            break;
        usleep(wait.step);
    }
    command(chip, nand::CMD_RESET);
    return nand::STATUS_FAIL;
}

void select(NandChip* chip, Value access)
{
    if (chip->openAccess == kNoAccess)
        WaitForSemaphore(g_selection);
    chip->openAccess = access;
}

void deselect(NandChip* chip)
{
    if (chip->openAccess == kNoAccess)
        return;
    chip->openAccess = kNoAccess;
    ReleaseSemaphore(g_selection);
}

bool fitsPage(Value offset, Value length) { return offset < kPageBytes && length <= kPageBytes - offset; }

bool validBlock(NandChip* chip, Value block, Value page)
{
    return block < chip->blocks && page < nand::kPagesPerBlock;
}

void readBytes(NandChip* chip, uint8_t* buffer, Value length)
{
    uint32_t data = interfaceOf(chip).data;
    for (Value i = 0; i < length; ++i)
        buffer[i] = mmio::read8(data);
}

void writeBytes(NandChip* chip, const uint8_t* buffer, Value length)
{
    uint32_t data = interfaceOf(chip).data;
    for (Value i = 0; i < length; ++i)
        mmio::write8(data, buffer[i]);
}

// Opens page `page` of `block` for reading at `column`: the page moves into
// the chip's register (tR), then the output starts at the column.
bool openForRead(NandChip* chip, Value block, Value page, Value column)
{
    command(chip, nand::CMD_READ);
    columnAddress(chip, column);
    rowAddress(chip, block, page);
    command(chip, nand::CMD_READ_CONFIRM);
    if ((waitReady(chip, kReadWait) & nand::STATUS_READY) == 0)
        return false;
    command(chip, nand::CMD_READ); // back from the status to the data output
    return true;
}

Value pageRead(NandChip* chip, Value block, Value page, Value offset, Value length, void* buffer, Value begin,
               Value end)
{
    bool valid = fitsPage(offset, length) && (begin != 0 ? validBlock(chip, block, page)
                                                         : chip->openAccess == kReadAccess);
    Value answer = 1;
    if (valid) {
        bool open = true;
        if (begin != 0) {
            select(chip, kReadAccess);
            open = openForRead(chip, block, page, offset);
        } else {
            command(chip, nand::CMD_RANDOM_OUT);
            columnAddress(chip, offset);
            command(chip, nand::CMD_RANDOM_OUT_CONFIRM);
        }
        if (open) {
            readBytes(chip, static_cast<uint8_t*>(buffer), length);
            answer = 0;
        }
    }
    if (end != 0)
        deselect(chip);
    return answer;
}

Value pageWrite(NandChip* chip, Value block, Value page, Value offset, Value length, const void* buffer,
                Value begin, Value end)
{
    bool valid = fitsPage(offset, length) && (begin != 0 ? validBlock(chip, block, page)
                                                         : chip->openAccess == kWriteAccess);
    if (!valid) {
        // Nothing is programmed; a selection this call was to end ends.
        if (end != 0)
            deselect(chip);
        return 1;
    }
    if (begin != 0) {
        select(chip, kWriteAccess);
        command(chip, nand::CMD_PROGRAM);
        columnAddress(chip, offset);
        rowAddress(chip, block, page);
    } else {
        command(chip, nand::CMD_RANDOM_IN);
        columnAddress(chip, offset);
    }
    writeBytes(chip, static_cast<const uint8_t*>(buffer), length);
    if (end == 0)
        return 0;
    command(chip, nand::CMD_PROGRAM_CONFIRM);
    uint8_t status = waitReady(chip, kProgramWait);
    deselect(chip);
    return (status & nand::STATUS_FAIL) != 0 ? 1 : 0;
}

// An erase or a bad-block test first ends whatever access the chip object
// left open (a page load left unprogrammed is dropped).
void takeChipAlone(NandChip* chip)
{
    if (chip->openAccess != kNoAccess) {
        command(chip, nand::CMD_RESET);
        waitReady(chip, kResetWait);
        deselect(chip);
    }
    select(chip, kReadAccess);
}

Value blockErase(NandChip* chip, Value block)
{
    if (block >= chip->blocks)
        return 1;
    takeChipAlone(chip);
    command(chip, nand::CMD_ERASE);
    rowAddress(chip, block, 0);
    command(chip, nand::CMD_ERASE_CONFIRM);
    uint8_t status = waitReady(chip, kEraseWait);
    deselect(chip);
    return (status & nand::STATUS_FAIL) != 0 ? 1 : 0;
}

Value badBlockTest(NandChip* chip, Value block)
{
    if (block >= chip->blocks)
        return 1;
    takeChipAlone(chip);
    Value bad = 0;
    for (Value page = 0; page < 2 && bad == 0; ++page) {
        uint8_t marker = 0;
        if (!openForRead(chip, block, page, nand::kDataBytesPerPage))
            bad = 1;
        else
            readBytes(chip, &marker, 1);
        if (marker != 0xFF)
            bad = 1;
    }
    deselect(chip);
    return bad;
}

Value pagesPerBlock(NandChip*) { return nand::kPagesPerBlock; }
Value bytesPerPage(NandChip*) { return nand::kDataBytesPerPage; }

const NandChipOperations g_operations = {pageRead, pageWrite, blockErase, badBlockTest, pagesPerBlock, bytesPerPage};

const ChipType* identify(NandChip* chip)
{
    command(chip, nand::CMD_RESET);
    waitReady(chip, kResetWait);
    command(chip, nand::CMD_READ_ID);
    addressCycle(chip, 0x00);
    uint8_t maker = mmio::read8(interfaceOf(chip).data);
    uint8_t device = mmio::read8(interfaceOf(chip).data);
    chip->makerCode = maker;
    chip->deviceCode = device;
    for (const ChipType& type : g_types)
        if (type.maker == maker && type.device == device)
            return &type;
    return nullptr;
}

} // namespace

Error nand_initialize_by_name(NandChip* chip, const char* interfaceName)
{
    if (chip == nullptr || interfaceName == nullptr)
        return IllegalParameter;
    const BoardInterface* found = nullptr;
    for (const BoardInterface& candidate : g_interfaces)
        if (strcmp(candidate.name, interfaceName) == 0)
            found = &candidate;
    if (found == nullptr)
        return NandNoSuchInterface;
    if (g_selection == nullptr && CreateSemaphore(1, &g_selection) != Success)
        return OutOfObjects;
    *chip = NandChip{};
    chip->boardInterface = found;
    chip->rowCycles = 3;
    select(chip, kReadAccess);
    const ChipType* type = identify(chip);
    deselect(chip);
    if (type == nullptr)
        return NandUnknownChip;
    chip->blocks = type->blocks;
    chip->rowCycles = type->rowCycles;
    chip->operations = &g_operations;
    return Success;
}

namespace platform::detail {
void resetNandChipLayer() { g_selection = nullptr; }
} // namespace platform::detail
