#include "harness/nand_application.h"

#include "kernel/7731-kernel/src/nandflash_iodev_guard_words.h"
#include "platform/tasks.h"

#include <algorithm>
#include <cstring>

namespace harness {

namespace {
constexpr uint32_t kRegBlock = 0, kRegPage = 1, kRegOffset = 2, kRegLength = 3, kRegBegin = 4, kRegEnd = 5,
                   kRegGuard = 6, kRegCommand = 7;
constexpr uint32_t kReadResult = 7, kReadBusy = 8;
constexpr uint32_t kCmdRead = 0, kCmdWrite = 1, kCmdErase = 2, kCmdCheck = 3;
// Polls of the busy register before the client gives up on the device.
constexpr unsigned kMaxPolls = 10000;
} // namespace

VkNandflash::Status VkNandflash::open()
{
    void* start = nullptr;
    Value length = 0;
    if (RequestIODevice("NfIodev0", &device_) != Success ||
        RequestMemoryRegion("_nandflashbuf", &start, &length) != Success || length < kPageBytes)
        return Status::NoDevice;
    region_ = static_cast<uint8_t*>(start);
    return Status::Ok;
}

bool VkNandflash::write(uint32_t reg, uint32_t value)
{
    ++registerCalls_;
    if (WriteIODeviceRegister(device_, reg, value) == Success)
        return true;
    halted_ = Status::Halted;
    return false;
}

bool VkNandflash::read(uint32_t reg, uint32_t* value)
{
    ++registerCalls_;
    Value v = 0;
    if (ReadIODeviceRegister(device_, reg, &v) != Success) {
        halted_ = Status::Halted;
        return false;
    }
    *value = v;
    return true;
}

// True when the device can take a command now; else *status says why not.
bool VkNandflash::busy(Status* status)
{
    halted_ = Status::Ok;
    if (device_ == nullptr) {
        *status = Status::NoDevice;
        return true;
    }
    uint32_t value = 0;
    if (!read(kReadBusy, &value)) {
        *status = halted_;
        return true;
    }
    if (value != 0) {
        *status = Status::Busy;
        return true;
    }
    return false;
}

bool VkNandflash::setPage(uint32_t block, uint32_t page)
{
    return write(kRegBlock, block) && write(kRegPage, page) && write(kRegOffset, 0) &&
           write(kRegLength, kPageBytes) && write(kRegBegin, 1) && write(kRegEnd, 1);
}

bool VkNandflash::command(uint32_t code, uint32_t guard, bool withGuard)
{
    if (withGuard && !write(kRegGuard, guard))
        return false;
    return write(kRegCommand, code) && waitIdle();
}

bool VkNandflash::waitIdle()
{
    for (unsigned i = 0; i < kMaxPolls; ++i) {
        usleep(1000ul);
        uint32_t value = 1;
        if (!read(kReadBusy, &value))
            return false;
        if (value == 0)
            return true;
    }
    halted_ = Status::Halted;
    return false;
}

VkNandflash::Status VkNandflash::readPage(uint32_t block, uint32_t page, uint8_t* data)
{
    Status status = Status::Ok;
    if (busy(&status))
        return status;
    if (!setPage(block, page) || !command(kCmdRead, 0, false))
        return halted_;
    std::memcpy(data, region_, kPageBytes);
    return Status::Ok;
}

VkNandflash::Status VkNandflash::writePage(uint32_t block, uint32_t page, const uint8_t* data)
{
    Status status = Status::Ok;
    if (busy(&status))
        return status;
    if (!setPage(block, page))
        return halted_;
    std::memcpy(region_, data, kPageBytes);
    return command(kCmdWrite, NANDFLASH_WRITE_GUARD_WORD, true) ? Status::Ok : halted_;
}

VkNandflash::Status VkNandflash::eraseBlock(uint32_t block)
{
    Status status = Status::Ok;
    if (busy(&status))
        return status;
    if (!write(kRegBlock, block) || !command(kCmdErase, NANDFLASH_ERASE_GUARD_WORD, true))
        return halted_;
    return Status::Ok;
}

VkNandflash::Status VkNandflash::checkBlock(uint32_t block, bool* bad)
{
    *bad = true;
    Status status = Status::Ok;
    if (busy(&status))
        return status;
    uint32_t result = 1;
    if (!write(kRegBlock, block) || !command(kCmdCheck, 0, false) || !read(kReadResult, &result))
        return halted_;
    *bad = result != 0;
    return Status::Ok;
}

VkNandflash::Status VkNandflash::writeArea(uint32_t firstBlock, uint32_t lastBlock, const std::vector<uint8_t>& data)
{
    size_t done = 0;
    std::vector<uint8_t> page(kPageBytes);
    for (uint32_t block = firstBlock; block <= lastBlock && done < data.size(); ++block) {
        bool bad = true;
        Status status = checkBlock(block, &bad);
        if (status != Status::Ok)
            return status;
        if (bad)
            continue;
        if ((status = eraseBlock(block)) != Status::Ok)
            return status;
        for (uint32_t p = 0; p < kPagesPerBlock && done < data.size(); ++p) {
            size_t n = std::min<size_t>(kPageBytes, data.size() - done);
            std::fill(page.begin(), page.end(), 0xFF);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n, page.begin());
            if ((status = writePage(block, p, page.data())) != Status::Ok)
                return status;
            done += n;
        }
    }
    return done == data.size() ? Status::Ok : Status::Halted;
}

VkNandflash::Status VkNandflash::readArea(uint32_t firstBlock, uint32_t lastBlock, size_t size,
                                          std::vector<uint8_t>* data)
{
    data->clear();
    std::vector<uint8_t> page(kPageBytes);
    for (uint32_t block = firstBlock; block <= lastBlock && data->size() < size; ++block) {
        bool bad = true;
        Status status = checkBlock(block, &bad);
        if (status != Status::Ok)
            return status;
        if (bad)
            continue;
        for (uint32_t p = 0; p < kPagesPerBlock && data->size() < size; ++p) {
            if ((status = readPage(block, p, page.data())) != Status::Ok)
                return status;
            size_t n = std::min<size_t>(kPageBytes, size - data->size());
            data->insert(data->end(), page.begin(), page.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    return data->size() == size ? Status::Ok : Status::Halted;
}

} // namespace harness
