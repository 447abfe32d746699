// A NAND chip in memory (kept sparse) behind the flash layer's board interface: erased
// blocks read 0xFF, programming only clears bits, factory bad blocks, erase
// and program take the chip's time, and failures can be injected.
#pragma once

#include "platform/host_flash.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace testing_support {

class MemoryFlash : public platform::FlashMedium {
public:
    static constexpr unsigned long kEraseMicroseconds = 2000;
    static constexpr unsigned long kProgramMicroseconds = 300;

    explicit MemoryFlash(unsigned blocks = 2048);

    unsigned blocks() override { return blocks_; }
    bool isBad(unsigned block) override { return bad_.count(block) != 0; }
    bool readPage(unsigned block, unsigned page, uint8_t* data) override;
    bool programPage(unsigned block, unsigned page, const uint8_t* data) override;
    bool eraseBlock(unsigned block) override;

    void markBad(unsigned block) { bad_.insert(block); }
    void failPrograms(bool fail) { failPrograms_ = fail; }
    // Whether the page holds anything but 0xFF.
    bool pageWritten(unsigned block, unsigned page) const;
    unsigned erases() const { return erases_; }

private:
    // Blocks ever programmed since their last erase; the others read 0xFF.
    std::vector<uint8_t>& blockData(unsigned block);

    unsigned blocks_;
    std::map<unsigned, std::vector<uint8_t>> data_;
    std::set<unsigned> bad_;
    bool failPrograms_ = false;
    unsigned erases_ = 0;
};

} // namespace testing_support
