// Host-only control and observation of the board services the platform
// stand-in provides to the board layer: the processor's interrupt-enable
// state, the high-resolution timer's clients, the console serial port and
// the USB and boot-table stand-ins. Driver code never includes this header.
#pragma once

#include "platform/integrity.h"

#include <cstdint>
#include <string>

namespace platform {

// The processor takes interrupts (the OS's tasks have started).
void setInterruptsEnabled(bool enabled);

// A client of the OS's high-resolution timer: `callback(data)` runs in the
// alarm interrupt once the time stamp has reached `stamp`. One client at a
// time; a new call replaces the old one. Answers false before
// HighResTimerInitialize.
using HighResCallback = void (*)(void* data);
bool highResTimerSchedule(uint64_t stamp, HighResCallback callback, void* data);
// The delays (time-stamp counts) of the alarms it asked for, counted.
struct HighResTimerStatistics {
    uint64_t alarmsSet = 0;
    uint32_t shortestDelay = 0;
    uint32_t longestDelay = 0;
    uint64_t interrupts = 0;
};
HighResTimerStatistics highResTimerStatistics();
// The longest alarm the timer asks the board for, in time-stamp counts.
constexpr uint32_t kHighResLongestAlarm = 0x1FFFE;
constexpr uint32_t kHighResShortestAlarm = 2;

// Console serial port: characters handed to the port and still queued, and
// characters lost to a full queue.
bool serialConsoleStarted();
size_t serialConsoleQueued();
uint64_t serialConsoleLost();

// Calls of the stand-ins, numbered in order from 1 (0: not called).
struct BoardDeviceCalls {
    unsigned serialInit = 0;
    unsigned usbHost = 0;
    unsigned usbDevice = 0;
    unsigned setupBootTables = 0;
    Value serialPort = 0;
    Value serialBaud = 0;
};
BoardDeviceCalls boardDeviceCalls();

} // namespace platform

namespace platform::detail {
// Console text on its way to the serial port (called by console_printf).
void serialConsoleWrite(const char* text, size_t length);
// Back to the state of a fresh boot (initialised tables such as NetDevs).
void resetBoardServices();
} // namespace platform::detail
