// The OS's start-up as the simulated board runs it (host only): it reads and
// checks the kernel image's tables and runs the boot in its order. Driver
// code never includes this header.
#pragma once

#include "platform/boot_tables.h"
#include "platform/network.h"

#include <functional>
#include <vector>
#include <string>

namespace platform {

// The boot table, read: pointers into the table's words, checked.
struct BootTableView {
    const BootAddressSpace* spaces = nullptr;
    unsigned spaceCount = 0;
    const BootInitialTask* tasks = nullptr;
    unsigned taskCount = 0;
    const BootSharedLibrary* libraries = nullptr;
    unsigned libraryCount = 0;
    const uint8_t* base = nullptr;
    size_t size = 0;

    const BootMapEntry* map(unsigned space) const;
    const BootObject* objects(unsigned space) const;
    const char* text(uint32_t offset) const;
};

// Reads the boot table and checks everything the OS relies on. On a refusal
// answers false with the reason; nothing of the table is read outside it.
bool readBootTable(const void* table, size_t size, BootTableView* view, std::string* reason);

// The regions of the memory map: the reserved regions placed by the OS and
// the kernel's linker-section regions. Answers false with the reason for a
// table the OS cannot apply.
bool placeMemoryRegions(const KernelImage& image, std::string* reason);

// Builds the address spaces of a checked boot table.
void buildAddressSpaces(const BootTableView& view);

// The whole start-up, in order: BSP_StartUp, MMU and caches, BSP_Initialize,
// the board-driver table, the debug Ethernet, BSP_InitializeDevices, the
// device table, the banner, the standard tick; then the kernel's initial
// task builds the address spaces, starts their initial tasks, runs the boot
// modules and calls the kernel program's main. Every step is named in the
// boot trace. A table the OS cannot apply stops the boot with a kernel
// panic.
void bootKernelImage(const KernelImage& image);

// The kernel panic code of a boot table the OS cannot apply.
constexpr Value kBootTablePanic = 0xB007;

// The steps of the last boot, in order ("BSP_Initialize", "bspuserinit 3",
// "boot module WLFS2", ...).
const std::vector<std::string>& bootTrace();
// The network identity the OS's debug Ethernet started on (read from the
// network table NetDevs after the board-driver table).
const NetDevsEntry& debugEthernetIdentity();

// Adds a step to the trace (the device framework names each registration).
void traceBootStep(const std::string& step);

// Failure injection: the device framework refuses to register this name
// (once), as it would a full device table.
void refuseDeviceRegistration(const std::string& name);

// Failure injection: the resource manager refuses to register this name
// (once).
void refuseResourceRegistration(const std::string& name);

// The system's resource password (a setting of the board).
void setSystemResourcePassword(const std::string& password);

} // namespace platform
