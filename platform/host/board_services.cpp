// Host stand-ins for the OS's processor control register, network table,
// MMU tables, USB controller start and boot-table set-up.
#include "chip/dma.h"
#include "platform/board_devices.h"
#include "platform/cpu.h"
#include "platform/host_board.h"
#include "platform/kernel_state.h"
#include "platform/mmu.h"
#include "platform/network.h"

// The host name the debug Ethernet announces: a build setting.
#ifndef BOARD_HOST_NAME
#define BOARD_HOST_NAME "luminaire-main"
#endif

namespace {

// ARM926EJ-S control register after reset: MMU, caches and write buffer off,
// the should-be-one bits set.
constexpr Value kControlAtReset = 0x00050078u;

struct ControlState {
    Value written;
    Value value;
};
KERNEL_STATE ControlState control;

constexpr NetDevsEntry kNetDevsDefault = {
    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x0A000001u, 0, 0xFFFFFF00u, 0, 0, BOARD_HOST_NAME};

KERNEL_STATE platform::BoardDeviceCalls calls;
KERNEL_STATE unsigned callNumber;

} // namespace

NetDevsEntry NetDevs[kNetDevsCount] = {kNetDevsDefault};

__attribute__((section("dma_memory"), aligned(16384))) Value OS_PageTable[kFirstLevelEntries];
__attribute__((section("dma_memory"), aligned(1024))) Value OS_PtVectorRemap[kCoarseEntries];
__attribute__((section("dma_memory"), aligned(1024))) Value OS_LastSectorRemap[kCoarseEntries];
Value OS_MemoryRegions32MB[kRegions32MB];

Value CpuGetControl(void) { return control.written ? control.value : kControlAtReset; }

void CpuSetControl(Value value)
{
    control.value = value;
    control.written = 1;
}

Error AT91SAM926X_InitializeUSBHost(void)
{
    calls.usbHost = ++callNumber;
    return Success;
}

Error AT91SAM926X_InitializeUSBDevice(void)
{
    calls.usbDevice = ++callNumber;
    return Success;
}

void SetupBootTables(void) { calls.setupBootTables = ++callNumber; }

namespace platform {

BoardDeviceCalls boardDeviceCalls() { return calls; }

namespace detail {

void noteSerialInit(Value port, Value baud)
{
    calls.serialInit = ++callNumber;
    calls.serialPort = port;
    calls.serialBaud = baud;
}

void resetBoardServices()
{
    NetDevs[0] = kNetDevsDefault;
    for (auto& word : OS_MemoryRegions32MB)
        word = 0;
}

} // namespace detail
} // namespace platform
