// The port's interrupt dispatcher, dmxInterruptHandler.
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"

namespace {

constexpr uint32_t kLineErrors = usart::OVRE | usart::FRAME | usart::PARE;

// A break has begun: the packet before it has ended.
void beginBreak(DmxPortRecord* r, uint32_t csr)
{
    (void)usartRead(r, usart::US_RHR);
    r->event.rxState = kRxInBreak;
    handleBreak(r, csr);
}

// A break or line error while the identification header arrives abandons
// it. A break that abandons the header is also the beginning of the next
// packet: taken only as an abandon, its end would count as a beginning and
// the packet after it would be lost as well.
void abandonFirmwareHeader(DmxPortRecord* r, uint32_t csr)
{
    forceDmxBreakState(r);
    if (csr & usart::RXBRK)
        beginBreak(r, csr);
}

Value dispatchFirmware(DmxPortRecord* r, uint32_t csr)
{
    // The header's last byte ends the transfer: an error on that byte comes
    // together with ENDRX and RXBUFF, and still abandons the header.
    if (r->event.rxState == kFwHeader && (csr & (usart::RXBRK | kLineErrors))) {
        abandonFirmwareHeader(r, csr);
        return 0;
    }
    if ((csr & kUsEndrxRxbuff) == kUsEndrxRxbuff) {
        if (r->event.rxState == kFwHeader)
            handleFirmwareHeaderEnd(r);
        else if (r->event.rxState == kFwPayload)
            handleFirmwarePayloadNext(r);
        else
            switchUartToDmxReceiver(r);
        return 0;
    }
    if (csr & (usart::RXBRK | kLineErrors)) {
        abandonFirmwareHeader(r, csr);
        return 0;
    }
    usartWrite(r, usart::US_CR, usart::RSTSTA);
    return 1;
}

// A line error inside a packet abandons it and counts 2; outside one it only
// forgets the candidate frame length. A packet is under way from the end of
// its break on: an error among the first 16 bytes (rxState 2) abandons the
// packet too, or a frame with a damaged start code or low slot would be
// judged and delivered like a sound one.
void lineError(DmxPortRecord* r, uint32_t csr)
{
    uint32_t state = r->event.rxState;
    if (state == kRxHeader || state == kRxRdm || state == kRxDmx) {
        r->event.errorCount += 1;
        r->event.breakErrorState = 1;
        r->statistics.candidateLength = 10;
        r->statistics.candidateRepeats = 0;
        forceDmxBreakState(r);
    } else if (!(csr & usart::RXBRK)) {
        usartWrite(r, usart::US_CR, usart::RSTSTA);
        r->statistics.candidateLength = 10;
        r->statistics.candidateRepeats = 0;
    }
}

void transmitStepEnd(DmxPortRecord* r, uint32_t csr)
{
    if (!(csr & usart::ENDTX))
        return;
    if (r->txEndPhase == 0) {
        // The DMA has handed over its last byte; wait until it has left the
        // shift register.
        usartWrite(r, usart::US_IDR, usart::ENDTX);
        usartWrite(r, usart::US_IER, usart::TXEMPTY);
        r->txEndPhase = 1;
        return;
    }
    usartWrite(r, usart::US_IDR, usart::TXEMPTY);
    r->txEndPhase = 0;
    switch (r->event.rxState) {
    case kTxWait:
        r->timedResponseSent = 1;
        generateTimedNack(r);
        transmitMarkBreakMark(r);
        r->event.eventKind = kEventTimedResponse;
        dmxNotify(r);
        break;
    case kTxMark1: handleTxMark1Done(r); break;
    case kTxBreak: handleTxBreakDone(r); break;
    case kTxMarkAfterBreak: handleTxRdmDataStart(r); break;
    case kTxData: handleTxRdmDataDone(r); break;
    default: switchUartToDmxReceiver(r); break;
    }
}

} // namespace

// Theory of operation. One interrupt per port; every source is a level of
// US_CSR AND US_IMR, and the dispatcher reads US_CSR once and acts on the
// first rule that matches, so one interrupt does one step and a source still
// set afterwards brings the next interrupt. Which sources are enabled says
// where the port is: RXBRK and FRAME always while receiving; ENDRX and
// RXBUFF from a break on (ENDRX off again once the start code is known);
// TIMEOUT while an RDM packet arrives; ENDTX, then TXEMPTY, for each step of
// a transmission; RXBUFF alone in firmware payload reception.
//
// Firmware mode (8) comes first: there a full buffer ends the header (state
// 11: identification checked, rate switched, event 7) or a payload chunk
// (state 14: event 8, next chunk armed); a break or line error abandons a
// header that is still arriving (state 0, mode 2) and is otherwise data.
//
// In every other mode, in this order:
// - RXBRK: in state 1 the break has ended (state 2, 16 bytes expected);
//   otherwise a break has begun: RHR is dropped, the receive transfers are
//   re-armed into the other buffer and the frame that ended is judged
//   (state 1, mode 3; event 1 for every N-th accepted frame).
// - OVRE, FRAME, PARE: inside a packet (states 2-4) it is abandoned (state
//   0, mode 2, two errors); outside one only the candidate length is reset.
// - TIMEOUT: the line was quiet after an RDM packet: the request is decoded
//   (state 0 when not for this responder, 5 or 8 when it is answered, 3
//   until the next break otherwise).
// - ENDRX without RXBUFF: the first 16 bytes are in (state 2 only): the
//   start code chooses DMX (4), RDM (3, time-out on) or firmware (11).
// - ENDRX and RXBUFF in modes 3 and 4: the buffer is full; a DMX frame waits
//   for its break (state 0), an RDM packet is decoded.
// - mode 7: the end of a transmit step, in two phases (the DMA's last byte,
//   then the shift register empty); state 5 ends the turnaround wait with
//   the ACK_TIMER response (event 5), 6-9 move to the next step, and the
//   data's end returns the port to reception (state 0).
// - anything else (mode 0 or 2): the status is cleared and the interrupt is
//   passed on (answer 1).
Value dmxInterruptHandler(void*, void* data)
{
    if (data == nullptr)
        return 1;
    DmxPortRecord* r = static_cast<DmxInterruptRecord*>(data)->port;
    uint32_t csr = usartRead(r, usart::US_CSR);
    uint32_t mode = r->event.mode;

    if (mode == kModeFirmware)
        return dispatchFirmware(r, csr);

    if (csr & usart::RXBRK) {
        usartWrite(r, usart::US_CR, usart::RSTSTA);
        if (r->event.rxState == kRxInBreak)
            r->event.rxState = kRxHeader;
        else
            beginBreak(r, csr);
    } else if (csr & kLineErrors) {
        lineError(r, csr);
    } else if (csr & usart::TIMEOUT) {
        usartWrite(r, usart::US_IDR, usart::TIMEOUT);
        usartWrite(r, usart::US_RTOR, 0);
        usartWrite(r, usart::US_CR, usart::STTTO);
        if ((mode == kModeReceive || mode == kModeRdmReceive) && r->event.rxState == kRxRdm)
            handleRdmHeaderEnd(r);
    } else if ((csr & usart::ENDRX) && !(csr & usart::RXBUFF)) {
        if (r->event.rxState == kRxHeader)
            handleRxHeaderStart(r);
        else
            forceDmxBreakState(r);
    } else if (mode == kModeReceive || mode == kModeRdmReceive) {
        if ((csr & kUsEndrxRxbuff) == kUsEndrxRxbuff) {
            if (r->event.rxState == kRxDmx)
                handleRxFrame(r);
            else if (r->event.rxState == kRxRdm)
                handleRdmHeaderEnd(r);
            else
                forceDmxBreakState(r);
        }
    } else if (mode == kModeTransmit) {
        transmitStepEnd(r, csr);
    } else {
        usartWrite(r, usart::US_CR, usart::RSTSTA);
        return 1;
    }
    return 0;
}
