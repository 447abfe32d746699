// The reset controller (RSTC): software reset orders through RSTC_CR with
// the key 0xA5 (PROCRST resets the processor, PERRST the on-chip
// peripherals, EXTRST drives the NRST pin low for 2^(ERSTL + 1) slow-clock
// periods), the mode register (written with the key), and the status with
// the type of the last reset, the NRST level and SRCMP while a software
// reset runs. Writes without the key are ignored. A watchdog underflow
// reaches the board through the same controller.
// Bit 1 of RSTC_CR is reserved on this chip: the model records it and does
// nothing else with it.
// What a reset does to the board is the board's business: the controller
// reports each order to its listener (the harness stops the program that
// ordered a processor reset there, as the chip would).
#pragma once

#include "sim/bus.h"
#include "sim/scheduler.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

struct ResetOrder {
    enum class Source { Software, Watchdog };
    Time time = 0;
    Source source = Source::Software;
    uint32_t control = 0; // the RSTC_CR value written (software orders)
    uint32_t mode = 0;    // RSTC_MR at that moment
    bool processor() const { return source == Source::Watchdog || (control & 1u); }
    bool peripherals() const { return source == Source::Watchdog || (control & 4u); }
    bool external() const { return (control & 8u) != 0; }
};

class ResetController : public Peripheral {
public:
    explicit ResetController(Scheduler& scheduler) : scheduler_(scheduler) {}

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    void watchdogUnderflow();

    // Called with every reset order, after it is recorded.
    void setListener(std::function<void(const ResetOrder&)> listener) { listener_ = std::move(listener); }
    const std::vector<ResetOrder>& orders() const { return orders_; }
    // The NRST pin is held low by the controller until this time.
    Time externalResetEnd() const { return nrstLowUntil_; }
    uint32_t mode() const { return mr_; }

private:
    void order(const ResetOrder& order);

    Scheduler& scheduler_;
    uint32_t mr_ = 0;
    uint32_t resetType_ = 0; // general reset at power-up
    Time nrstLowUntil_ = 0;
    Time softwareResetUntil_ = 0;
    std::vector<ResetOrder> orders_;
    std::function<void(const ResetOrder&)> listener_;
};

} // namespace sim
