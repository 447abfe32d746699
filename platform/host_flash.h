// Host-only: the NAND chip behind the flash layer's board interface
// ("K9Fx NAND Flash Chip"), as the simulated board plugs it in. Driver code
// never includes this header.
#pragma once

#include <cstdint>

namespace platform {

constexpr unsigned kFlashPageSize = 2048;
constexpr unsigned kFlashPagesPerBlock = 64;

class FlashMedium {
public:
    virtual ~FlashMedium() = default;
    virtual unsigned blocks() = 0;
    virtual bool isBad(unsigned block) = 0;
    // Whole data pages of kFlashPageSize bytes; false on a chip failure.
    virtual bool readPage(unsigned block, unsigned page, uint8_t* data) = 0;
    virtual bool programPage(unsigned block, unsigned page, const uint8_t* data) = 0;
    virtual bool eraseBlock(unsigned block) = 0;
};

// Null: no chip answers on the board interface.
void setFlashMedium(FlashMedium* medium);

} // namespace platform
