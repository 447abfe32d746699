// The OS's boot tables, as the kernel image provides them and the OS reads
// them at start-up: the board-driver initialisation tables, the boot modules,
// the reserved memory regions, the kernel's linker-section memory regions, the
// kernel memory layout and the boot table of the address spaces.
//
// On the target the linker and the integration tool collect these; on the
// host the simulated board hands the kernel's tables to the platform's boot
// (platform/boot.h), which reads and checks them as the OS would.
#pragma once

#include "platform/integrity.h"

// ---------------------------------------------------------------------------
// Board-driver initialisation tables: one function per entry, run in order;
// the tables end with a null entry. The OS does not check the answers.

// (BspUserInitFunction is declared in platform/integrity.h.)

// ---------------------------------------------------------------------------
// Boot modules, run in order by the kernel's initial task once the address
// spaces exist. The table ends with an entry whose start function is null.

typedef Value (*BootModuleFunction)(Address argument);

struct BootModuleEntry {
    BootModuleFunction start;
    BootModuleFunction second; // optional; null when the module has none
    const char* name;
    Address argument;
    Value zero[5];
};

// ---------------------------------------------------------------------------
// Reserved memory regions. A first address of 0 lets the OS place the region
// (the last address is then the size - 1); a fixed region names both ends.
// The two alignment masks are (alignment - 1) for the start and the end.

struct ReservedMemoryEntry {
    Value attributes;
    Value zero0;
    Address first;
    Address last;
    Value zero1;
    Value fixedAddress;
    Value startAlignmentMask;
    Value sizeAlignmentMask;
    const char* name; // null: a region reserved without a name
    Value zero2[4];
};

// ---------------------------------------------------------------------------
// Memory regions from the kernel's linker sections. The OS registers every
// section whose name begins with ".mr_" (then the attribute letters) as a
// region; the record gives the section, the region name it is registered
// under (the section name ends with it), where the section lies and its size.

struct LinkerMemoryRegion {
    const char* section;
    const char* name;
    void* start;
    Value size;
};

// ---------------------------------------------------------------------------
// Kernel memory layout: the pieces the image places from the start of SDRAM,
// in order, each at its alignment.

struct KernelLayoutPiece {
    const char* name;
    Value size;
    Value alignment;
};

// ---------------------------------------------------------------------------
// The boot table of the address spaces: little-endian 32-bit words. Every
// reference inside the table (records, lists, texts) is a byte offset from
// the start of the table, so the table reads the same wherever it lies.
//
// Layout: a header, then the records it points to; the table's last word is
// kBootTableEnd.

constexpr uint32_t kBootTableEnd = 0x600DBEEFu;
constexpr uint32_t kNoPiece = 0xFFFFFFFFu;

struct BootTableHeader {
    uint32_t addressSpaceCount;
    uint32_t addressSpaces;  // offset of the address-space records
    uint32_t initialTaskCount;
    uint32_t initialTasks;   // offset of the initial-task records
    uint32_t sharedLibraryCount;
    uint32_t sharedLibraries;
    uint32_t zero[2];
};

// 32 bytes. Record 0 is the kernel: its map lists the physical pieces of all
// address spaces (address = physical address).
struct BootAddressSpace {
    uint32_t flags;
    uint32_t mapCount;
    uint32_t map;            // offset of the map entries
    uint32_t objectCapacity;
    uint32_t objectCount;
    uint32_t objects;        // offset of the object entries
    uint32_t zero[2];
};

// Map-entry flags and attributes.
constexpr uint32_t kMapInitialStack = 1;  // user maps: the initial task's stack
constexpr uint32_t kMapZeroFilled = 2;    // kernel list: a zero-filled piece
constexpr uint32_t kMapText = 5;
constexpr uint32_t kMapData = 7;
constexpr uint32_t kMapWindow = 0x407;    // no memory behind it

// 32 bytes.
struct BootMapEntry {
    uint32_t flags;
    uint32_t attributes;
    uint32_t address;        // virtual; physical in the kernel's list
    uint32_t size;
    uint32_t piece;          // index into the kernel's list, or kNoPiece
    uint32_t zero[3];
};

// Object kinds.
constexpr uint32_t kObjectEmpty = 1;
constexpr uint32_t kObjectMemoryRegion = 3; // (address-space record, map entry); record 0: a kernel piece
constexpr uint32_t kObjectTask = 4;         // (initial-task record)
constexpr uint32_t kObjectLinked = 7;       // (name text, 5)
constexpr uint32_t kObjectValue = 10;       // (value)

// 32 bytes.
struct BootObject {
    uint32_t kind;
    uint32_t parameter[3];
    uint32_t zero[4];
};

// 16 words.
struct BootInitialTask {
    uint32_t addressSpace;   // record index
    uint32_t entry;
    uint32_t stackMapEntry;
    uint32_t priority;
    uint32_t weight;
    uint32_t zero;
    uint32_t one[2];
    uint32_t name;           // text offset
    uint32_t programPath;    // text offset
    uint32_t filledAtStart[3];
    uint32_t maximumPriority;
    uint32_t maximumWeight;
    uint32_t identification;
};

struct BootSharedLibrary {
    uint32_t name;           // text offset
    uint32_t textLength;
    uint32_t textPiece;      // index into the kernel's list
    uint32_t none[2];        // 0xFFFFFFFF
};

// The first object numbers of every user address space belong to the
// kernel: it places its own standard objects there (the memory pool at 1,
// the "StandardTick" clock at 2, the initial task at 3, the "HighResTimer"
// clock at 5) and nothing else may go there.
constexpr uint32_t kReservedObjectCount = 9;
// Object slots every user address space keeps free for run-time objects.
constexpr uint32_t kFreeObjectSlots = 20;

// ---------------------------------------------------------------------------
// Everything the kernel image gives the OS's boot.

// The program of a user address space, by the name of its initial task
// ("pjfs_server.Initial"): its main runs as that task. An address space
// without a program here has an initial task that ends at once.
struct UserProgram {
    const char* initialTask;
    int (*main)();
};

struct KernelImage {
    void (*startUp)();                   // BSP_StartUp
    void (*mmuAndCacheInitialization)(); // BSP_MMUAndCacheInitialization
    void (*initialize)();                // BSP_Initialize
    Value (*initializeDevices)();        // BSP_InitializeDevices
    const char* (*targetName)();         // RTOS_TargetName
    const BspUserInitFunction* bspUserInit;       // __ghstable_bspuserinit
    const BspUserInitFunction* bspUserInitDevice; // __ghstable_bspuserinitdevice
    const BootModuleEntry* bootModules;           // __ghstable_boot_module
    const ReservedMemoryEntry* reservedMemory;    // __ghstable_reservedmem
    unsigned reservedMemoryCount;
    const LinkerMemoryRegion* linkerRegions;
    unsigned linkerRegionCount;
    const KernelLayoutPiece* layout;
    unsigned layoutCount;
    const void* bootTable;               // .boottable
    size_t bootTableSize;
    int (*main)();                       // the kernel program's main
    const UserProgram* programs;
    unsigned programCount;
};
