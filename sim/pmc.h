// Power management controller and clock generator, holding the clock set-up
// a boot loader leaves: the 16367660 Hz main oscillator, PLLA at about
// 200 MHz and the master clock at PLLA / 2.
#pragma once

#include "sim/bus.h"

#include <cstdint>

namespace sim {

class Pmc : public Peripheral {
public:
    Pmc();

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    // The real frequencies the registers produce (no integer truncation of
    // the PLL input, as in the silicon).
    double pllaHz() const;
    double pllbHz() const;
    double masterClockHz() const;
    bool peripheralClockEnabled(unsigned peripheralId) const { return (pcsr_ >> peripheralId) & 1u; }

    // Boot-loader register values, settable for tests of other set-ups.
    void setBootState(uint32_t pllar, uint32_t pllbr, uint32_t mckr);

private:
    double pllHz(uint32_t pllr) const;

    uint32_t scsr_ = 0x1;  // processor clock on
    uint32_t pcsr_ = 0;
    uint32_t mor_ = 0;
    uint32_t pllar_ = 0;
    uint32_t pllbr_ = 0;
    uint32_t mckr_ = 0;
    uint32_t pck_[2] = {};
    uint32_t imr_ = 0;
};

} // namespace sim
