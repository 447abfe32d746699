// An SPI controller (SPI0, SPI1) in master mode as far as the board uses it:
// SPIEN/SPIDIS/SWRST in SPI_CR (only while its peripheral clock runs, as
// the chip's registers do), SPIENS in SPI_SR, the mode and chip-select
// registers, RDR with RDRF. Nothing is attached to either controller on this
// board: a transfer written to TDR completes after eight serial-clock
// periods and receives 0 (MISO is pulled low).
// Left out: the PDC, slave mode, mode-fault detection, variable peripheral
// select.
#pragma once

#include "sim/bus.h"
#include "sim/pmc.h"
#include "sim/scheduler.h"

#include <cstdint>

namespace sim {

class Spi : public Peripheral, private EventTarget {
public:
    Spi(Scheduler& scheduler, Pmc& pmc, unsigned peripheralId);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    bool enabled() const { return enabled_; }
    // Fault injection: SPIEN takes no effect (a controller that never
    // reports itself enabled).
    void setEnableFault(bool fault) { enableFault_ = fault; }
    uint32_t chipSelect(unsigned n) const { return csr_[n]; }

private:
    void reset();
    void onEvent(uint32_t tag, uint64_t arg) override;

    Scheduler& scheduler_;
    Pmc& pmc_;
    unsigned peripheralId_;
    bool enabled_ = false;
    uint32_t mr_ = 0;
    uint32_t rdr_ = 0;
    uint32_t status_ = 0; // RDRF, OVRES
    uint32_t imr_ = 0;
    uint32_t csr_[4] = {};
    bool busy_ = false;
    bool enableFault_ = false;
};

} // namespace sim
