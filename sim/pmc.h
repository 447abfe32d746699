// Power management controller and clock generator, holding the clock set-up
// a boot loader leaves: the 16367660 Hz main oscillator, PLLA at about
// 200 MHz and the master clock at PLLA / 2. Writing PCK (bit 0) to PMC_SCDR
// stops the processor clock until the next interrupt: the board's idle
// handler lets time pass until one is taken, then wake() turns it on again.
// Left out: the PMC's own interrupts (PMC_IER/IDR/IMR are kept as values),
// the programmable clocks' outputs and the USB clocks.
#pragma once

#include "sim/bus.h"

#include <cstdint>
#include <functional>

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

    // Called when the processor clock is switched off; whoever runs the
    // processor lets time pass until an interrupt and then calls wake().
    void setIdleHandler(std::function<void()> handler) { idle_ = std::move(handler); }
    void wake() { scsr_ |= 0x1u; }
    bool processorClockOn() const { return scsr_ & 0x1u; }
    unsigned idleCount() const { return idles_; }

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
    std::function<void()> idle_;
    unsigned idles_ = 0;
};

} // namespace sim
