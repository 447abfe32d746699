#include "sim/nand_flash.h"

#include "chip/nand.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

using namespace nand;
constexpr uint8_t kRead = CMD_READ;
constexpr uint8_t kReadConfirm = CMD_READ_CONFIRM;
constexpr uint8_t kRandomOut = CMD_RANDOM_OUT;
constexpr uint8_t kRandomOutConfirm = CMD_RANDOM_OUT_CONFIRM;
constexpr uint8_t kProgram = CMD_PROGRAM;
constexpr uint8_t kRandomIn = CMD_RANDOM_IN;
constexpr uint8_t kProgramConfirm = CMD_PROGRAM_CONFIRM;
constexpr uint8_t kErase = CMD_ERASE;
constexpr uint8_t kEraseConfirm = CMD_ERASE_CONFIRM;
constexpr uint8_t kReadStatus = CMD_READ_STATUS;
constexpr uint8_t kReadId = CMD_READ_ID;
constexpr uint8_t kReset = CMD_RESET;

// Busy operations, the event tags.
enum : uint32_t { kOpRead = 1, kOpProgram, kOpErase, kOpReset };

} // namespace

const NandChipType& k9f2g08uxa()
{
    static const NandChipType type{"K9F2G08UXA", {0xEC, 0xDA, 0x10, 0x95, 0x44}, 2048, 3};
    return type;
}

const NandChipType& k9f1g08x0m()
{
    static const NandChipType type{"K9F1G08x0M", {0xEC, 0xF1, 0x80, 0x15, 0x40}, 1024, 2};
    return type;
}

const NandChipType& unknownNandChip()
{
    // A 32 MB part with 512-byte pages: same maker, a device code no
    // large-page table holds.
    static const NandChipType type{"K9F5608U0D", {0xEC, 0x75, 0xFF, 0xFF, 0xFF}, 2048, 3};
    return type;
}

NandFlash::NandFlash(Scheduler& scheduler, Faults& faults)
    : scheduler_(scheduler), faults_(faults), type_(&k9f2g08uxa()), register_(kPageBytes, 0xFF)
{
}

void NandFlash::fit(const NandChipType& type)
{
    type_ = &type;
    pages_.clear();
    failingPages_.clear();
    failingBlocks_.clear();
    mode_ = Mode::Idle;
    addressCount_ = 0;
    registerValid_ = false;
    busy_ = false;
    failed_ = false;
    ++generation_;
    statistics_ = Statistics{};
}

// ---------------------------------------------------------------------------
// Contents

std::vector<uint8_t> NandFlash::page(unsigned block, unsigned page) const
{
    auto it = pages_.find(rowOf(block, page));
    return it != pages_.end() ? it->second : std::vector<uint8_t>(kPageBytes, 0xFF);
}

void NandFlash::setPage(unsigned block, unsigned page, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> contents(kPageBytes, 0xFF);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kPageBytes), contents.begin());
    pages_[rowOf(block, page)] = contents;
}

bool NandFlash::blockErased(unsigned block) const
{
    for (unsigned p = 0; p < kPagesPerBlock; ++p) {
        auto it = pages_.find(rowOf(block, p));
        if (it != pages_.end() && std::any_of(it->second.begin(), it->second.end(), [](uint8_t b) { return b != 0xFF; }))
            return false;
    }
    return true;
}

void NandFlash::markFactoryBad(unsigned block)
{
    std::vector<uint8_t> first = page(block, 0);
    first[kDataBytes] = 0x00;
    pages_[rowOf(block, 0)] = first;
}

uint8_t NandFlash::status() const
{
    uint8_t value = STATUS_NOT_PROTECTED;
    if (!busy_)
        value |= STATUS_READY | (failed_ ? STATUS_FAIL : 0);
    return value;
}

// ---------------------------------------------------------------------------
// Bus cycles

uint32_t NandFlash::read(uint32_t offset)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        read8(offset + i, &byte);
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return value;
}

void NandFlash::write(uint32_t offset, uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i)
        write8(offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

bool NandFlash::read8(uint32_t offset, uint8_t* value)
{
    (void)offset; // a read cycle is data output whatever the latch lines hold
    if (windowEnabled_ && !windowEnabled_()) {
        ++statistics_.ignoredAccesses;
        *value = 0xFF;
        return true;
    }
    *value = dataOut();
    return true;
}

bool NandFlash::write8(uint32_t offset, uint8_t value)
{
    if (windowEnabled_ && !windowEnabled_()) {
        ++statistics_.ignoredAccesses;
        return true;
    }
    bool cle = (offset & kCleOffset) != 0;
    bool ale = (offset & kAleOffset) != 0;
    if (cle && ale)
        fault("write with both latch lines high");
    else if (cle)
        command(value);
    else if (ale)
        address(value);
    else
        dataIn(value);
    return true;
}

// ---------------------------------------------------------------------------
// Command state machine

void NandFlash::command(uint8_t code)
{
    if (busy_ && code != kReadStatus && code != kReset) {
        char text[48];
        std::snprintf(text, sizeof text, "command 0x%02X while busy", code);
        fault(text);
        return;
    }
    auto setup = [this, code](Mode mode) {
        mode_ = mode;
        setupCommand_ = code;
        addressCount_ = 0;
    };
    uint32_t row = 0;
    switch (code) {
    case kRead:
    case kProgram:
    case kErase:
    case kReadId:
        if (code == kProgram)
            std::fill(register_.begin(), register_.end(), 0xFF);
        if (code == kProgram)
            registerValid_ = false;
        setup(Mode::Address);
        break;
    case kReadConfirm:
        if (mode_ != Mode::Address || setupCommand_ != kRead || addressCount_ != kColumnCycles + type_->rowCycles) {
            fault("30h without a complete read address");
            return;
        }
        if (!decodeRow(kColumnCycles, &row))
            return;
        column_ = addressBytes_[0] | (addressBytes_[1] & 0x0Fu) << 8;
        registerRow_ = row;
        mode_ = Mode::DataOut;
        startBusy(timing_.read, kOpRead);
        break;
    case kRandomOut:
        if (!registerValid_) {
            fault("05h with no page read");
            return;
        }
        setup(Mode::RandomOut);
        break;
    case kRandomOutConfirm:
        if (mode_ != Mode::RandomOut || addressCount_ != kColumnCycles) {
            fault("E0h without a complete column address");
            return;
        }
        column_ = addressBytes_[0] | (addressBytes_[1] & 0x0Fu) << 8;
        mode_ = Mode::DataOut;
        break;
    case kRandomIn:
        if (mode_ != Mode::DataIn) {
            fault("85h outside a page program");
            return;
        }
        setup(Mode::RandomIn);
        break;
    case kProgramConfirm:
        if (mode_ != Mode::DataIn) {
            fault("10h outside a page program");
            return;
        }
        mode_ = Mode::Idle;
        startBusy(timing_.program, kOpProgram);
        break;
    case kEraseConfirm:
        if (mode_ != Mode::Address || setupCommand_ != kErase || addressCount_ != type_->rowCycles) {
            fault("D0h without a complete block address");
            return;
        }
        if (!decodeRow(0, &row))
            return;
        registerRow_ = row;
        mode_ = Mode::Idle;
        startBusy(timing_.erase, kOpErase);
        break;
    case kReadStatus:
        mode_ = Mode::Status;
        break;
    case kReset:
        ++generation_; // an operation in progress is abandoned
        busy_ = false;
        mode_ = Mode::Idle;
        failed_ = false;
        registerValid_ = false;
        startBusy(timing_.reset, kOpReset);
        break;
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "unknown command 0x%02X", code);
        fault(text);
        break;
    }
    }
}

void NandFlash::address(uint8_t byte)
{
    if (busy_) {
        fault("address cycle while busy");
        return;
    }
    bool taking = mode_ == Mode::Address || mode_ == Mode::RandomOut || mode_ == Mode::RandomIn;
    if (!taking || addressCount_ == sizeof addressBytes_) {
        fault("address cycle without a command that takes one");
        return;
    }
    addressBytes_[addressCount_++] = byte;
    unsigned fullAddress = kColumnCycles + type_->rowCycles;
    unsigned column = addressBytes_[0] | (addressBytes_[1] & 0x0Fu) << 8;
    if (mode_ == Mode::Address && setupCommand_ == kProgram && addressCount_ == fullAddress) {
        uint32_t row = 0;
        if (!decodeRow(kColumnCycles, &row)) {
            mode_ = Mode::Idle;
            return;
        }
        registerRow_ = row;
        column_ = column;
        mode_ = Mode::DataIn;
    } else if (mode_ == Mode::RandomIn && addressCount_ == kColumnCycles) {
        column_ = column;
        mode_ = Mode::DataIn;
    } else if (mode_ == Mode::Address && setupCommand_ == kReadId && addressCount_ == 1) {
        idIndex_ = 0;
        mode_ = Mode::Id;
    }
}

void NandFlash::dataIn(uint8_t byte)
{
    if (busy_ || mode_ != Mode::DataIn) {
        fault("data input outside a page program");
        return;
    }
    if (column_ >= kPageBytes) {
        fault("data input beyond the page");
        return;
    }
    register_[column_++] = byte;
    ++statistics_.dataIn;
}

uint8_t NandFlash::dataOut()
{
    if (mode_ == Mode::Status)
        return status();
    if (mode_ == Mode::Id)
        return idIndex_ < sizeof type_->id ? type_->id[idIndex_++] : 0xFF;
    // 00h with no address after a status read resumes the data output.
    if (mode_ == Mode::Address && setupCommand_ == kRead && addressCount_ == 0 && registerValid_)
        mode_ = Mode::DataOut;
    if (mode_ != Mode::DataOut || busy_ || !registerValid_) {
        fault(busy_ ? "data output while busy" : "data output with no page read");
        return 0xFF;
    }
    if (column_ >= kPageBytes) {
        fault("data output beyond the page");
        return 0xFF;
    }
    ++statistics_.dataOut;
    return register_[column_++];
}

bool NandFlash::decodeRow(unsigned firstCycle, uint32_t* row)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < type_->rowCycles; ++i)
        value |= static_cast<uint32_t>(addressBytes_[firstCycle + i]) << (8 * i);
    if (value >= type_->blocks * kPagesPerBlock) {
        fault("row address beyond the chip");
        return false;
    }
    *row = value;
    return true;
}

// ---------------------------------------------------------------------------
// Busy operations

void NandFlash::startBusy(Time duration, uint32_t operation)
{
    busy_ = true;
    operation_ = operation;
    scheduler_.after(duration, this, operation, generation_);
}

void NandFlash::onEvent(uint32_t tag, uint64_t arg)
{
    if (arg != generation_ || !busy_ || tag != operation_)
        return;
    busy_ = false;
    switch (tag) {
    case kOpRead:
        loadPageRegister();
        break;
    case kOpProgram:
        programPageRegister();
        break;
    case kOpErase:
        eraseBlock();
        break;
    default:
        break;
    }
}

void NandFlash::loadPageRegister()
{
    auto it = pages_.find(registerRow_);
    if (it != pages_.end())
        register_ = it->second;
    else
        std::fill(register_.begin(), register_.end(), 0xFF);
    registerValid_ = true;
    ++statistics_.pageReads;
}

void NandFlash::programPageRegister()
{
    ++statistics_.programs;
    failed_ = failingPages_.count(registerRow_) != 0;
    if (failed_)
        return;
    std::vector<uint8_t> cells = page(registerRow_ / kPagesPerBlock, registerRow_ % kPagesPerBlock);
    for (unsigned i = 0; i < kPageBytes; ++i)
        cells[i] &= register_[i]; // programming only clears bits
    pages_[registerRow_] = cells;
}

void NandFlash::eraseBlock()
{
    ++statistics_.erases;
    unsigned block = registerRow_ / kPagesPerBlock;
    failed_ = failingBlocks_.count(block) != 0;
    if (failed_)
        return;
    for (unsigned p = 0; p < kPagesPerBlock; ++p)
        pages_.erase(rowOf(block, p));
}

void NandFlash::fault(const std::string& what) { faults_.report(scheduler_.now(), "NAND: " + what); }

} // namespace sim
