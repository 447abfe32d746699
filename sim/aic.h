// The advanced interrupt controller (AIC): 32 sources, the processor's nIRQ
// and nFIQ outputs.
//
// Each source's input is its line in InterruptLines (active high, as the
// embedded peripherals drive them). SMR SRCTYPE bit 5 picks edge (1) or
// level (0) sense: a level source is pending while its line is high; an edge
// source latches its rising edge until ICCR, the IVR read that takes it or
// (source 0) an FVR read clears it; ISCR/ICCR act on edge sources only.
// nIRQ is asserted while an enabled pending source (not source 0, not
// fast-forced) has a priority above the current level, or any when no
// interrupt is in service. Reading IVR takes the highest-priority such
// source (ties: the lowest number), pushes its priority and number on the
// 8-level stack, clears its edge and answers its SVR; with none it answers
// SPU. Writing EOICR pops the stack. In protect mode (DCR bit 0) the IVR read
// only selects; the push and the edge clear happen on the IVR write. DCR
// bit 1 (GMSK) masks both outputs.
// Left out: the pins of the external sources (FIQ, IRQ0, IRQ1): their
// polarity bit (SRCTYPE bit 6) is stored but no pin is modelled, so their
// lines read as the source being asserted.
#pragma once

#include "sim/bus.h"
#include "sim/interrupt_lines.h"

#include <cstdint>

namespace sim {

class Aic : public Peripheral {
public:
    explicit Aic(InterruptLines& lines);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    // The processor's interrupt inputs: true while asserted.
    bool irq() const { return irq_; }
    bool fiq() const { return fiq_; }

    // Interrupts in service (pushed, not yet ended), for tests of the model.
    unsigned depth() const { return depth_; }

private:
    static constexpr unsigned kStackDepth = 8;

    void linesChanged();
    void update();
    uint32_t pending() const;
    uint32_t edgeSources() const { return edge_; }
    void modeChanged(unsigned source);
    // The source the next IVR read takes, or -1 (spurious).
    int select() const;
    uint32_t readIvr();
    void acknowledge(int source);
    uint32_t readFvr();

    InterruptLines& lines_;
    uint32_t smr_[32] = {};
    uint32_t edge_ = 0;              // sources in edge sense
    uint32_t byPriority_[8] = {~0u}; // sources of each priority
    uint32_t svr_[32] = {};
    uint32_t inputs_ = 0;
    uint32_t edges_ = 0; // latched edges of edge sources
    uint32_t imr_ = 0;
    uint32_t ffsr_ = 0;
    uint32_t spu_ = 0;
    uint32_t dcr_ = 0;
    unsigned depth_ = 0;
    uint8_t levelStack_[kStackDepth] = {};
    uint8_t sourceStack_[kStackDepth] = {};
    uint32_t isr_ = 0;
    int selected_ = -1; // protect mode: chosen by the last IVR read
    bool irq_ = false;
    bool fiq_ = false;
};

} // namespace sim
