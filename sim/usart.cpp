#include "sim/usart.h"

#include "chip/pdc.h"
#include "chip/usart.h"

#include <cmath>

namespace sim {

namespace {
enum : uint32_t { kTimeoutEvent = 1, kShiftDoneEvent = 2 };
}

Usart::Usart(Scheduler& scheduler, Faults& faults, Pmc& pmc, InterruptLines& lines, unsigned peripheralId,
             const char* name)
    : scheduler_(scheduler), pmc_(pmc), lines_(lines), pid_(peripheralId), name_(name),
      pdc_(scheduler, faults, name), receiver_(scheduler),
      txd_(scheduler, [this](bool level) {
          if (txdSink_)
              txdSink_(level);
      })
{
    receiver_.onCharacter([this](const ReceivedCharacter& c) { characterReceived(c); });
    receiver_.onBreakEnd([this](Time) { breakEnded(); });
    applyFormat();
}

bool Usart::clocked() const { return pmc_.peripheralClockEnabled(pid_) && (brgr_ & usart::BRGR_CD_MASK) != 0; }

double Usart::bitNs() const
{
    uint32_t cd = brgr_ & usart::BRGR_CD_MASK;
    double mck = pmc_.masterClockHz();
    if (cd == 0 || mck <= 0.0)
        return 0.0;
    double oversampling = (mr_ & usart::MR_OVER) ? 8.0 : 16.0;
    return oversampling * cd * 1e9 / mck;
}

UartFormat Usart::format() const
{
    UartFormat f;
    f.bitNs = bitNs();
    f.dataBits = 5 + ((mr_ & usart::MR_CHRL_MASK) >> usart::MR_CHRL_SHIFT);
    switch ((mr_ & usart::MR_PAR_MASK) >> usart::MR_PAR_SHIFT) {
    case usart::MR_PAR_EVEN: f.parity = UartFormat::Parity::Even; break;
    case usart::MR_PAR_ODD: f.parity = UartFormat::Parity::Odd; break;
    case usart::MR_PAR_SPACE: f.parity = UartFormat::Parity::Space; break;
    case usart::MR_PAR_MARK: f.parity = UartFormat::Parity::Mark; break;
    default: f.parity = UartFormat::Parity::None; break;
    }
    switch ((mr_ & usart::MR_NBSTOP_MASK) >> usart::MR_NBSTOP_SHIFT) {
    case usart::MR_NBSTOP_1_5: f.stopHalfBits = 3; break;
    case usart::MR_NBSTOP_2: f.stopHalfBits = 4; break;
    default: f.stopHalfBits = 2; break;
    }
    return f;
}

void Usart::applyFormat()
{
    receiver_.setFormat(format());
    receiver_.setEnabled(rxEnabled_ && bitNs() > 0.0);
}

uint32_t Usart::csr() const
{
    uint32_t v = 0;
    if (rxrdy_)
        v |= usart::RXRDY;
    if (txEnabled_ && !thrFull_)
        v |= usart::TXRDY;
    if (rxbrk_)
        v |= usart::RXBRK;
    if (pdc_.endrx())
        v |= usart::ENDRX;
    if (pdc_.endtx())
        v |= usart::ENDTX;
    if (ovre_)
        v |= usart::OVRE;
    if (frame_)
        v |= usart::FRAME;
    if (pare_)
        v |= usart::PARE;
    if (timeoutFlag_)
        v |= usart::TIMEOUT;
    if (txEnabled_ && !thrFull_ && !shiftBusy_)
        v |= usart::TXEMPTY;
    if (pdc_.txbufe())
        v |= usart::TXBUFE;
    if (pdc_.rxbuff())
        v |= usart::RXBUFF;
    return v;
}

void Usart::update() { lines_.set(pid_, (csr() & imr_) != 0); }

uint32_t Usart::read(uint32_t offset)
{
    if (offset >= pdc::kBlockOffset)
        return pdc_.read(offset - pdc::kBlockOffset);
    switch (offset) {
    case usart::US_MR: return mr_;
    case usart::US_IMR: return imr_;
    case usart::US_CSR: return csr();
    case usart::US_RHR: {
        uint32_t value = rhr_;
        rxrdy_ = false;
        update();
        return value;
    }
    case usart::US_BRGR: return brgr_;
    case usart::US_RTOR: return rtor_;
    case usart::US_TTGR: return ttgr_;
    default: return 0;
    }
}

const char* Usart::registerName(uint32_t offset) const
{
    static const char* const usartNames[] = {"CR", "MR", "IER", "IDR", "IMR", "CSR", "RHR", "THR", "BRGR", "RTOR", "TTGR"};
    static const char* const pdcNames[] = {"RPR", "RCR", "TPR", "TCR", "RNPR", "RNCR", "TNPR", "TNCR", "PTCR", "PTSR"};
    if ((offset & 3u) != 0)
        return nullptr;
    if (offset >= pdc::kBlockOffset) {
        uint32_t index = (offset - pdc::kBlockOffset) / 4;
        return index < sizeof pdcNames / sizeof pdcNames[0] ? pdcNames[index] : nullptr;
    }
    uint32_t index = offset / 4;
    return index < sizeof usartNames / sizeof usartNames[0] ? usartNames[index] : nullptr;
}

void Usart::write(uint32_t offset, uint32_t value)
{
    if (offset >= pdc::kBlockOffset) {
        pdc_.write(offset - pdc::kBlockOffset, value);
        pdcTakesHolding();
        fillFromPdc();
        update();
        return;
    }
    switch (offset) {
    case usart::US_CR: control(value); break;
    case usart::US_MR: mr_ = value; applyFormat(); break;
    case usart::US_IER: imr_ |= value & 0x000FFFFFu; break;
    case usart::US_IDR: imr_ &= ~value; break;
    case usart::US_THR: loadHolding(static_cast<uint8_t>(value)); break;
    case usart::US_BRGR: brgr_ = value; applyFormat(); break;
    case usart::US_RTOR:
        // TO 0 disables the time-out: the counter stops and a later TO
        // waits for the next character (or RETTO). A non-zero TO is loaded
        // at the next character or RETTO; a count under way runs on. An
        // already set TIMEOUT is left for STTTO/RETTO to clear (the
        // datasheet does not say that TO 0 clears it).
        rtor_ = value & usart::RTOR_TO_MASK;
        if (rtor_ == 0)
            stopTimeoutCount();
        break;
    case usart::US_TTGR: ttgr_ = value & 0xFFu; break;
    default: break;
    }
    update();
}

void Usart::control(uint32_t value)
{
    if (value & usart::RSTRX) {
        // The receiver stops at once, whatever it was doing; a character
        // being received is lost. The error flags stay for RSTSTA.
        rxEnabled_ = false;
        rxrdy_ = false;
        receiver_.setEnabled(false);
        receiver_.reset();
    }
    if (value & usart::RSTTX)
        resetTransmitter();
    if (value & usart::RXEN)
        rxEnabled_ = true;
    if (value & usart::RXDIS)
        rxEnabled_ = false; // a character under way is still received
    if (value & usart::TXEN)
        txEnabled_ = true;
    if (value & usart::TXDIS)
        txEnabled_ = false;
    if (value & usart::RSTSTA) {
        rxbrk_ = false;
        ovre_ = false;
        frame_ = false;
        pare_ = false;
    }
    if (value & usart::STTTO) {
        // TIMEOUT cleared, the counter's clock stopped until the next
        // character arrives.
        timeoutFlag_ = false;
        stopTimeoutCount();
    }
    if (value & usart::RETTO) {
        // TIMEOUT cleared, the counter reloaded and counting from now.
        timeoutFlag_ = false;
        startTimeoutCount();
    }
    applyFormat();
    fillFromPdc();
    startShift();
}

// --- receiver ---------------------------------------------------------------

void Usart::characterReceived(const ReceivedCharacter& c)
{
    if (!pmc_.peripheralClockEnabled(pid_))
        return;
    if (c.isBreak) {
        // The start of a break: RXBRK, never FRAME. With the Zero model it is
        // also the character 0x00 (see BreakCharacter).
        rxbrk_ = true;
        if (breakCharacter_ == BreakCharacter::Zero)
            loadReceived(0x00);
        update();
        return;
    }
    if (c.framingError)
        frame_ = true;
    if (c.parityError)
        pare_ = true;
    loadReceived(c.data);
    update();
}

void Usart::loadReceived(uint8_t data)
{
    if (rxrdy_)
        ovre_ = true;
    rhr_ = data;
    rxrdy_ = true;
    pdcTakesHolding();
    // Every character received reloads the time-out counter and starts its
    // clock (after STTTO this is the character it waited for).
    startTimeoutCount();
}

void Usart::pdcTakesHolding()
{
    // RXRDY requests the PDC's receive channel: whenever it is set and the
    // channel can take a byte, the PDC reads RHR, which clears RXRDY. This
    // also happens when the channel is armed with a character waiting.
    if (rxrdy_ && pdc_.rxReady()) {
        pdc_.receive(static_cast<uint8_t>(rhr_));
        rxrdy_ = false;
    }
}

void Usart::breakEnded()
{
    if (!pmc_.peripheralClockEnabled(pid_))
        return;
    rxbrk_ = true;
    update();
}

void Usart::startTimeoutCount()
{
    // TIMEOUT rises TO bit periods after the count starts (the end of the
    // last character: the sampling of its stop bit). The model counts the
    // exact time, not whole periods of the bit clock.
    ++timeoutGeneration_;
    double bit = rtor_ != 0 ? bitNs() : 0.0;
    if (bit <= 0.0) {
        timeoutCounting_ = false;
        return;
    }
    timeoutCounting_ = true;
    scheduler_.after(static_cast<Time>(std::llround(bit * rtor_)), this, kTimeoutEvent, timeoutGeneration_);
}

void Usart::stopTimeoutCount()
{
    ++timeoutGeneration_;
    timeoutCounting_ = false;
}

void Usart::onEvent(uint32_t tag, uint64_t arg)
{
    if (tag == kShiftDoneEvent) {
        if (arg == txGeneration_)
            shiftDone();
        return;
    }
    if (tag == kTimeoutEvent && arg == timeoutGeneration_ && timeoutCounting_) {
        // The counter has reached 0 and stays there until reloaded.
        timeoutCounting_ = false;
        timeoutFlag_ = true;
        update();
    }
}

// --- transmitter --------------------------------------------------------------

void Usart::resetTransmitter()
{
    txEnabled_ = false;
    thrFull_ = false;
    shiftBusy_ = false;
    ++txGeneration_;
    // A character in the shift register is cut off; TXD returns to mark.
    txd_.abort();
    txd_.level(true, 0.0);
}

void Usart::loadHolding(uint8_t byte)
{
    if (!txEnabled_)
        return;
    thr_ = byte;
    thrFull_ = true;
    startShift();
    fillFromPdc();
}

void Usart::startShift()
{
    if (shiftBusy_ || !thrFull_ || !txEnabled_ || !clocked())
        return;
    uint8_t byte = thr_;
    thrFull_ = false;
    shiftBusy_ = true;
    UartFormat f = format();
    txd_.segments(characterSegments(byte, f));
    if (ttgr_ != 0)
        txd_.level(true, f.bitNs * ttgr_);
    uint64_t generation = txGeneration_;
    // The end of the character is taken as an event of its own: the next
    // character is queued on the player after it has finished playing this
    // one, not from inside its playing (which would start a second chain of
    // segments and squeeze the characters together).
    txd_.action([this, generation] { scheduler_.after(0, this, kShiftDoneEvent, generation); });
}

void Usart::shiftDone()
{
    shiftBusy_ = false;
    startShift();
    fillFromPdc();
    update();
}

void Usart::fillFromPdc()
{
    // The PDC writes THR as soon as it is empty; the holding register then
    // passes the byte on to an idle shift register at once.
    while (txEnabled_ && !thrFull_ && pdc_.txReady()) {
        uint8_t byte = 0;
        if (!pdc_.transmit(byte))
            break;
        thr_ = byte;
        thrFull_ = true;
        startShift();
    }
}

} // namespace sim
