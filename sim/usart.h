// A USART with its PDC channels, as the AT91SAM9263 has it: asynchronous
// characters at MCK / (16 x CD) (or / 8 with OVER), 5 to 8 data bits, parity,
// 1 to 2 stop bits; break detection (RXBRK at the start and again at the end
// of a break), framing, parity and overrun errors; the receiver time-out;
// the transmit holding and shift registers with TXRDY and TXEMPTY; and the
// PDC transfers with ENDRX, RXBUFF, ENDTX and TXBUFE.
//
// Left out: synchronous, IrDA, ISO7816, LIN and Manchester modes, the
// fractional divider, STTBRK/STPBRK, 9-bit characters, and the RS-485 RTS
// output (the board drives the transceiver's enable from a PIO line).
// The start of a break: the datasheet calls it a framing error with data
// 0x00 (FRAME stays low, RXBRK rises). Two models, chosen per USART:
// BreakCharacter::Zero loads 0x00 into RHR with RXRDY like any character (an
// active PDC stores it, the time-out counter is reloaded), as the Linux
// atmel_serial driver's RXRDY loop reads it; BreakCharacter::None raises
// RXBRK only (no RXRDY, nothing for the PDC).
// Simplified: the time-out counts exact time, not ticks of the bit clock; the receiver
// samples bit centres exactly (see UartReceiver).
#pragma once

#include "sim/bus.h"
#include "sim/interrupt_lines.h"
#include "sim/pdc.h"
#include "sim/pmc.h"
#include "sim/uart.h"

#include <cstdint>
#include <functional>

namespace sim {

class Usart : public Peripheral, private EventTarget {
public:
    // What the start of a break leaves in the receive holding register.
    enum class BreakCharacter {
        None, // RXBRK only
        Zero, // RXBRK, and 0x00 in RHR with RXRDY (the PDC stores it)
    };

    Usart(Scheduler& scheduler, Faults& faults, Pmc& pmc, InterruptLines& lines, unsigned peripheralId,
          const char* name);

    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    const char* registerName(uint32_t offset) const override;

    // TXD output: the board routes it to the USART's pin function.
    void setTxdSink(std::function<void(bool)> sink) { txdSink_ = std::move(sink); }
    // RXD input: the level of the USART's receive pin changed now.
    void rxdChanged(bool level) { receiver_.wireChanged(level); }

    uint32_t csr() const;
    const char* name() const { return name_; }
    const Pdc& pdc() const { return pdc_; }
    // The format characters are sent and sampled with now.
    UartFormat format() const;
    bool transmitterEnabled() const { return txEnabled_; }
    bool receiverEnabled() const { return rxEnabled_; }
    void setBreakCharacter(BreakCharacter model) { breakCharacter_ = model; }
    BreakCharacter breakCharacter() const { return breakCharacter_; }

private:
    void onEvent(uint32_t tag, uint64_t arg) override;
    void control(uint32_t value);
    void applyFormat();
    bool clocked() const;
    double bitNs() const;

    void characterReceived(const ReceivedCharacter& c);
    void loadReceived(uint8_t data);
    void breakEnded();
    void startTimeoutCount();
    void stopTimeoutCount();
    void pdcTakesHolding();

    void loadHolding(uint8_t byte);
    void startShift();
    void shiftDone();
    void fillFromPdc();
    void resetTransmitter();

    void update();

    Scheduler& scheduler_;
    Pmc& pmc_;
    InterruptLines& lines_;
    unsigned pid_;
    const char* name_;
    Pdc pdc_;
    UartReceiver receiver_;
    WirePlayer txd_;
    std::function<void(bool)> txdSink_;

    BreakCharacter breakCharacter_ = BreakCharacter::None;
    uint32_t mr_ = 0;
    uint32_t imr_ = 0;
    uint32_t brgr_ = 0;
    uint32_t rtor_ = 0;
    uint32_t ttgr_ = 0;

    bool rxEnabled_ = false;
    bool rxrdy_ = false;
    uint32_t rhr_ = 0;
    bool rxbrk_ = false;
    bool ovre_ = false;
    bool frame_ = false;
    bool pare_ = false;
    bool timeoutFlag_ = false;
    bool timeoutCounting_ = false; // the time-out counter's clock runs
    uint64_t timeoutGeneration_ = 0;

    bool txEnabled_ = false;
    bool thrFull_ = false;
    uint8_t thr_ = 0;
    bool shiftBusy_ = false;
    uint64_t txGeneration_ = 0;
};

} // namespace sim
