// Serial firmware receiver: after a 0xBB packet with the product's
// identification the port leaves the DMX protocol, listens at 125000 bit/s
// 8N1 and hands the byte stream to the port task in chunks of 500 bytes at
// offset 0 of the shared region (events 7, 8 and 9, register 17). Command 3
// ends it and restarts the DMX receiver at baudRate.
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"
#include "platform/klib.h"

namespace {

// Bytes 1-16 of the header against the identification text: character by
// character, ending at the first difference or at a NUL both hold in the
// same place. The text is "QTAPROF" and NULs, so bytes 1-7 must be the text,
// byte 8 must be 0 and bytes 9-16 are not looked at.
bool identificationMatches(const uint8_t* received, const char* text)
{
    for (uint32_t i = 0; i < kFwIdentBytes; ++i) {
        uint8_t expected = static_cast<uint8_t>(text[i]);
        if (received[i] != expected)
            return false;
        if (expected == 0)
            return true;
    }
    return true;
}

// Bytes the running payload transfer has stored. The transfer is always
// programmed with 500; a larger count would not come from this driver, and
// is taken as nothing received rather than as a copy beyond the buffer.
uint32_t payloadBytesReceived(const DmxPortRecord* r)
{
    uint32_t left = pdcRead(r, pdc::PERIPH_RCR);
    return left <= kFwChunkBytes ? kFwChunkBytes - left : 0;
}

// The next chunk goes into rxBuffer: one transfer of 500 bytes and no
// follow-on. Writing a non-zero next count and then 0 clears ENDRX, so that
// only the end of this transfer sets it again.
void armPayloadTransfer(DmxPortRecord* r)
{
    pdcWritePointer(r, pdc::PERIPH_RPR, r->rxBuffer);
    pdcWrite(r, pdc::PERIPH_RCR, kFwChunkBytes);
    pdcWrite(r, pdc::PERIPH_RNCR, 1);
    pdcWrite(r, pdc::PERIPH_RNCR, 0);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTEN);
    r->event.rxState = kFwPayload;
}

// The chunk completed in lastFrameBuffer goes to region offset 0.
void deliverChunk(DmxPortRecord* r, uint32_t eventKind)
{
    ASP_FlushCaches(r->lastFrameBuffer, r->fwChunkBytes);
    memcpy(r->sharedRegion + kRegionWindow, r->lastFrameBuffer, r->fwChunkBytes);
    r->event.eventKind = eventKind;
    dmxNotify(r);
}

} // namespace

void handleFirmwareHeaderEnd(DmxPortRecord* r)
{
    usartWrite(r, usart::US_IDR, kUsEndrxRxbuff);
    // The bytes the check compares (1-8) already came through the start
    // code's flush of the first 16 bytes; this one makes the CPU's view of
    // the header's last byte, which arrived after it, true as well.
    ASP_FlushCaches(r->rxBuffer, kDmxBufferSize);

    if (!identificationMatches(r->rxBuffer + 1, r->fwIdentText)) {
        // Not for this product: back to DMX at the DMX rate, break and
        // framing interrupts still on; the next break starts a new packet.
        // frameKind stays 8 and startCode 0xBB until then.
        pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTDIS | pdc::TXTDIS);
        usartWrite(r, usart::US_IDR, kUsEndrxRxbuff);
        r->event.mode = kModeReceive;
        r->event.rxState = kRxIdle;
        return;
    }

    r->event.rxState = kFwSwitching;
    switchUartToFwReceiver(r);
    swapLocalBuffers(r); // the header stays in lastFrameBuffer

    r->event.rxState = kFwPayload;
    pdcWritePointer(r, pdc::PERIPH_RPR, r->rxBuffer);
    pdcWrite(r, pdc::PERIPH_RCR, kFwChunkBytes);
    pdcWrite(r, pdc::PERIPH_RNCR, 0);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTEN);
    // From here on the full buffer is the port's only interrupt: breaks,
    // line errors and silence are not seen, every character is data.
    usartWrite(r, usart::US_IER, usart::RXBUFF);

    r->event.eventKind = kEventFirmwareStart;
    r->fwChunkBytes = 0;
    dmxNotify(r);
}

void handleFirmwarePayloadNext(DmxPortRecord* r)
{
    usartWrite(r, usart::US_IDR, kUsEndrxRxbuff);
    r->fwChunkBytes = payloadBytesReceived(r);
    swapLocalBuffers(r);
    armPayloadTransfer(r);
    usartWrite(r, usart::US_IER, usart::RXBUFF);
    deliverChunk(r, kEventFirmwareChunk);
}

// Register 18, in the writing task's context. The register handler masks
// the port's interrupt vector around this call, so that a buffer-full
// interrupt cannot swap the buffers or re-arm the transfer in the middle of
// it (it would deliver the same buffer twice or a half-filled one as full);
// a chunk that completes meanwhile is delivered here as the flushed one.
//
// Only payload reception is flushed. While the identification header is
// still arriving (rxState 11) a flush would hand 499 or 500 bytes of a
// buffer holding 17 received ones to the application as firmware, and leave
// the port collecting "payload" at the DMX line rate without its
// identification ever being checked: register 18 changes nothing then, and
// the header is checked as usual when its last byte arrives.
//
// The received count is taken once the transfer is stopped: a byte the PDC
// stores between a count and the stop would otherwise lie in the delivered
// buffer beyond fwChunkBytes and be lost from the stream.
void handleFirmwarePayloadFlush(DmxPortRecord* r)
{
    if (r->event.rxState != kFwPayload)
        return;
    usartWrite(r, usart::US_IDR, kUsEndrxRxbuff);
    swapLocalBuffers(r);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTDIS | pdc::TXTDIS);
    r->fwChunkBytes = payloadBytesReceived(r);
    armPayloadTransfer(r);
    usartWrite(r, usart::US_IER, usart::RXBUFF);
    deliverChunk(r, kEventFirmwareFlush);
}
