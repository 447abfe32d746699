// A Samsung large-page NAND flash (K9F2G08UXA, K9F1G08x0M) on the EBI0 chip
// select 3 window, driven through the static memory controller's NAND flash
// logic: a byte written with address line A22 high is a command cycle (CLE),
// with A21 high an address cycle (ALE), with neither a data cycle; a byte
// read is a data-output cycle.
//
// Behaviour modelled from the datasheets: read (00h, address, 30h; busy for
// tR, then data out from the column), random data output (05h, 2 column
// cycles, E0h), page program (80h, address, data, 85h random data input,
// 10h; busy for tPROG), block erase (60h, row cycles, D0h; busy for tBERS),
// read status (70h: bit 0 failure of the last program or erase, bit 6 ready,
// bit 7 not write-protected), read ID (90h, 00h), reset (FFh). Programming
// can only clear bits. Each page has 2048 data and 64 spare bytes; an erased
// page reads 0xFF. Factory bad blocks carry a byte other than 0xFF at column
// 2048 of their first page.
//
// Simplified: chip enable is "don't care" (the chip select of each access);
// the ready/busy pin is not wired to the processor, it is only reported; the
// limit of four partial programs per page, the spare area's ECC and the
// wear of blocks are not modelled; a failed program or erase leaves the
// cells as they were. Commands other than read status and reset while the
// chip is busy, data cycles in the wrong state and addresses beyond the chip
// are reported as faults, since a correct driver makes none.
#pragma once

#include "chip/nand.h"
#include "sim/bus.h"
#include "sim/faults.h"
#include "sim/scheduler.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct NandChipType {
    const char* name;
    uint8_t id[5];         // maker, device and three further ID bytes
    unsigned blocks;
    unsigned rowCycles;    // address cycles after the two column cycles
};

const NandChipType& k9f2g08uxa();
const NandChipType& k9f1g08x0m();
// A chip no supported type matches (a small-page part).
const NandChipType& unknownNandChip();

class NandFlash : public Peripheral, private EventTarget {
public:
    static constexpr unsigned kPagesPerBlock = nand::kPagesPerBlock;
    static constexpr unsigned kDataBytes = nand::kDataBytesPerPage;
    static constexpr unsigned kSpareBytes = nand::kSpareBytesPerPage;
    static constexpr unsigned kPageBytes = kDataBytes + kSpareBytes;
    // Offsets of the latch address lines in the chip-select window.
    static constexpr uint32_t kAleOffset = nand::kAleAddress - nand::kWindowBase;
    static constexpr uint32_t kCleOffset = nand::kCleAddress - nand::kWindowBase;

    // Busy times (datasheet: tR maximum, tPROG and tBERS typical, tRST
    // from ready).
    struct Timing {
        Time read = 25 * kUs;
        Time program = 200 * kUs;
        Time erase = 1500 * kUs;
        Time reset = 5 * kUs;
    };

    NandFlash(Scheduler& scheduler, Faults& faults);

    // Fits another chip: erased, no bad blocks, idle.
    void fit(const NandChipType& type);
    const NandChipType& type() const { return *type_; }
    Timing& timing() { return timing_; }

    // The window answers only while this holds (chip select 3 assigned to
    // the NAND flash logic and its timing set up); otherwise the strobes
    // never reach the chip and reads float high.
    void setWindowEnabled(std::function<bool()> enabled) { windowEnabled_ = std::move(enabled); }

    // Contents, as a programmer of the bare chip sees them.
    std::vector<uint8_t> page(unsigned block, unsigned page) const;
    void setPage(unsigned block, unsigned page, const std::vector<uint8_t>& bytes);
    bool blockErased(unsigned block) const;
    // The factory's mark: byte 2048 of the block's first page := 0x00.
    void markFactoryBad(unsigned block);

    // Failure injection: every program of that page, or erase of that block,
    // ends with the status failure bit and changes nothing.
    void injectProgramFailure(unsigned block, unsigned page) { failingPages_.insert(rowOf(block, page)); }
    void injectEraseFailure(unsigned block) { failingBlocks_.insert(block); }

    bool ready() const { return !busy_; } // the R/B pin
    uint8_t status() const;

    struct Statistics {
        unsigned long long pageReads = 0;
        unsigned long long programs = 0;
        unsigned long long erases = 0;
        unsigned long long dataIn = 0;
        unsigned long long dataOut = 0;
        unsigned long long ignoredAccesses = 0; // while the window is not set up
    };
    const Statistics& statistics() const { return statistics_; }

    // Peripheral: byte cycles, and 32-bit accesses that the controller's
    // 8-bit bus splits into four byte cycles (lowest byte first).
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    bool read8(uint32_t offset, uint8_t* value) override;
    bool write8(uint32_t offset, uint8_t value) override;

private:
    enum class Mode { Idle, Address, DataOut, Status, Id, DataIn, RandomOut, RandomIn, Erase };

    void onEvent(uint32_t tag, uint64_t arg) override;
    void command(uint8_t code);
    void address(uint8_t byte);
    void dataIn(uint8_t byte);
    uint8_t dataOut();
    void startBusy(Time duration, uint32_t operation);
    void loadPageRegister();
    void programPageRegister();
    void eraseBlock();
    bool decodeRow(unsigned firstCycle, uint32_t* row);
    uint32_t rowOf(unsigned block, unsigned page) const { return block * kPagesPerBlock + page; }
    void fault(const std::string& what);

    Scheduler& scheduler_;
    Faults& faults_;
    const NandChipType* type_;
    Timing timing_;
    std::function<bool()> windowEnabled_;

    std::map<uint32_t, std::vector<uint8_t>> pages_; // programmed pages by row; absent = erased
    std::set<uint32_t> failingPages_;
    std::set<unsigned> failingBlocks_;

    Mode mode_ = Mode::Idle;
    uint8_t setupCommand_ = 0;  // the command whose address cycles are being taken
    uint8_t addressBytes_[5] = {};
    unsigned addressCount_ = 0;
    std::vector<uint8_t> register_;
    bool registerValid_ = false;
    uint32_t registerRow_ = 0;
    unsigned column_ = 0;
    unsigned idIndex_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    uint32_t operation_ = 0;
    uint64_t generation_ = 0;
    Statistics statistics_;
};

} // namespace sim
