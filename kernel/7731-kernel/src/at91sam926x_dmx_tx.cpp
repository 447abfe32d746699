// Line transmitter and timed RDM response.
//
// Every duration on the line is a number of characters sent by the transmit
// DMA while the PIO holds TXD at the wanted level: the characters leave the
// USART but not the line, and each step ends on the transmitter-empty
// interrupt after its last stop bit. No timer, no busy wait.
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"
#include "platform/klib.h"

namespace {

constexpr uint32_t kWaitCharacters = 15;
constexpr uint32_t kMarkCharacters = 1;
constexpr uint32_t kBreakCharacters = 5;
constexpr uint32_t kMarkAfterBreakCharacters = 1;

constexpr uint32_t kAckTimerBytes = 28;
constexpr uint8_t kAckTimerMessageLength = 26;
constexpr uint8_t kResponseTypeAckTimer = 0x01;
constexpr uint8_t kGetCommand = 0x20;
constexpr uint8_t kGetCommandResponse = 0x21;
constexpr uint8_t kSetCommandResponse = 0x31;
// Estimated response time in units of 100 ms: 1 s.
constexpr uint16_t kAckTimerEstimate = 0x000A;

enum class Level { Mark, Space };

// One timing step: TXD held at `level` by the PIO for `characters`
// character times, then rxState `state`.
void timingStep(DmxPortRecord* r, Level level, uint32_t characters, uint32_t state)
{
    pioWrite(r, level == Level::Mark ? pio::PIO_SODR : pio::PIO_CODR, r->txdLineMask);
    pioWrite(r, pio::PIO_OER, r->txdLineMask);
    pioWrite(r, pio::PIO_PER, r->txdLineMask);
    pdcWritePointer(r, pdc::PERIPH_TPR, discoveryResponseOf(r));
    pdcWrite(r, pdc::PERIPH_TCR, characters);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::TXTEN);
    usartWrite(r, usart::US_IER, usart::ENDTX);
    r->event.rxState = state;
}

void put16(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

void put32(uint8_t* p, uint32_t value)
{
    put16(p, value >> 16);
    put16(p + 2, value);
}

} // namespace

void transmitWaitVas(DmxPortRecord* r)
{
    switchUartToDmxTransmitter(r);
    timingStep(r, Level::Mark, kWaitCharacters, kTxWait);
}

void transmitMarkBreakMark(DmxPortRecord* r)
{
    switchUartToDmxTransmitter(r);
    timingStep(r, Level::Mark, kMarkCharacters, kTxMark1);
}

void handleTxMark1Done(DmxPortRecord* r)
{
    usartWrite(r, usart::US_IDR, usart::ENDTX);
    timingStep(r, Level::Space, kBreakCharacters, kTxBreak);
}

void handleTxBreakDone(DmxPortRecord* r)
{
    usartWrite(r, usart::US_IDR, usart::ENDTX);
    timingStep(r, Level::Mark, kMarkAfterBreakCharacters, kTxMarkAfterBreak);
}

void handleTxRdmDataStart(DmxPortRecord* r)
{
    usartWrite(r, usart::US_IDR, usart::ENDTX);
    dmxTxdToUsart(r);
    if (r->txPointer != nullptr && r->txLength != 0) {
        pdcWritePointer(r, pdc::PERIPH_TPR, r->txPointer);
        pdcWrite(r, pdc::PERIPH_TCR, r->txLength);
        pdcWrite(r, pdc::PERIPH_PTCR, pdc::TXTEN);
        usartWrite(r, usart::US_IER, usart::ENDTX);
        r->event.rxState = kTxData;
    } else {
        switchUartToDmxReceiver(r);
        r->event.rxState = kRxIdle;
    }
}

void handleTxRdmDataDone(DmxPortRecord* r)
{
    r->txPointer = nullptr;
    r->txLength = 0;
    switchUartToDmxReceiver(r);
    r->event.frameKind = kFrameRdm;
    r->event.rxState = kRxIdle;
}

void transmitDiscoveryResponce(DmxPortRecord* r)
{
    // Mark of one character, then the response: no break.
    r->txPointer = discoveryResponseOf(r);
    r->txLength = kDiscoveryResponseBytes;
    r->event.mode = kModeTransmit;
    switchUartToDmxTransmitter(r);
    handleTxBreakDone(r);
}

void generateTimedNack(DmxPortRecord* r)
{
    // ACK_TIMER to the requester, from the fixture's own UID (only a
    // request to it arms the wait), built from the request this port's wait
    // answers. A request of the discovery class (a DISC_MUTE nobody
    // answered in time) gets command class 0x31 like every class other than
    // GET: the response keeps one rule for all requests.
    const DmxRdmRequestHeader& h = armedRequestHeader(r);
    uint8_t* t = r->txBuffer;
    t[0] = h.startCode;
    t[1] = h.subStartCode;
    t[2] = kAckTimerMessageLength;
    put16(t + 3, h.sourceManufacturerId);
    put32(t + 5, h.sourceDeviceId);
    put16(t + 9, h.destinationManufacturerId);
    put32(t + 11, h.destinationDeviceId);
    t[15] = h.transactionNumber;
    t[16] = kResponseTypeAckTimer;
    t[17] = h.messageCount;
    put16(t + 18, h.subDevice);
    t[20] = h.commandClass == kGetCommand ? kGetCommandResponse : kSetCommandResponse;
    put16(t + 21, h.parameterId);
    t[23] = 2;
    put16(t + 24, kAckTimerEstimate);
    put16(t + 26, calculateRdmCrc(t, 26));
    r->txPointer = t;
    r->txLength = kAckTimerBytes;
    ASP_FlushCaches(t, kAckTimerBytes);
}

void dmxSendReply(DmxPortRecord* r)
{
    if (r->timedResponseSent != 0)
        return;
    // Message length + 2: start code through checksum. One length byte
    // keeps it at 257; the cap is the transmit buffer.
    uint32_t length = static_cast<uint32_t>(r->sharedRegion[kRegionReply + 2]) + 2;
    if (length > kDmxBufferSize)
        length = kDmxBufferSize;
    memcpy(r->txBuffer, r->sharedRegion + kRegionReply, length);
    ASP_FlushCaches(r->txBuffer, length);
    r->txPointer = r->txBuffer;
    r->txLength = length;
    r->event.mode = kModeTransmit;
    r->event.eventKind = kEventReplyQueued;
    transmitMarkBreakMark(r);
}
