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

const DmxPortDefinition& definitionOf(const DmxPortRecord* r) { return portDefinitions[r->portNumber - 1]; }

// Interrupt vector of a port: that of its USART's peripheral identifier.
uint32_t portVector(const DmxPortRecord* r) { return at91::vectorOfPeripheral(definitionOf(r).peripheralId); }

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
    r->configFlags |= dmx::kConfigReceiverStarted;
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
    case dmx::kStop: stopPort(r); break;
    case dmx::kStartReceiver: startReceiver(r); break;
    case dmx::kStartTransmitter:
        if (r->configFlags != 0)
            switchUartToDmxTransmitter(r);
        break;
    case dmx::kSendReply: {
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
    case dmx::kEventKind: *value = r->event.eventKind; break;
    case dmx::kMode: *value = r->event.mode; break;
    case dmx::kFramesSinceRead: *value = readAndClear(&r->framesSinceRead); break;
    case dmx::kAcceptedLength: *value = r->statistics.acceptedLength; break;
    case dmx::kStartCode: *value = r->startCode; break;
    case dmx::kFrameDivider: *value = r->frameDivider; break;
    case dmx::kErrorCount: *value = readAndClear(&r->event.errorCount); break;
    case dmx::kBreakErrorState: *value = readAndClear(&r->event.breakErrorState); break;
    case dmx::kEndSlot: *value = r->endSlot - 1; break;
    case dmx::kFootprint: *value = r->footprint; break;
    case dmx::kManufacturerId: *value = r->ownManufacturerId; break;
    case dmx::kDeviceId: *value = r->ownDeviceId; break;
    case dmx::kMuted: *value = r->muted; break;
    case dmx::kRdmEnabled: *value = r->rdmEnabled; break;
    case dmx::kFirmwareEnabled: *value = r->firmwareEnabled; break;
    case dmx::kFirmwareChunkBytes: *value = readAndClear(&r->fwChunkBytes); break;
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
    case dmx::kCommand: command(r, value); break;
    case dmx::kFrameDivider:
        r->frameDivider = value;
        r->dividerCount = 1;
        break;
    case dmx::kEndSlot:
        if (value >= 1 && value <= kUniverseBytes)
            r->endSlot = value;
        r->configFlags |= dmx::kConfigEndSlot;
        break;
    case dmx::kFootprint:
        r->footprint = value >= 512 ? 512 : value;
        r->configFlags |= dmx::kConfigFootprint;
        break;
    case dmx::kManufacturerId:
        r->ownManufacturerId = static_cast<uint16_t>(value & 0xFFFFu);
        r->configFlags |= dmx::kConfigManufacturerId;
        initializeDiscoveryResponce(r, r->ownManufacturerId, r->ownDeviceId);
        break;
    case dmx::kDeviceId:
        r->ownDeviceId = value;
        r->configFlags |= dmx::kConfigDeviceId;
        initializeDiscoveryResponce(r, r->ownManufacturerId, r->ownDeviceId);
        break;
    case dmx::kMuted: r->muted = value != 0 ? 1 : 0; break;
    case dmx::kRdmEnabled: r->rdmEnabled = value != 0 ? 1 : 0; break;
    case dmx::kFirmwareEnabled: r->firmwareEnabled = value != 0 ? 1 : 0; break;
    case dmx::kFirmwareFlush: {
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
    if (status == dmx::kStatusEvent) {
        // The event record, continuing into the statistics for a longer
        // transfer; never more than the two hold.
        Value first = length < sizeof r->event ? length : sizeof r->event;
        memcpy(out, &r->event, first);
        Value rest = length - first;
        if (rest > sizeof r->statistics)
            rest = sizeof r->statistics;
        memcpy(out + first, &r->statistics, rest);
    } else if (status == dmx::kStatusStatistics) {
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

    // The initial state. The record lives in zero-start storage, so only
    // the fields that do not start at 0 are set: every other word of the
    // event record and the statistics, the flags, the counters and the
    // transmit pointer are 0 (none) already.
    r->interruptRecord.dispatcher = dmxInterruptHandler;
    r->interruptRecord.port = r;
    r->statistics.acceptedLength = 512;
    r->dividerCount = 1;
    r->endSlot = 1;
    r->fwIdentText = fwIdentification;

    SetExceptionHandler(portVector(r), dmxInterruptHandler, &r->interruptRecord, r->interruptName);
    EnableVector(portVector(r));
    return 0;
}

Value initDmxDevice(void)
{
    dev_at91sam926x_dmx_init(2, 250000);
    return dev_at91sam926x_dmx_init(3, 250000);
}
