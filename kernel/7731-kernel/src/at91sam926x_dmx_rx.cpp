// DMX receiver: breaks, the receive transfers, the start code, and the
// judgement of every DMX frame at the break that ends it.
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"
#include "platform/klib.h"

namespace {

// Frame event: every frameDivider-th accepted frame copies the window.
// `length` is the number of bytes the frame carried, start code included.
void deliverWindow(DmxPortRecord* r, uint32_t length)
{
    if (r->frameDivider == 0)
        return;
    if (r->dividerCount < r->frameDivider) {
        r->dividerCount += 1;
        return;
    }
    r->dividerCount = 1;
    r->event.eventKind = kEventDmxFrame;
    // The window is slots endSlot - footprint to endSlot - 1. A footprint
    // larger than endSlot would start it before the buffer; it is then
    // clipped to begin at the start code, and runs on past endSlot. Only
    // the bytes this frame carried are copied: beyond them the buffer holds
    // the tail of an older packet. The window's slots the frame did not
    // reach keep their last delivered values in the region, as a DMX
    // receiver holds slots a shorter frame does not carry.
    uint32_t offset = r->endSlot >= r->footprint ? r->endSlot - r->footprint : 0;
    uint32_t count = r->footprint;
    if (offset + count > length)
        count = length > offset ? length - offset : 0;
    ASP_FlushCaches(r->lastFrameBuffer + offset, count);
    memcpy(r->sharedRegion + kRegionWindow, r->lastFrameBuffer + offset, count);
    dmxNotify(r);
}

} // namespace

void swapLocalBuffers(DmxPortRecord* r)
{
    uint8_t* filled = r->rxBuffer;
    r->rxBuffer = r->lastFrameBuffer;
    r->lastFrameBuffer = filled;
}

uint32_t dmxBytesReceived(const DmxPortRecord* r)
{
    // While the first transfer runs, RNCR still holds the follow-on's 497;
    // after the hand-over RNCR is 0 and RCR counts the follow-on down.
    uint32_t left = pdcRead(r, pdc::PERIPH_RCR) + pdcRead(r, pdc::PERIPH_RNCR);
    return left < kUniverseBytes ? kUniverseBytes - left : 0;
}

namespace {

// The packet's own bytes when its break began. The USART loads the break's
// first character, 0x00, into RHR with RXRDY like any character; a
// transfer with room stores it after the packet, where it is not a slot.
// When the transfers had no room left (a full universe, or more), the
// character still waits in RHR: RXRDY is set in the status taken at the
// break, and the stored bytes are all the packet's.
uint32_t packetBytesAtBreak(const DmxPortRecord* r, uint32_t csr)
{
    uint32_t stored = dmxBytesReceived(r);
    if (stored > 0 && !(csr & usart::RXRDY))
        stored -= 1;
    return stored;
}

} // namespace

void handleBreak(DmxPortRecord* r, uint32_t csr)
{
    r->statistics.breakCount += 1;
    usartWrite(r, usart::US_IDR, kUsEndrxRxbuff);

    // The frame's length from the transfers' counts, before anything below
    // changes them. A packet that ended before its 16th byte is still in
    // the first transfer: its length is what that transfer took.
    uint32_t length = packetBytesAtBreak(r, csr);
    uint32_t remaining = kUniverseBytes - length;
    swapLocalBuffers(r);

    pdcWritePointer(r, pdc::PERIPH_RPR, r->rxBuffer);
    pdcWritePointer(r, pdc::PERIPH_RNPR, r->rxBuffer + kHeaderBytes);
    pdcWrite(r, pdc::PERIPH_RCR, kHeaderBytes);
    pdcWrite(r, pdc::PERIPH_RNCR, kFollowOnBytes);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTEN);

    r->event.mode = kModeReceive;
    usartWrite(r, usart::US_IER, kUsEndrxRxbuff);
    r->event.rxState = kRxInBreak;

    // Only a DMX frame is judged. Two breaks with nothing between them
    // enclose no frame at all, and are not counted as a rejected one.
    if (r->event.frameKind != kFrameDmx || length == 0)
        return;
    if (!validateLastframe(r, remaining)) {
        r->event.errorCount += 1;
        r->event.breakErrorState = 2;
        return;
    }
    r->statistics.dmxFramesAccepted += 1;
    r->framesSinceRead += 1;
    r->event.breakErrorState = 0;
    deliverWindow(r, length);
}

void handleRxHeaderStart(DmxPortRecord* r)
{
    ASP_FlushCaches(r->rxBuffer, kHeaderBytes);
    r->startCode = r->rxBuffer[0];
    usartWrite(r, usart::US_IDR, usart::ENDRX);

    if (r->startCode == 0x00) {
        r->event.rxState = kRxDmx;
        r->event.frameKind = kFrameDmx;
    } else if (r->startCode == 0xCC && r->rdmEnabled) {
        usartWrite(r, usart::US_RTOR, 22);
        usartWrite(r, usart::US_IER, usart::TIMEOUT);
        usartWrite(r, usart::US_CR, usart::STTTO);
        r->event.mode = kModeRdmReceive;
        r->event.frameKind = kFrameRdm;
        r->event.rxState = kRxRdm;
    } else if (r->startCode == 0xBB && r->firmwareEnabled) {
        // The follow-on transfer is to end after one more byte, the 16th of
        // the identification. That holds only while that byte has not yet
        // arrived: this interrupt may come more than a character after the
        // first transfer ended. When the follow-on has already moved, the
        // header is complete and is checked at once; RCR := 1 then would
        // take one more byte into it and end the header a byte late.
        bool headerComplete = pdcRead(r, pdc::PERIPH_RCR) < kFollowOnBytes;
        if (!headerComplete)
            pdcWrite(r, pdc::PERIPH_RCR, 1);
        r->event.mode = kModeFirmware;
        r->event.frameKind = kFrameFirmware;
        r->event.rxState = kFwHeader;
        r->statistics.acceptedLength = 0;
        r->statistics.candidateLength = 0;
        r->statistics.candidateRepeats = 0;
        if (headerComplete)
            handleFirmwareHeaderEnd(r);
    } else {
        forceDmxBreakState(r);
    }
}

void handleRxFrame(DmxPortRecord* r)
{
    usartWrite(r, usart::US_IDR, kUsEndrxRxbuff);
    r->event.rxState = kRxIdle;
}

uint8_t validateLastframe(DmxPortRecord* r, uint32_t remaining)
{
    // remaining never exceeds the two transfers' 513 bytes; a larger value
    // would come from a PDC that was not programmed by handleBreak.
    if (remaining > kUniverseBytes)
        return 0;
    uint32_t length = kUniverseBytes - remaining;
    DmxStatistics& s = r->statistics;
    if (length < 32 || length < r->endSlot)
        return 0;
    bool dmxStartCode = r->lastFrameBuffer[0] == 0x00;
    if (length == s.acceptedLength) {
        if (!dmxStartCode)
            return 0;
        s.candidateRepeats = 0;
        s.candidateLength = length;
        return 1;
    }
    if (length != s.candidateLength) {
        s.candidateLength = length;
        s.candidateRepeats = 0;
        return 0;
    }
    s.candidateRepeats += 1;
    if (s.candidateRepeats <= 10 && dmxStartCode) {
        s.acceptedLength = length;
        return 1;
    }
    return 0;
}

void forceDmxBreakState(DmxPortRecord* r)
{
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTDIS | pdc::TXTDIS);
    usartWrite(r, usart::US_IDR, kUsEndrxRxbuff);
    usartWrite(r, usart::US_CR, usart::RSTSTA);
    r->event.rxState = kRxIdle;
    r->event.mode = kModeError;
    r->event.frameKind = kFrameError;
    r->event.errorCount += 1;
}
