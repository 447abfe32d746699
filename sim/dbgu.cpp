#include "sim/dbgu.h"

#include "chip/dbgu.h"

namespace sim {

Dbgu::Dbgu(Scheduler& scheduler, Pmc& pmc, InterruptLines& lines, unsigned source, uint32_t driverBit)
    : scheduler_(scheduler), pmc_(pmc), lines_(lines), source_(source), driverBit_(driverBit),
      transmitter_(scheduler, [this](bool level) {
          if (txdSink_)
              txdSink_(level);
      }),
      receiver_(scheduler)
{
    receiver_.onCharacter([this](const ReceivedCharacter& c) {
        if (rxStatus_ & dbgu::SR_RXRDY)
            rxStatus_ |= dbgu::SR_OVRE;
        rhr_ = static_cast<uint8_t>(c.data);
        rxStatus_ |= dbgu::SR_RXRDY;
        if (c.framingError)
            rxStatus_ |= 1u << 6;
        if (c.parityError)
            rxStatus_ |= 1u << 7;
        updateInterrupt();
    });
}

UartFormat Dbgu::format() const
{
    double cd = brgr_ & 0xFFFFu;
    double bitNs = cd == 0 ? 0.0 : 16.0 * cd * 1e9 / pmc_.masterClockHz();
    UartFormat f;
    f.bitNs = bitNs;
    switch ((mr_ >> 9) & 0x7u) {
    case 0: f.parity = UartFormat::Parity::Even; break;
    case 1: f.parity = UartFormat::Parity::Odd; break;
    case 2: f.parity = UartFormat::Parity::Space; break;
    case 3: f.parity = UartFormat::Parity::Mark; break;
    default: f.parity = UartFormat::Parity::None; break;
    }
    return f;
}

uint32_t Dbgu::status() const
{
    uint32_t sr = rxStatus_;
    if (!holding_ && txEnabled_)
        sr |= dbgu::SR_TXRDY;
    if (!holding_ && !shifting_ && txEnabled_)
        sr |= dbgu::SR_TXEMPTY;
    return sr;
}

uint32_t Dbgu::read(uint32_t offset)
{
    switch (offset) {
    case dbgu::DBGU_MR: return mr_;
    case dbgu::DBGU_IMR: return imr_;
    case dbgu::DBGU_SR: return status();
    case dbgu::DBGU_RHR:
        rxStatus_ &= ~dbgu::SR_RXRDY;
        updateInterrupt();
        return rhr_;
    case dbgu::DBGU_BRGR: return brgr_;
    case dbgu::DBGU_CIDR: return dbgu::kChipId;
    default: return 0;
    }
}

void Dbgu::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case dbgu::DBGU_CR:
        if (value & dbgu::CR_RSTRX) {
            receiver_.reset();
            receiver_.setEnabled(false);
            rxStatus_ &= ~dbgu::SR_RXRDY;
        }
        if (value & dbgu::CR_RSTTX) {
            transmitter_.abort();
            ++txGeneration_;
            holding_ = shifting_ = false;
            txEnabled_ = false;
        }
        if (value & dbgu::CR_RSTSTA)
            rxStatus_ &= dbgu::SR_RXRDY;
        if (value & dbgu::CR_RXDIS)
            receiver_.setEnabled(false);
        else if (value & dbgu::CR_RXEN) {
            receiver_.setFormat(format());
            receiver_.setEnabled(true);
        }
        if (value & dbgu::CR_TXDIS)
            txEnabled_ = false;
        else if (value & dbgu::CR_TXEN)
            txEnabled_ = true;
        break;
    case dbgu::DBGU_MR: mr_ = value; break;
    case dbgu::DBGU_IER: imr_ |= value; break;
    case dbgu::DBGU_IDR: imr_ &= ~value; break;
    case dbgu::DBGU_BRGR: brgr_ = value & 0xFFFFu; break;
    case dbgu::DBGU_THR:
        if (!txEnabled_)
            break;
        thr_ = static_cast<uint8_t>(value);
        holding_ = true;
        if (!shifting_)
            startNext();
        break;
    default: break;
    }
    updateInterrupt();
}

void Dbgu::startNext()
{
    if (!holding_ || (brgr_ & 0xFFFFu) == 0) // CD 0 stops the baud clock
        return;
    holding_ = false;
    shifting_ = true;
    transmitter_.characters(&thr_, 1, format());
    // The shift register is free when the stop bit has been played.
    scheduler_.at(transmitter_.finishTime(), this, 0, txGeneration_);
}

void Dbgu::onEvent(uint32_t, uint64_t generation)
{
    if (generation != txGeneration_)
        return; // the transmitter was reset meanwhile
    shifting_ = false;
    startNext();
    updateInterrupt();
}

void Dbgu::updateInterrupt() { lines_.set(source_, (status() & imr_) != 0, driverBit_); }

ConsoleTerminal::ConsoleTerminal(Scheduler& scheduler, double baud) : receiver_(scheduler)
{
    receiver_.setFormat(UartFormat::forBaud(baud));
    receiver_.onCharacter([this](const ReceivedCharacter& c) {
        if (c.framingError || c.isBreak) {
            ++framingErrors_;
            return;
        }
        text_.push_back(static_cast<char>(c.data));
        last_ = c.end;
    });
    receiver_.setEnabled(true);
}

} // namespace sim
