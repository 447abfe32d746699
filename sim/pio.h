// A PIO controller (PIO A-E): 32 lines, each driven by the controller when
// PSR and OSR hold it, by its peripheral (A or B by ABSR) when PSR does not,
// else by what drives it from outside or by its pull-up. Every change of a
// line's level sets its ISR bit whatever IMR holds; reading ISR clears it;
// the controller's interrupt is (ISR AND IMR) != 0. Peripheral inputs see
// the pin whatever the multiplexing. Two drivers at different levels give
// low (wired-AND); an undriven line without pull reads low.
// The input glitch filter (IFER/IFDR) acts on PDSR and change detection only,
// as on the chip: a filtered line's new level counts once it has held for
// one master-clock period (kFilterTime), so a shorter pulse is rejected; the
// chip may or may not pass pulses between half a cycle and one cycle, and
// delays accepted changes by up to a cycle and a half.
// Left out: the PIO clock in the PMC, which the model does not need to
// sample, and the exact sampling latency of unfiltered lines (none here).
#pragma once

#include "sim/bus.h"
#include "sim/interrupt_lines.h"
#include "sim/scheduler.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Pio : public Peripheral, private EventTarget {
public:
    enum Function { PeripheralA = 0, PeripheralB = 1 };
    using Listener = std::function<void(unsigned line, bool level)>;

    // One master-clock period at the board's 100 MHz.
    static constexpr Time kFilterTime = 10 * kNs;

    Pio(Scheduler& scheduler, InterruptLines& lines, unsigned source, uint32_t driverBit, const char* name);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    // The pin itself, as the board's wiring and the peripherals see it.
    bool level(unsigned line) const { return (pin_ >> line) & 1u; }
    uint32_t levels() const { return pin_; }
    const char* name() const { return name_; }

    // A peripheral's output on a line: it reaches the pin only while the
    // line is given to that peripheral.
    void setPeripheralOutput(unsigned line, Function function, bool driving, bool level);
    // Something outside the chip drives the line (or releases it).
    void driveExternal(unsigned line, bool level);
    void releaseExternal(unsigned line);
    // The same at a later time `t` (a test's pulse generator): the driver
    // acts when the clock gets there, even in the middle of the processor's
    // register sequence.
    void driveExternalAt(Time t, unsigned line, bool level);
    void releaseExternalAt(Time t, unsigned line);
    // A resistor on the board that holds an undriven line at a level; it is
    // stronger than the controller's own pull-up.
    void setBoardPull(unsigned line, bool level);
    // Called on every change of a line's level.
    void addListener(unsigned line, Listener listener);

    // Who drives a line now, for tests of the wiring.
    bool pioDrives(unsigned line) const;
    bool peripheralOwns(unsigned line) const { return !((psr_ >> line) & 1u); }

private:
    void resolve();
    void inputChanged(uint32_t changed);
    void updateInterrupt();
    void onEvent(uint32_t tag, uint64_t arg) override;

    Scheduler& scheduler_;
    InterruptLines& lines_;
    unsigned source_;
    uint32_t driverBit_;
    const char* name_;

    uint32_t psr_ = 0xFFFFFFFFu; // after reset every line is a PIO input
    uint32_t osr_ = 0;
    uint32_t ifsr_ = 0;
    uint32_t odsr_ = 0;
    uint32_t pin_ = 0;
    uint32_t pdsr_ = 0; // the input after the glitch filter
    Time lastChange_[32] = {};
    uint32_t imr_ = 0;
    uint32_t isr_ = 0;
    uint32_t mdsr_ = 0;
    uint32_t pusr_ = 0; // 0 = pull-up enabled
    uint32_t absr_ = 0;
    uint32_t owsr_ = 0;
    uint32_t periphDriving_[2] = {};
    uint32_t periphLevel_[2] = {};
    uint32_t extDriving_ = 0;
    uint32_t extLevel_ = 0;
    uint32_t boardPull_ = 0;
    uint32_t boardPullLevel_ = 0;
    void notifyListeners(uint32_t changed, uint32_t level);
    std::vector<std::pair<unsigned, Listener>> listeners_;
    std::vector<size_t> lineListeners_[32]; // per line: indexes into listeners_
    bool resolving_ = false;
    bool again_ = false;
};

} // namespace sim
