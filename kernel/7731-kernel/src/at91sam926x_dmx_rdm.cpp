// RDM request handling and discovery: the end of a request, its header,
// destination and checksum, the DISC_UNIQUE_BRANCH answer, and the hand-over
// of every other request to the port task through the shared region.
#include "chip/dma.h"
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"

KERNEL_STATE DmxRdmRequestHeader rdmRequestHeader;
DMA_MEMORY DmxDiscoveryResponse discoveryResponse[kDmxPorts];

namespace {

// One per port: the request its turnaround wait answers.
KERNEL_STATE DmxRdmRequestHeader armedRequests[kDmxPorts];

DmxRdmRequestHeader& armedSlot(const DmxPortRecord* r) { return armedRequests[dmxPortIndex(r)]; }

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint64_t uid48(uint16_t manufacturerId, uint32_t deviceId)
{
    return (static_cast<uint64_t>(manufacturerId) << 32) | deviceId;
}

// One byte of the discovery encoding: the byte OR 0xAA, then OR 0x55.
void encodeDiscoveryByte(uint8_t* out, uint8_t value)
{
    out[0] = static_cast<uint8_t>(value | 0xAA);
    out[1] = static_cast<uint8_t>(value | 0x55);
}

} // namespace

uint16_t calculateRdmCrc(const uint8_t* data, uint8_t count)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += data[i];
    return static_cast<uint16_t>(sum);
}

bool validateRdmCrc(const uint8_t* buffer)
{
    // The message length is one byte, so the checksum lies at most at
    // offsets 255 and 256 of the 520-byte buffer.
    uint8_t length = buffer[2];
    return calculateRdmCrc(buffer, length) == be16(buffer + length);
}

void decodeRdmHeader(const uint8_t* buffer)
{
    DmxRdmRequestHeader& h = rdmRequestHeader;
    h.startCode = buffer[0];
    h.subStartCode = buffer[1];
    h.messageLength = buffer[2];
    h.destinationManufacturerId = be16(buffer + 3);
    h.destinationDeviceId = be32(buffer + 5);
    h.sourceManufacturerId = be16(buffer + 9);
    h.sourceDeviceId = be32(buffer + 11);
    h.transactionNumber = buffer[15];
    h.portId = buffer[16];
    h.messageCount = buffer[17];
    h.subDevice = be16(buffer + 18);
    h.commandClass = buffer[20];
    h.parameterId = be16(buffer + 21);
    h.parameterDataLength = buffer[23];
    h.parameterData = dma::busAddress(buffer + kRdmHeaderBytes);
    h.checksum = be16(buffer + h.messageLength);
}

uint8_t validateUidPacketDestination(const DmxPortRecord* r, const DmxRdmRequestHeader* header)
{
    if (header->destinationDeviceId == r->ownDeviceId)
        return header->destinationManufacturerId == r->ownManufacturerId ? kRdmUnicast : kRdmNotForUs;
    if (header->destinationDeviceId == 0xFFFFFFFFu &&
        (header->destinationManufacturerId == r->ownManufacturerId || header->destinationManufacturerId == 0xFFFF))
        return kRdmBroadcast;
    return kRdmNotForUs;
}

bool validateDiscoveryBounds(const uint8_t* parameterData, uint16_t manufacturerId, uint32_t deviceId)
{
    uint64_t lower = uid48(be16(parameterData), be32(parameterData + 2));
    uint64_t upper = uid48(be16(parameterData + 6), be32(parameterData + 8));
    uint64_t own = uid48(manufacturerId, deviceId);
    return own >= lower && own <= upper;
}

const uint8_t* discoveryResponseOf(const DmxPortRecord* r) { return discoveryResponse[dmxPortIndex(r)].bytes; }

void initializeDiscoveryResponce(DmxPortRecord* r, uint16_t manufacturerId, uint32_t deviceId)
{
    uint8_t* d = discoveryResponse[dmxPortIndex(r)].bytes;
    for (unsigned i = 0; i < 7; ++i)
        d[i] = 0xFE;
    d[7] = 0xAA;
    encodeDiscoveryByte(d + 8, static_cast<uint8_t>(manufacturerId >> 8));
    encodeDiscoveryByte(d + 10, static_cast<uint8_t>(manufacturerId));
    encodeDiscoveryByte(d + 12, static_cast<uint8_t>(deviceId >> 24));
    encodeDiscoveryByte(d + 14, static_cast<uint8_t>(deviceId >> 16));
    encodeDiscoveryByte(d + 16, static_cast<uint8_t>(deviceId >> 8));
    encodeDiscoveryByte(d + 18, static_cast<uint8_t>(deviceId));
    uint16_t checksum = calculateRdmCrc(d + 8, 12);
    encodeDiscoveryByte(d + 20, static_cast<uint8_t>(checksum >> 8));
    encodeDiscoveryByte(d + 22, static_cast<uint8_t>(checksum));
    // The transmit DMA reads the image from memory.
    ASP_FlushCaches(d, kDiscoveryResponseBytes);
}

namespace {

bool requestCommandClass(uint8_t commandClass)
{
    return commandClass == kRdmDiscoveryCommand || commandClass == kRdmGetCommand ||
           commandClass == kRdmSetCommand;
}

// A request is decided only from the bytes actually received, as E1.20
// frames it: sub-start code 0x01; a message length of at least 24 whose
// checksum lies within the bytes received, so that neither the checksum nor
// the parameter data is read from an earlier packet's stale bytes; a
// parameter data length that fills the message exactly; a request's
// command class; and DISC_UNIQUE_BRANCH with its two bounds and nothing
// else. Anything else gets no answer: a responder stays silent.
bool wellFormedRequest(const DmxRdmRequestHeader& h, uint32_t received)
{
    if (h.subStartCode != kRdmSubStartCode || h.messageLength < kRdmHeaderBytes)
        return false;
    if (static_cast<uint32_t>(h.messageLength) + 2 > received)
        return false;
    if (h.parameterDataLength != h.messageLength - kRdmHeaderBytes)
        return false;
    if (!requestCommandClass(h.commandClass))
        return false;
    if (h.commandClass == kRdmDiscoveryCommand && h.parameterId == kRdmDiscUniqueBranch &&
        h.parameterDataLength != kRdmDiscUniqueBranchDataLength)
        return false;
    return true;
}

} // namespace

void decodeRdmPacket(DmxPortRecord* r, uint8_t kind, uint32_t received)
{
    const uint8_t* request = r->rxBuffer;
    if (!wellFormedRequest(rdmRequestHeader, received)) {
        r->statistics.rdmRequestsRefused += 1;
        return;
    }
    if (!validateRdmCrc(request)) {
        r->statistics.rdmChecksumErrors += 1;
        return;
    }
    r->statistics.rdmPacketsAccepted += 1;

    DmxRdmRequestHeader& h = rdmRequestHeader;
    if (h.commandClass == kRdmDiscoveryCommand && h.parameterId == kRdmDiscUniqueBranch) {
        // Discovery is answered here, never by the application.
        if (r->muted)
            return;
        if (validateDiscoveryBounds(request + kRdmHeaderBytes, r->ownManufacturerId, r->ownDeviceId))
            transmitDiscoveryResponce(r);
        return;
    }

    if (kind == kRdmUnicast) {
        // The turnaround wait starts before the application is woken, so
        // that it is measured from the end of the request. The ACK_TIMER
        // response at its end is built from this port's own copy of the
        // header: the shared header belongs to whichever port decoded last.
        armedSlot(r) = h;
        r->event.eventKind = kEventRdmUnicast;
        r->event.mode = kModeTransmit;
        transmitWaitVas(r);
        r->timedResponseSent = 0;
    } else {
        r->event.eventKind = kEventRdmBroadcast;
    }

    // PDL is one byte: the copy ends at request offset 279 of the 520-byte
    // buffer and at region offset 0x327.
    memcpy(r->sharedRegion + kRegionRdmData, request + kRdmHeaderBytes, h.parameterDataLength);
    h.parameterData = 0;
    memcpy(r->sharedRegion + kRegionRdmHeader, &h, sizeof h);
    dmxNotify(r);
}

const DmxRdmRequestHeader& armedRequestHeader(const DmxPortRecord* r) { return armedSlot(r); }

void handleRdmHeaderEnd(DmxPortRecord* r)
{
    // A request that filled the buffer still has its receiver time-out
    // running; it is stopped here as well, so that the line's silence after
    // the packet does not hand the same request over a second time.
    usartWrite(r, usart::US_IDR, kUsEndrxRxbuff | usart::TIMEOUT);
    usartWrite(r, usart::US_RTOR, 0);
    uint32_t received = dmxBytesReceived(r);
    ASP_FlushCaches(r->rxBuffer, kDmxBufferSize);
    decodeRdmHeader(r->rxBuffer);
    uint8_t kind = validateUidPacketDestination(r, &rdmRequestHeader);
    if (kind == kRdmNotForUs) {
        pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTDIS | pdc::TXTDIS);
        r->event.rxState = kRxIdle;
        return;
    }
    decodeRdmPacket(r, kind, received);
}
