// The debug unit (DBGU), the console's serial port: an asynchronous
// transmitter and receiver at master clock / (16 x CD), 8 data bits, one
// stop bit, the parity of DBGU_MR; THR with TXRDY and the shift register
// with TXEMPTY; RHR with RXRDY and OVRE. The DTXD output reaches PC31 only
// while the line is given to the DBGU; the interrupt (system controller
// source) is (SR AND IMR) != 0.
// Left out: the PDC channels, the local loop-back modes and the
// communication channel of the processor's debug port.
#pragma once

#include "sim/bus.h"
#include "sim/interrupt_lines.h"
#include "sim/pmc.h"
#include "sim/uart.h"

#include <cstdint>
#include <functional>

namespace sim {

class Dbgu : public Peripheral, private EventTarget {
public:
    Dbgu(Scheduler& scheduler, Pmc& pmc, InterruptLines& lines, unsigned source, uint32_t driverBit);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;

    void setTxdSink(std::function<void(bool)> sink) { txdSink_ = std::move(sink); }
    void rxdChanged(bool level) { receiver_.wireChanged(level); }
    UartFormat format() const;

private:
    void startNext();
    void onEvent(uint32_t tag, uint64_t arg) override;
    void updateInterrupt();
    uint32_t status() const;

    Scheduler& scheduler_;
    Pmc& pmc_;
    InterruptLines& lines_;
    unsigned source_;
    uint32_t driverBit_;
    uint32_t mr_ = 0;
    uint32_t imr_ = 0;
    uint32_t brgr_ = 0;
    bool txEnabled_ = false;
    bool holding_ = false;
    uint8_t thr_ = 0;
    bool shifting_ = false;
    uint64_t txGeneration_ = 0;
    uint8_t rhr_ = 0;
    uint32_t rxStatus_ = 0; // RXRDY, OVRE, FRAME, PARE
    std::function<void(bool)> txdSink_;
    WirePlayer transmitter_;
    UartReceiver receiver_;
};

// What the other end of the console cable sees: a terminal at a fixed
// format that collects the characters it receives.
class ConsoleTerminal {
public:
    ConsoleTerminal(Scheduler& scheduler, double baud);
    void wireChanged(bool level) { receiver_.wireChanged(level); }
    const std::string& text() const { return text_; }
    unsigned framingErrors() const { return framingErrors_; }
    // Time the last character's stop bit was taken.
    Time lastCharacterTime() const { return last_; }

private:
    UartReceiver receiver_;
    std::string text_;
    unsigned framingErrors_ = 0;
    Time last_ = 0;
};

} // namespace sim
