// DMX port device: port records, initialisation, the register and status
// interface, the switch to receive and the interrupt dispatcher.
#include "kernel/7731-kernel/src/at91sam926x_dmx.h"

#include "bsp/at91sam926x.h"
#include "chip/at91sam9263.h"
#include "chip/dma.h"
#include "chip/pmc.h"
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"
#include "platform/console.h"
#include "platform/kernel_state.h"
#include "platform/klib.h"

uint32_t main_clock_freq KERNEL_STATE;

namespace {

// One row of the ports table.
struct DmxPortDefinition {
    const char* deviceName;
    const char* interruptName;
    const char* regionName;
    uint32_t usart;
    uint32_t pio;
    uint32_t txdLineMask;
    uint32_t driverEnableMask;
    uint32_t peripheralId;
    uint32_t pioAsr;
    uint32_t pioBsr;
    uint32_t pioPdr;
};

const DmxPortDefinition portDefinitions[kDmxPorts] = {
    {"DmxDev0", "DmxDev0 Interrupt", "_dmxbuf0", at91::kUsart0Base, at91::kPioaBase, pio::line(26), pio::line(28),
     at91::pid::kUs0, 0x7C000000u, 0x0u, 0x7C000000u},
    {"DmxDev1", "DmxDev1 Interrupt", "_dmxbuf1", at91::kUsart1Base, at91::kPiodBase, pio::line(0), pio::line(7),
     at91::pid::kUs1, 0x3u, 0x580u, 0x583u},
    {"DmxDev2", "DmxDev2 Interrupt", "_dmxbuf2", at91::kUsart2Base, at91::kPiodBase, pio::line(2), pio::line(5),
     at91::pid::kUs2, 0xCu, 0x260u, 0x26Cu},
};

const char fwIdentification[16] = "QTAPROF";

KERNEL_STATE DmxPortRecord ports[kDmxPorts];

// Per port: two receive buffers and the transmit buffer, reached by DMA.
// Each buffer starts on its own data-cache line (32 bytes on the ARM926), so
// that cleaning or invalidating one never touches a neighbour the DMA is
// filling.
struct alignas(32) DmxDmaBuffer {
    uint8_t bytes[kDmxBufferSize];
};
DMA_MEMORY DmxDmaBuffer portBuffers[kDmxPorts][3];

// Interrupt vector of a port: 5 + the USART's peripheral identifier.
uint32_t portVector(const DmxPortRecord* r) { return 11 + r->portNumber; }

// Masks the port's interrupt while a task-level call changes words and
// hardware that the interrupt handlers also change (commands 3 and 7 and
// the firmware flush), so that no handler runs in the middle of them.
class PortInterruptMask {
public:
    explicit PortInterruptMask(const DmxPortRecord* r) : vector_(portVector(r)) { DisableVector(vector_); }
    ~PortInterruptMask() { EnableVector(vector_); }
    PortInterruptMask(const PortInterruptMask&) = delete;
    PortInterruptMask& operator=(const PortInterruptMask&) = delete;

private:
    uint32_t vector_;
};

// Read-and-clear of a word the interrupt handlers count up: no increment
// can fall between the read and the clear.
uint32_t readAndClear(uint32_t* word) { return INTERRUPT_AtomicModify(word, 0xFFFFFFFFu, 0); }

uint8_t* findRegion(const char* name)
{
    Value count = 0;
    const BspMemoryMapEntry* map = BSP_GetMemoryMap(&count);
    for (Value i = 0; map != nullptr && i < count; ++i)
        if (map[i].name != nullptr && strcmp(map[i].name, name) == 0 && map[i].length >= kRegionSize)
            return reinterpret_cast<uint8_t*>(map[i].start);
    return nullptr;
}

void pinSetup(const DmxPortDefinition& d)
{
    mmio::write32(d.pio + pio::PIO_ASR, d.pioAsr);
    mmio::write32(d.pio + pio::PIO_BSR, d.pioBsr);
    mmio::write32(d.pio + pio::PIO_PDR, d.pioPdr);
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << d.peripheralId);
}

Error dmxCreate(IODeviceVector*) { return 0; }

Error dmxWriteStatus(IODeviceVector*, Value, const void*, Value) { return 0; }

Error dmxReadRegister(IODeviceVector* device, Value reg, Value* value);
Error dmxWriteRegister(IODeviceVector* device, Value reg, Value value);
Error dmxReadStatus(IODeviceVector* device, Value status, void* buffer, Value length);

void startReceiver(DmxPortRecord* r)
{
    PortInterruptMask mask(r);
    usartWrite(r, usart::US_IDR, kUsIdrAllDriverSources);
    r->event.mode = kModeReceive;
    r->event.frameKind = kFrameNone;
    r->event.eventKind = 0;
    r->event.rxState = kRxIdle;
    r->event.breakErrorState = 0;
    r->configFlags |= 0x01;
    switchUartToDmxReceiver(r);
}

void stopPort(DmxPortRecord* r)
{
    usartWrite(r, usart::US_IDR, kUsIdrAllDriverSources);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTDIS | pdc::TXTDIS);
    usartWrite(r, usart::US_CR, usart::TXDIS);
    usartWrite(r, usart::US_CR, usart::RXDIS);
    usartWrite(r, usart::US_CR, usart::RSTSTA);
}

void command(DmxPortRecord* r, Value value)
{
    switch (value) {
    case 1: stopPort(r); break;
    case 3: startReceiver(r); break;
    case 5:
        if (r->configFlags & 0x1F)
            switchUartToDmxTransmitter(r);
        break;
    case 7: {
        PortInterruptMask mask(r);
        dmxSendReply(r);
        break;
    }
    default: break;
    }
}

Error dmxReadRegister(IODeviceVector* device, Value reg, Value* value)
{
    DmxPortRecord* r = get_thisDev(device);
    if (r == nullptr || value == nullptr)
        return 1;
    switch (reg) {
    case 1: *value = r->event.eventKind; break;
    case 3: *value = r->event.mode; break;
    case 4: *value = readAndClear(&r->framesSinceRead); break;
    case 5: *value = r->statistics.acceptedLength; break;
    case 6: *value = r->startCode; break;
    case 7: *value = r->frameDivider; break;
    case 8: *value = readAndClear(&r->event.errorCount); break;
    case 9: *value = readAndClear(&r->event.breakErrorState); break;
    case 10: *value = r->endSlot - 1; break;
    case 11: *value = r->footprint; break;
    case 12: *value = r->ownManufacturerId; break;
    case 13: *value = r->ownDeviceId; break;
    case 14: *value = r->muted; break;
    case 15: *value = r->rdmEnabled; break;
    case 16: *value = r->firmwareEnabled; break;
    case 17: *value = readAndClear(&r->fwChunkBytes); break;
    default: return 1; // 2, 0 and anything above 17
    }
    return 0;
}

Error dmxWriteRegister(IODeviceVector* device, Value reg, Value value)
{
    DmxPortRecord* r = get_thisDev(device);
    if (r == nullptr)
        return 1;
    switch (reg) {
    case 3: command(r, value); break;
    case 7:
        r->frameDivider = value;
        r->dividerCount = 1;
        break;
    case 10:
        if (value >= 1 && value <= kUniverseBytes)
            r->endSlot = value;
        r->configFlags |= 0x02;
        break;
    case 11:
        r->footprint = value >= 512 ? 512 : value;
        r->configFlags |= 0x04;
        break;
    case 12:
        r->ownManufacturerId = static_cast<uint16_t>(value & 0xFFFFu);
        r->configFlags |= 0x08;
        initializeDiscoveryResponce(r, r->ownManufacturerId, r->ownDeviceId);
        break;
    case 13:
        r->ownDeviceId = value;
        r->configFlags |= 0x10;
        initializeDiscoveryResponce(r, r->ownManufacturerId, r->ownDeviceId);
        break;
    case 14: r->muted = value != 0 ? 1 : 0; break;
    case 15: r->rdmEnabled = value != 0 ? 1 : 0; break;
    case 16: r->firmwareEnabled = value != 0 ? 1 : 0; break;
    case 18: {
        // mode is tested under the mask: the port's interrupt may end the
        // firmware reception at any moment before it.
        PortInterruptMask mask(r);
        if (r->event.mode == kModeFirmware)
            handleFirmwarePayloadFlush(r);
        break;
    }
    default: break;
    }
    return 0;
}

Error dmxReadStatus(IODeviceVector* device, Value status, void* buffer, Value length)
{
    DmxPortRecord* r = get_thisDev(device);
    if (r == nullptr)
        return 1;
    if (buffer == nullptr)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (status == 1) {
        // The event record, continuing into the statistics for a longer
        // transfer; never more than the two hold.
        Value first = length < sizeof r->event ? length : sizeof r->event;
        memcpy(out, &r->event, first);
        Value rest = length - first;
        if (rest > sizeof r->statistics)
            rest = sizeof r->statistics;
        memcpy(out + first, &r->statistics, rest);
    } else if (status == 2) {
        memcpy(out, &r->statistics, length < sizeof r->statistics ? length : sizeof r->statistics);
    }
    return 0;
}

} // namespace

// --- shared helpers -----------------------------------------------------------

void pdcWritePointer(const DmxPortRecord* r, uint32_t offset, const void* pointer)
{
    pdcWrite(r, offset, dma::busAddress(pointer));
}

void dmxNotify(DmxPortRecord* r) { INTERRUPT_IODeviceNotifyTask(&r->vector); }

uint32_t dmxPortIndex(const DmxPortRecord* r) { return static_cast<uint32_t>(r - ports); }

DmxPortRecord* get_thisDev(IODeviceVector* device)
{
    if (device == nullptr || device->Name == nullptr)
        return nullptr;
    for (auto& port : ports)
        if (port.deviceName != nullptr && strcmp(device->Name, port.deviceName) == 0)
            return &port;
    return nullptr;
}

uint32_t dmxClockDivisor(uint32_t bitRate)
{
    // MCK / (16 x rate) to the nearest integer: ten times the quotient in
    // integers, then the last decimal digit rounds. A rate of 0 gives 0,
    // which stops the baud clock.
    if (bitRate == 0)
        return 0;
    uint64_t tenfold = 10ull * main_clock_freq / (16ull * bitRate);
    uint32_t divisor = static_cast<uint32_t>(tenfold / 10);
    if (tenfold % 10 >= 5)
        divisor += 1;
    return divisor;
}

void dmxCommonUsartReset(DmxPortRecord* r, uint32_t bitRate)
{
    usartWrite(r, usart::US_IDR, 0xFFFFFFFFu);
    usartWrite(r, usart::US_CR, usart::RSTRX | usart::RSTTX | usart::RXDIS | usart::TXDIS);
    usartWrite(r, usart::US_BRGR, dmxClockDivisor(bitRate));
    usartWrite(r, usart::US_TTGR, 0);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTDIS);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::TXTDIS);
    pdcWrite(r, pdc::PERIPH_TNPR, 0);
    pdcWrite(r, pdc::PERIPH_TNCR, 0);
    pdcWrite(r, pdc::PERIPH_RNPR, 0);
    pdcWrite(r, pdc::PERIPH_RNCR, 0);
    pdcWrite(r, pdc::PERIPH_TPR, 0);
    pdcWrite(r, pdc::PERIPH_TCR, 0);
    pdcWrite(r, pdc::PERIPH_RPR, 0);
    pdcWrite(r, pdc::PERIPH_RCR, 0);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::RXTEN);
}

void dmxUsartReceiveSetup(DmxPortRecord* r, uint32_t bitRate)
{
    // TXD back to the USART, at mark; the bus released.
    pioWrite(r, pio::PIO_SODR, r->txdLineMask);
    pioWrite(r, pio::PIO_PDR, r->txdLineMask);
    pioWrite(r, pio::PIO_OER, r->txdLineMask);
    pioWrite(r, pio::PIO_CODR, r->driverEnableMask);

    usartWrite(r, usart::US_IDR, kUsIdrAllDriverSources);
    usartWrite(r, usart::US_CR, usart::TXDIS);
    usartWrite(r, usart::US_CR, usart::RSTTX);
    usartWrite(r, usart::US_CR, usart::TXEN);
    usartWrite(r, usart::US_CR, usart::RSTRX);
    usartWrite(r, usart::US_CR, usart::RXEN);

    dmxCommonUsartReset(r, bitRate);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::TXTEN);
    usartWrite(r, usart::US_MR, kUsMrReceive);
    usartWrite(r, usart::US_CR, usart::RSTSTA);
}

void switchUartToDmxReceiver(DmxPortRecord* r)
{
    pioWrite(r, pio::PIO_SODR, r->txdLineMask);
    dmxUsartReceiveSetup(r, r->baudRate);
    usartWrite(r, usart::US_IER, usart::RXBRK | usart::FRAME);
    usartWrite(r, usart::US_CR, usart::RXEN);
}

// --- initialisation -------------------------------------------------------

Value dev_at91sam926x_dmx_init(Value port, Value baud)
{
    if (port < 1 || port > 3)
        return 1;
    DmxPortRecord* r = &ports[port - 1];
    const DmxPortDefinition& d = portDefinitions[port - 1];

    r->usart = d.usart;
    r->pdc = d.usart + pdc::kBlockOffset;
    r->pio = d.pio;
    r->txdLineMask = d.txdLineMask;
    r->driverEnableMask = d.driverEnableMask;
    r->deviceName = d.deviceName;
    r->interruptName = d.interruptName;
    r->sharedRegion = findRegion(d.regionName);
    r->rxBuffer = portBuffers[port - 1][0].bytes;
    r->lastFrameBuffer = portBuffers[port - 1][1].bytes;
    r->txBuffer = portBuffers[port - 1][2].bytes;
    r->portNumber = port;

    main_clock_freq = GetMasterClock();
    if (main_clock_freq == 0)
        INTERRUPT_PanicHelper(0, 0);

    dmxCommonUsartReset(r, baud);
    pdcWrite(r, pdc::PERIPH_PTCR, pdc::TXTEN);
    usartWrite(r, usart::US_MR, kUsMrReceive);
    r->baudRate = baud;

    pinSetup(d);

    pioWrite(r, pio::PIO_PER, r->driverEnableMask);
    pioWrite(r, pio::PIO_CODR, r->driverEnableMask);
    pioWrite(r, pio::PIO_PER, r->driverEnableMask);
    pioWrite(r, pio::PIO_OER, r->driverEnableMask);

    r->vector.Create = dmxCreate;
    r->vector.ReadRegister = dmxReadRegister;
    r->vector.WriteRegister = dmxWriteRegister;
    r->vector.ReadStatus = dmxReadStatus;
    r->vector.WriteStatus = dmxWriteStatus;
    // A port whose region is missing from the memory map would copy frames
    // to nowhere: it is not offered to the application.
    Error result = r->sharedRegion != nullptr ? RegisterIODeviceVector(&r->vector, r->deviceName)
                                              : static_cast<Error>(ResourceNotFound);
    if (result != 0) {
        console_printf("Error %d Registering Dmx IODeviceVector\n", static_cast<int>(result));
        return 1;
    }

    r->interruptRecord.dispatcher = dmxInterruptHandler;
    r->interruptRecord.port = r;
    r->startCode = 0;
    r->statistics.acceptedLength = 512;
    r->statistics.candidateLength = 0;
    r->statistics.candidateRepeats = 0;
    r->frameDivider = 0;
    r->dividerCount = 1;
    r->framesSinceRead = 0;
    r->configFlags = 0;
    r->muted = 0;
    r->rdmEnabled = 0;
    r->txPointer = nullptr;
    r->txLength = 0;
    r->endSlot = 1;
    r->timedResponseSent = 0;
    r->txEndPhase = 0;
    r->firmwareEnabled = 0;
    r->fwIdentText = fwIdentification;
    r->event = DmxPortEvent{};
    r->statistics.rdmChecksumErrors = 0;
    r->statistics.rdmPacketsAccepted = 0;
    r->statistics.dmxFramesAccepted = 0;
    r->statistics.rdmRequestsRefused = 0;
    r->statistics.breakCount = 0;

    SetExceptionHandler(portVector(r), dmxInterruptHandler, &r->interruptRecord, r->interruptName);
    EnableVector(portVector(r));
    return 0;
}

Value initDmxDevice(void)
{
    dev_at91sam926x_dmx_init(2, 250000);
    return dev_at91sam926x_dmx_init(3, 250000);
}

// --- interrupt dispatcher -------------------------------------------------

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

Value dmxInterruptHandler(void* frame, void* data)
{
    if (frame == nullptr && data == nullptr)
        return 1;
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
