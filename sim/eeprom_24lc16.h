// A 24LC16B serial EEPROM on the I2C bus: 2048 bytes in eight blocks of 256.
// Control byte 1010 B2 B1 B0 R/W: the block number is in bits 3-1, the word
// address within the block follows as one byte. A write sets the address
// counter and fills the 16-byte page buffer; bytes beyond the page's end
// wrap to its start. The STOP starts the self-timed write cycle (erase, then
// program; up to 5 ms), during which the chip acknowledges nothing. A write
// without data bytes only sets the address. Reads go on from the address
// counter across the whole array, rolling over from the last byte to the
// first. Erased bytes read 0xFF.
//
// Faults: the chip absent from the board, and power cut at a chosen clock of
// the bus: from then on the chip is dead (answers nothing, drives nothing),
// a page buffer not yet committed by a STOP is lost, and a page whose write
// cycle is running is left erased (the cycle erases before it programs).
#pragma once

#include "sim/i2c_bus.h"
#include "sim/scheduler.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Eeprom24lc16 : public I2cDevice, private EventTarget {
public:
    static constexpr unsigned kSize = 2048;
    static constexpr unsigned kPageSize = 16;
    static constexpr Time kWriteCycle = 5 * kMs;

    struct PageWrite {
        Time time;         // when the write cycle started (the STOP)
        uint16_t address;  // first byte written
        uint8_t count;     // bytes written (at most 16)
    };

    Eeprom24lc16(Scheduler& scheduler, I2cBus& bus);

    // The array, as the chip holds it (physical addresses 0-2047).
    const std::array<uint8_t, kSize>& contents() const { return memory_; }
    uint8_t byte(unsigned address) const { return memory_[address % kSize]; }
    void load(const std::array<uint8_t, kSize>& contents) { memory_ = contents; }
    void fill(uint8_t value) { memory_.fill(value); }
    void write(unsigned address, const std::vector<uint8_t>& bytes);

    bool busy() const { return busy_; }
    void setWriteCycle(Time duration) { writeCycle_ = duration; }
    void setPresent(bool present) { present_ = present; }
    // Power is cut at the given rising edge of SCL counted from now (1 = the
    // next one); `onCut` runs right after.
    void cutPowerAtClock(uint64_t clock, std::function<void()> onCut);
    // Power is cut now (a write cycle running is left erased).
    void cutPower() { powerCut(); }
    bool powered() const { return powered_; }

    const std::vector<PageWrite>& pageWrites() const { return pageWrites_; }
    // Control bytes the chip saw and did not acknowledge while busy.
    unsigned refusedWhileBusy() const { return refusedWhileBusy_; }

    // I2cDevice
    void start() override;
    void stop() override;
    bool address(uint8_t byte) override;
    bool writeByte(uint8_t byte) override;
    uint8_t readByte() override;
    void clock() override;

private:
    enum class State { Idle, WordAddress, Data, Reading };
    void onEvent(uint32_t tag, uint64_t arg) override;
    void powerCut();

    Scheduler& scheduler_;
    I2cBus& bus_;
    std::array<uint8_t, kSize> memory_;
    Time writeCycle_ = kWriteCycle;

    State state_ = State::Idle;
    unsigned block_ = 0;
    uint16_t counter_ = 0; // the address counter, 11 bits
    // The page buffer: the page's first address, its bytes and which of them
    // were written.
    uint16_t pageBase_ = 0;
    uint8_t pageOffset_ = 0;
    std::array<uint8_t, kPageSize> page_{};
    uint16_t pageFilled_ = 0;
    // The write cycle running: its page and bytes.
    bool busy_ = false;
    uint16_t cycleBase_ = 0;
    std::array<uint8_t, kPageSize> cyclePage_{};
    uint16_t cycleFilled_ = 0;
    uint64_t cycleId_ = 0;

    bool present_ = true;
    bool powered_ = true;
    uint64_t cutCountdown_ = 0;
    std::function<void()> onCut_;

    std::vector<PageWrite> pageWrites_;
    unsigned refusedWhileBusy_ = 0;
};

} // namespace sim
