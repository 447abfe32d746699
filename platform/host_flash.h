// Host-only: a NAND chip for the flash layer in place of the one behind its
// board interface ("K9Fx NAND Flash Chip"). Driver code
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

// A chip of the test's own in place of the one the NAND chip layer finds
// on the board interface; null goes back to the chip layer.
void setFlashMedium(FlashMedium* medium);

// Whether the flash layer reaches the board's NAND chip through the NAND chip
// layer (off after every kernel reset: tests of the raw NAND device own the
// chip unless a board boots the whole image).
void useNandChipLayerForFlash(bool use);

} // namespace platform
