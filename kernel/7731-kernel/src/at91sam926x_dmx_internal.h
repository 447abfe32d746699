// The DMX port driver's own records and operations, shared by its units:
// the device and dispatcher (at91sam926x_dmx), the receiver (_rx), RDM
// request handling (_rdm), the line transmitter (_tx) and the firmware
// receiver (_fw).
#pragma once

#include "chip/mmio.h"
#include "kernel/7731-kernel/src/at91sam926x_dmx.h"
#include "chip/pdc.h"
#include "chip/pio.h"
#include "chip/usart.h"
#include "platform/integrity.h"

#include <stddef.h>
#include <stdint.h>

// --- event record, read status 1 (24 bytes) --------------------------------

struct DmxPortEvent {
    uint32_t mode;
    uint32_t frameKind;
    uint32_t eventKind;
    uint32_t rxState;
    uint32_t errorCount;
    uint32_t breakErrorState;
};

// --- statistics, read status 2 (32 bytes) ----------------------------------

struct DmxStatistics {
    uint32_t rdmChecksumErrors;
    uint32_t rdmPacketsAccepted;
    uint32_t dmxFramesAccepted;
    // RDM requests for this responder refused unanswered because they are
    // not well formed (message length, sub-start code, command class,
    // discovery parameter data, or fewer bytes received than they claim).
    uint32_t rdmRequestsRefused;
    uint32_t breakCount;
    uint32_t acceptedLength;
    uint32_t candidateLength;
    uint32_t candidateRepeats;
};

static_assert(sizeof(DmxPortEvent) == 24, "event record is 24 bytes");
static_assert(sizeof(DmxStatistics) == 32, "statistics are 32 bytes");

struct DmxPortRecord;

// The data pointer registered with the port's interrupt.
struct DmxInterruptRecord {
    ExceptionHandler dispatcher;
    DmxPortRecord* port;
};

constexpr uint32_t kDmxBufferSize = 520;
// Ports 1 to 3 (port 1 is defined but never started).
constexpr uint32_t kDmxPorts = 3;

struct DmxPortRecord {
    IODeviceVector vector; // first: the record is the device
    uint32_t portNumber;
    const char* deviceName;
    const char* interruptName;
    uint32_t usart;
    uint32_t pdc;
    uint32_t pio;
    uint32_t txdLineMask;
    uint32_t driverEnableMask;
    DmxPortEvent event;
    DmxStatistics statistics; // a status 1 transfer past the event record continues here
    uint32_t frameDivider;
    uint32_t dividerCount;
    uint32_t framesSinceRead;
    uint8_t startCode;
    uint32_t footprint;
    uint32_t endSlot;
    uint8_t* sharedRegion;
    uint8_t* lastFrameBuffer;
    uint8_t* rxBuffer;
    uint8_t configFlags;
    uint32_t baudRate;
    DmxInterruptRecord interruptRecord;
    uint16_t ownManufacturerId;
    uint32_t ownDeviceId;
    uint8_t muted;
    uint8_t rdmEnabled;
    const uint8_t* txPointer;
    uint32_t txLength;
    uint8_t* txBuffer;
    uint32_t timedResponseSent;
    uint32_t txEndPhase;
    uint8_t firmwareEnabled;
    uint32_t fwChunkBytes;
    const char* fwIdentText;
};

// --- values ---------------------------------------------------------------

// rxState (event record offset 12): the line state
constexpr uint32_t kRxIdle = 0;           // waiting for a break
constexpr uint32_t kRxInBreak = 1;        // a break has begun; its end comes as RXBRK again
constexpr uint32_t kRxHeader = 2;         // the break ended; the first 16 bytes are being collected
constexpr uint32_t kRxRdm = 3;            // an RDM packet arriving; ends by time-out or a full buffer
constexpr uint32_t kRxDmx = 4;            // a DMX frame arriving; judged at the next break
constexpr uint32_t kTxWait = 5;           // turnaround wait, 15 characters of mark, driver on
constexpr uint32_t kTxMark1 = 6;          // mark before the break, 1 character
constexpr uint32_t kTxBreak = 7;          // the break, 5 characters of space
constexpr uint32_t kTxMarkAfterBreak = 8; // mark after the break, 1 character
constexpr uint32_t kTxData = 9;           // the packet's bytes leaving by DMA
constexpr uint32_t kFwHeader = 11;        // the 0xBB packet's 16 identification bytes arriving
constexpr uint32_t kFwSwitching = 12;     // the rate switch to 125000 bit/s, within one interrupt
constexpr uint32_t kFwPayload = 14;       // payload chunks of 500 bytes arriving

// USART settings
constexpr uint32_t kUsMrReceive = 0x8C1;   // RS-485, MCK, 8 bits, no parity, 1 stop
constexpr uint32_t kUsMrTransmit = 0x28C1; // the same with 2 stop bits
constexpr uint32_t kUsIdrAllDriverSources = 0x43FFF;
constexpr uint32_t kUsEndrxRxbuff = usart::ENDRX | usart::RXBUFF; // 0x1008

// Receive transfers after a break: 16 bytes, then the rest of a universe.
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kFollowOnBytes = 497;
constexpr uint32_t kUniverseBytes = 513;

// --- register access ------------------------------------------------------

inline uint32_t usartRead(const DmxPortRecord* r, uint32_t offset) { return mmio::read32(r->usart + offset); }
inline void usartWrite(const DmxPortRecord* r, uint32_t offset, uint32_t value)
{
    mmio::write32(r->usart + offset, value);
}
inline uint32_t pdcRead(const DmxPortRecord* r, uint32_t offset) { return mmio::read32(r->pdc + offset); }
inline void pdcWrite(const DmxPortRecord* r, uint32_t offset, uint32_t value)
{
    mmio::write32(r->pdc + offset, value);
}
// A DMA pointer register: the CPU pointer goes through the bus conversion.
void pdcWritePointer(const DmxPortRecord* r, uint32_t offset, const void* pointer);
inline void pioWrite(const DmxPortRecord* r, uint32_t offset, uint32_t value)
{
    mmio::write32(r->pio + offset, value);
}

// --- the device and dispatcher (at91sam926x_dmx.cpp) ----------------------

extern uint32_t main_clock_freq;

DmxPortRecord* get_thisDev(IODeviceVector* device);
// The record's place in the ports table, 0 to kDmxPorts - 1.
uint32_t dmxPortIndex(const DmxPortRecord* r);
void dmxNotify(DmxPortRecord* r);

// --- the dispatcher (at91sam926x_dmx_irq.cpp) -----------------------------

Value dmxInterruptHandler(void* frame, void* data);

// --- line set-up (at91sam926x_dmx_line.cpp) --------------------------------

uint32_t dmxClockDivisor(uint32_t bitRate);
void dmxCommonUsartReset(DmxPortRecord* r, uint32_t bitRate);
// TXD back to the USART, idle at mark.
void dmxTxdToUsart(DmxPortRecord* r);
void switchUartToDmxReceiver(DmxPortRecord* r);
void switchUartToDmxTransmitter(DmxPortRecord* r);
void switchUartToFwReceiver(DmxPortRecord* r);

// --- receiver (at91sam926x_dmx_rx.cpp) -------------------------------------

// `csr`: the status read when the break's beginning was taken.
void handleBreak(DmxPortRecord* r, uint32_t csr);
void handleRxHeaderStart(DmxPortRecord* r);
void handleRxFrame(DmxPortRecord* r);
uint8_t validateLastframe(DmxPortRecord* r, uint32_t remaining);
void forceDmxBreakState(DmxPortRecord* r);
void swapLocalBuffers(DmxPortRecord* r);
// Bytes the receive transfers have stored since handleBreak programmed
// them (the 16-byte transfer and its 497-byte follow-on), 0 to 513.
uint32_t dmxBytesReceived(const DmxPortRecord* r);

// --- RDM requests (at91sam926x_dmx_rdm.cpp) --------------------------------

// The decoded header of the last RDM request, one for the whole driver. It
// is also the application's view at region offset 0x200, so its layout is
// fixed: multi-byte fields in the processor's byte order, reserved bytes 0.
struct DmxRdmRequestHeader {
    uint8_t startCode;                  // 0
    uint8_t subStartCode;               // 1
    uint8_t messageLength;              // 2
    uint8_t reserved3;                  // 3
    uint16_t destinationManufacturerId; // 4
    uint16_t reserved6;                 // 6
    uint32_t destinationDeviceId;       // 8
    uint16_t sourceManufacturerId;      // 12
    uint16_t reserved14;                // 14
    uint32_t sourceDeviceId;            // 16
    uint8_t transactionNumber;          // 20
    uint8_t portId;                     // 21
    uint8_t messageCount;               // 22
    uint8_t reserved23;                 // 23
    uint16_t subDevice;                 // 24
    uint8_t commandClass;               // 26
    uint8_t reserved27;                 // 27
    uint16_t parameterId;               // 28
    uint8_t parameterDataLength;        // 30
    uint8_t reserved31;                 // 31
    // While the request is worked on: the address of its parameter data in
    // the receive buffer (as the DMA sees memory); 0 in the region's copy.
    uint32_t parameterData;             // 32
    uint16_t checksum;                  // 36, as received
    uint16_t reserved38;                // 38
};

static_assert(sizeof(DmxRdmRequestHeader) == 40, "the RDM header is 40 bytes");
static_assert(offsetof(DmxRdmRequestHeader, destinationDeviceId) == 8, "RDM header layout");
static_assert(offsetof(DmxRdmRequestHeader, sourceDeviceId) == 16, "RDM header layout");
static_assert(offsetof(DmxRdmRequestHeader, subDevice) == 24, "RDM header layout");
static_assert(offsetof(DmxRdmRequestHeader, parameterId) == 28, "RDM header layout");
static_assert(offsetof(DmxRdmRequestHeader, parameterData) == 32, "RDM header layout");
static_assert(offsetof(DmxRdmRequestHeader, checksum) == 36, "RDM header layout");

constexpr uint32_t kRdmHeaderBytes = 24;       // request offset of the parameter data
constexpr uint32_t kDiscoveryResponseBytes = 24;
constexpr uint8_t kRdmSubStartCode = 0x01;
constexpr uint8_t kRdmDiscoveryCommand = 0x10;
constexpr uint8_t kRdmGetCommand = 0x20;
constexpr uint8_t kRdmSetCommand = 0x30;
constexpr uint16_t kRdmDiscUniqueBranch = 0x0001;
// DISC_UNIQUE_BRANCH carries the lower and the upper bound UID.
constexpr uint8_t kRdmDiscUniqueBranchDataLength = 12;

// Destination kinds of validateUidPacketDestination.
constexpr uint8_t kRdmNotForUs = 0;
constexpr uint8_t kRdmUnicast = 1;
constexpr uint8_t kRdmBroadcast = 2;

extern DmxRdmRequestHeader rdmRequestHeader;
// The prebuilt DISC_UNIQUE_BRANCH response of each port, built from that
// port's own UID (registers 12 and 13 are per port, so two ports may carry
// two UIDs); also the transmit DMA's filler for the port's timing steps
// (its bytes never reach the line then).
struct alignas(32) DmxDiscoveryResponse {
    uint8_t bytes[kDiscoveryResponseBytes];
};
extern DmxDiscoveryResponse discoveryResponse[kDmxPorts];
const uint8_t* discoveryResponseOf(const DmxPortRecord* r);

// The header of the unicast request a port's turnaround wait answers: a
// copy taken when the wait is armed, so that a request decoded on the other
// port meanwhile does not change the ACK_TIMER response.
const DmxRdmRequestHeader& armedRequestHeader(const DmxPortRecord* r);

void handleRdmHeaderEnd(DmxPortRecord* r);
void decodeRdmHeader(const uint8_t* buffer);
uint8_t validateUidPacketDestination(const DmxPortRecord* r, const DmxRdmRequestHeader* header);
// `received`: the bytes of the request actually in the receive buffer.
void decodeRdmPacket(DmxPortRecord* r, uint8_t kind, uint32_t received);
uint16_t calculateRdmCrc(const uint8_t* data, uint8_t count);
bool validateRdmCrc(const uint8_t* buffer);
bool validateDiscoveryBounds(const uint8_t* parameterData, uint16_t manufacturerId, uint32_t deviceId);
// Builds the port's discovery response from the two halves of its UID.
void initializeDiscoveryResponce(DmxPortRecord* r, uint16_t manufacturerId, uint32_t deviceId);

// --- line transmitter (at91sam926x_dmx_tx.cpp) -----------------------------

void transmitWaitVas(DmxPortRecord* r);
void transmitDiscoveryResponce(DmxPortRecord* r);
void transmitMarkBreakMark(DmxPortRecord* r);
void handleTxMark1Done(DmxPortRecord* r);
void handleTxBreakDone(DmxPortRecord* r);
void handleTxRdmDataStart(DmxPortRecord* r);
void handleTxRdmDataDone(DmxPortRecord* r);
void generateTimedNack(DmxPortRecord* r);
// Command 7: send the reply at region offset 0x400.
void dmxSendReply(DmxPortRecord* r);

// --- firmware receiver (at91sam926x_dmx_fw.cpp) ----------------------------

// Payload line rate and chunk size of a firmware upload.
constexpr uint32_t kFwBitRate = 125000;
constexpr uint32_t kFwChunkBytes = 500;
constexpr uint32_t kFwIdentBytes = 16;

void handleFirmwareHeaderEnd(DmxPortRecord* r);
void handleFirmwarePayloadNext(DmxPortRecord* r);
void handleFirmwarePayloadFlush(DmxPortRecord* r);
