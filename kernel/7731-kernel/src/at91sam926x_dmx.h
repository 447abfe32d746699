// DMX512/RDM serial ports "DmxDev1" and "DmxDev2": the boot entries and the
// device's interface as the application sees it (register, command and
// status numbers, the configuration flags, the event record's values and
// the shared region's layout).
#pragma once

#include "platform/integrity.h"

#include <stdint.h>

// Boot entry of the board-driver table: initialises ports 2 and 3 at
// 250000 bit/s; answers the result of the second.
Value initDmxDevice(void);

// Initialises one port (1 to 3) at the given bit rate: 0, or 1 for a port
// number out of range or a failed device registration.
Value dev_at91sam926x_dmx_init(Value port, Value baud);

namespace dmx {

// Register numbers (read and write register calls).
enum Register : Value {
    kEventKind = 1,          // read: the last event raised
    kCommand = 3,            // write: a command below
    kMode = 3,               // read: the port's mode
    kFramesSinceRead = 4,    // read and clear: accepted DMX frames
    kAcceptedLength = 5,     // read: the accepted frame length, start code included
    kStartCode = 6,          // read: the last packet's start code
    kFrameDivider = 7,       // one frame event every N-th accepted frame, 0 none
    kErrorCount = 8,         // read and clear: line and protocol errors
    kBreakErrorState = 9,    // read and clear
    kEndSlot = 10,           // write: one past the window's last slot; read: that minus 1
    kFootprint = 11,         // slots in the window
    kManufacturerId = 12,    // the responder's UID, upper 16 bits
    kDeviceId = 13,          // the responder's UID, lower 32 bits
    kMuted = 14,             // discovery mute
    kRdmEnabled = 15,        // start code 0xCC taken
    kFirmwareEnabled = 16,   // start code 0xBB taken
    kFirmwareChunkBytes = 17, // read and clear: bytes of the last chunk delivered
    kFirmwareFlush = 18,     // write: deliver the partly filled chunk now
};

// Values of register 3.
enum Command : Value {
    kStop = 1,
    kStartReceiver = 3,
    kStartTransmitter = 5,
    kSendReply = 7,
};

// Status transfers (read status).
enum Status : Value {
    kStatusEvent = 1,      // the 24-byte event record
    kStatusStatistics = 2, // the 32-byte statistics
};

// Configuration flags: bits only ever set, by command 3 and registers 10-13.
enum ConfigFlag : uint8_t {
    kConfigReceiverStarted = 1u << 0,
    kConfigEndSlot = 1u << 1,
    kConfigFootprint = 1u << 2,
    kConfigManufacturerId = 1u << 3,
    kConfigDeviceId = 1u << 4,
};

} // namespace dmx

// mode (event record offset 0)
constexpr uint32_t kModeNotStarted = 0;
constexpr uint32_t kModeError = 2;       // waiting for a break after a line or protocol error
constexpr uint32_t kModeReceive = 3;     // DMX/RDM receive
constexpr uint32_t kModeRdmReceive = 4;  // an RDM packet being received
constexpr uint32_t kModeTransmit = 7;    // transmitting or about to transmit
constexpr uint32_t kModeFirmware = 8;    // firmware receive

// frameKind (offset 4): the kind of the packet after the last break
constexpr uint32_t kFrameNone = 0;
constexpr uint32_t kFrameError = 2;
constexpr uint32_t kFrameDmx = 3;
constexpr uint32_t kFrameRdm = 4;
constexpr uint32_t kFrameFirmware = 8;

// eventKind (offset 8)
constexpr uint32_t kEventDmxFrame = 1;       // the window is at region offset 0
constexpr uint32_t kEventReplyQueued = 3;    // command 7 took the reply (not notified)
constexpr uint32_t kEventRdmUnicast = 4;     // a request for this responder; the response is armed
constexpr uint32_t kEventTimedResponse = 5;  // the driver sent its ACK_TIMER response
constexpr uint32_t kEventRdmBroadcast = 6;   // a broadcast request (no response)
constexpr uint32_t kEventFirmwareStart = 7;  // an upload with the matching identification began
constexpr uint32_t kEventFirmwareChunk = 8;  // a full chunk is at region offset 0
constexpr uint32_t kEventFirmwareFlush = 9;  // the partly filled chunk, on register 18

// Shared region layout
constexpr uint32_t kRegionWindow = 0x000;    // the DMX window, or a firmware chunk
constexpr uint32_t kRegionRdmHeader = 0x200; // the decoded request header, 40 bytes
constexpr uint32_t kRegionRdmData = 0x228;   // its parameter data
constexpr uint32_t kRegionReply = 0x400;     // the application's reply for command 7
constexpr uint32_t kRegionSize = 4096;
