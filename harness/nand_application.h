// The application's client of the raw NAND device "NfIodev0" (VK_nandflash):
// whole pages read and written through the region "_nandflashbuf", block
// erase and the bad-block test, and areas of pages that skip bad blocks. It
// works the device's registers as the application does: busy first, the page
// range, the guard word, the command, then busy every millisecond.
#pragma once

#include "platform/application.h"

#include <cstdint>
#include <vector>

namespace harness {

class VkNandflash {
public:
    enum class Status {
        Ok,
        Busy,   // the device was busy when asked (a check then answers bad)
        Halted, // a register call did not answer 0: the application's task halts
        NoDevice,
    };
    static constexpr uint32_t kPageBytes = 2048;
    static constexpr uint32_t kPagesPerBlock = 64;

    // Looks up "NfIodev0" and its region.
    Status open();

    Status readPage(uint32_t block, uint32_t page, uint8_t* data);
    Status writePage(uint32_t block, uint32_t page, const uint8_t* data);
    Status eraseBlock(uint32_t block);
    // bad := true for a bad block (and when the device was busy).
    Status checkBlock(uint32_t block, bool* bad);

    // `size` bytes from the first page of `firstBlock` on, page by page,
    // skipping bad blocks, not beyond `lastBlock`. A write erases each good
    // block before it fills it.
    Status writeArea(uint32_t firstBlock, uint32_t lastBlock, const std::vector<uint8_t>& data);
    Status readArea(uint32_t firstBlock, uint32_t lastBlock, size_t size, std::vector<uint8_t>* data);

    // Register calls made so far (for the throughput figures).
    unsigned long long registerCalls() const { return registerCalls_; }

private:
    bool busy(Status* status);
    bool setPage(uint32_t block, uint32_t page);
    bool command(uint32_t code, uint32_t guard, bool withGuard);
    bool waitIdle();
    bool write(uint32_t reg, uint32_t value);
    bool read(uint32_t reg, uint32_t* value);

    IODevice device_ = nullptr;
    uint8_t* region_ = nullptr;
    Status halted_ = Status::Ok;
    unsigned long long registerCalls_ = 0;
};

} // namespace harness
