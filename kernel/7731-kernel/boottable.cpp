// The boot table of the address spaces, as the integration lays it out: the
// address-space records, the kernel's list of physical pieces, each user
// address space's map and objects, the initial tasks and the shared
// libraries, ending with the word 0x600DBEEF. The OS reads and checks it at
// start-up (platform/boot.h).
//
// How the integration lays out every user address space: text at 0x10000,
// then data, zeroed data, the initial stack and the heap (contiguous, except
// where a gap is listed); the shared libraries at the same addresses in every
// space (libscxx.so 0x01680000, libc.so 0x01780000, libINTEGRITY.so
// 0x017E0000), each piece on its own boundary. Every gap between pieces is a
// free range (a map entry without backing), and the space above the shared
// libraries (0x01800000-0x80000000) is one more. libc.so's zeroed data lies
// in its data piece. The physical pieces follow the kernel's memory layout
// and the four memory pools, 4 KB aligned, in list order.
#include "kernel/7731-kernel/boottable.h"

#include <stddef.h>

namespace {

struct BootTableImage {
    BootTableHeader header;
    BootAddressSpace spaces[5];
    BootMapEntry kernelMap[43];
    BootMapEntry ivfsMap[18];
    BootMapEntry usbMap[18];
    BootMapEntry pjfsMap[20];
    BootMapEntry sourceMap[27];
    BootObject kernelObjects[50];
    BootObject ivfsObjects[17];
    BootObject usbObjects[17];
    BootObject pjfsObjects[19];
    BootObject sourceObjects[27];
    BootInitialTask initialTasks[4];
    BootSharedLibrary sharedLibraries[3];
    char texts[216];
    uint32_t end;
};

constexpr uint32_t kText_StandardTick = 0;
constexpr uint32_t kText_HighResTimer = 13;
constexpr uint32_t kText_ivfsserver_module_Initial = 26;
constexpr uint32_t kText_usb_mass_storage_module_Initial = 52;
constexpr uint32_t kText_pjfs_server_Initial = 84;
constexpr uint32_t kText_source_Initial = 104;
constexpr uint32_t kText_ivfsserver_module = 119;
constexpr uint32_t kText_usb_mass_storage_module = 137;
constexpr uint32_t kText_pjfs_server = 161;
constexpr uint32_t kText_source = 173;
constexpr uint32_t kText_libINTEGRITY_so = 180;
constexpr uint32_t kText_libc_so = 196;
constexpr uint32_t kText_libscxx_so = 204;

constexpr uint32_t at(size_t offset) { return static_cast<uint32_t>(offset); }
#define OFFSET(member) at(offsetof(BootTableImage, member))
#define TEXT(name) (OFFSET(texts) + (name))
#define EMPTY {kObjectEmpty, {}, {}}
#define POOL(piece) {kObjectMemoryRegion, {0, piece, 0}, {}}
#define STANDARD_TICK {kObjectLinked, {TEXT(kText_StandardTick), 5, 0}, {}}
#define HIGH_RES_TIMER {kObjectLinked, {TEXT(kText_HighResTimer), 5, 0}, {}}
#define INITIAL_TASK(record) {kObjectTask, {record, 0, 0}, {}}
#define REGION(space, entry) {kObjectMemoryRegion, {space, entry, 0}, {}}
#define VALUE(v) {kObjectValue, {v, 0, 0}, {}}
#define STANDARD_OBJECTS(pool, task) EMPTY, POOL(pool), STANDARD_TICK, INITIAL_TASK(task), EMPTY, HIGH_RES_TIMER, EMPTY, EMPTY, EMPTY
#define TASK(space, stack, name, path) \
    {space, 0x10000, stack, 255, 255, 0, {1, 1}, TEXT(name), TEXT(path), {0, 0, 0}, 255, 255, 0}

constexpr BootTableImage kBootTable = {
    {5, OFFSET(spaces), 4, OFFSET(initialTasks), 3, OFFSET(sharedLibraries), {}},
    {
        // flags, map entries, map, object capacity, objects, object table
        {0, 43, OFFSET(kernelMap), 50, 50, OFFSET(kernelObjects), {}},
        {0x21, 18, OFFSET(ivfsMap), 37, 17, OFFSET(ivfsObjects), {}}, // 1 ivfsserver_module
        {1, 18, OFFSET(usbMap), 37, 17, OFFSET(usbObjects), {}}, // 2 usb_mass_storage_module
        {0x21, 20, OFFSET(pjfsMap), 39, 19, OFFSET(pjfsObjects), {}}, // 3 pjfs_server
        {1, 27, OFFSET(sourceMap), 47, 27, OFFSET(sourceObjects), {}}, // 4 source
    },
    {
        // the physical pieces: flags (2 zero-filled), attributes, physical address, size
        {2, kMapData, 0x20293000, 0x300000, kNoPiece, {}}, // 0 MemRegion0
        {2, kMapData, 0x20593000, 0x10000, kNoPiece, {}}, // 1 MemRegion1
        {2, kMapData, 0x205A3000, 0x50000, kNoPiece, {}}, // 2 MemRegion2
        {2, kMapData, 0x205F3000, 0x300000, kNoPiece, {}}, // 3 MemRegion3
        {0, kMapText, 0x208F3000, 0x14000, kNoPiece, {}}, // 4 libINTEGRITY.so text
        {0, kMapText, 0x20907000, 0x38000, kNoPiece, {}}, // 5 libc.so text
        {0, kMapText, 0x2093F000, 0x70000, kNoPiece, {}}, // 6 libscxx.so text
        {0, kMapText, 0x209AF000, 0x3F000, kNoPiece, {}}, // 7 ivfsserver_module text
        {0, kMapData, 0x209EE000, 0x4000, kNoPiece, {}}, // 8 ivfsserver_module data
        {2, kMapData, 0x209F2000, 0x44000, kNoPiece, {}}, // 9 ivfsserver_module zeroed
        {2, kMapData, 0x20A36000, 0x1000, kNoPiece, {}}, // 10 ivfsserver_module stack
        {2, kMapData, 0x20A37000, 0x300000, kNoPiece, {}}, // 11 ivfsserver_module heap
        {0, kMapData, 0x20D37000, 0x4000, kNoPiece, {}}, // 12 ivfsserver_module libc.so data
        {0, kMapData, 0x20D3B000, 0x2000, kNoPiece, {}}, // 13 ivfsserver_module libINTEGRITY.so data
        {2, kMapData, 0x20D3D000, 0x2000, kNoPiece, {}}, // 14 ivfsserver_module libINTEGRITY.so zeroed
        {0, kMapText, 0x20D3F000, 0xB000, kNoPiece, {}}, // 15 usb_mass_storage_module text
        {0, kMapData, 0x20D4A000, 0x1000, kNoPiece, {}}, // 16 usb_mass_storage_module data
        {2, kMapData, 0x20D4B000, 0x3000, kNoPiece, {}}, // 17 usb_mass_storage_module zeroed
        {2, kMapData, 0x20D4E000, 0x1000, kNoPiece, {}}, // 18 usb_mass_storage_module stack
        {2, kMapData, 0x20D4F000, 0x10000, kNoPiece, {}}, // 19 usb_mass_storage_module heap
        {0, kMapData, 0x20D5F000, 0x4000, kNoPiece, {}}, // 20 usb_mass_storage_module libc.so data
        {0, kMapData, 0x20D63000, 0x2000, kNoPiece, {}}, // 21 usb_mass_storage_module libINTEGRITY.so data
        {2, kMapData, 0x20D65000, 0x2000, kNoPiece, {}}, // 22 usb_mass_storage_module libINTEGRITY.so zeroed
        {0, kMapText, 0x20D67000, 0x10000, kNoPiece, {}}, // 23 pjfs_server text
        {0, kMapData, 0x20D77000, 0x1000, kNoPiece, {}}, // 24 pjfs_server data
        {2, kMapData, 0x20D78000, 0x4B000, kNoPiece, {}}, // 25 pjfs_server zeroed
        {2, kMapData, 0x20DC3000, 0x1000, kNoPiece, {}}, // 26 pjfs_server stack
        {2, kMapData, 0x20DC4000, 0x50000, kNoPiece, {}}, // 27 pjfs_server heap
        {0, kMapData, 0x20E14000, 0xE0000, kNoPiece, {}}, // 28 pjfs_server RamDisk1
        {0, kMapData, 0x20EF4000, 0x12000, kNoPiece, {}}, // 29 pjfs_server ClientMem
        {0, kMapData, 0x20F06000, 0x4000, kNoPiece, {}}, // 30 pjfs_server libc.so data
        {0, kMapData, 0x20F0A000, 0x2000, kNoPiece, {}}, // 31 pjfs_server libINTEGRITY.so data
        {2, kMapData, 0x20F0C000, 0x2000, kNoPiece, {}}, // 32 pjfs_server libINTEGRITY.so zeroed
        {0, kMapText, 0x20F0E000, 0x99000, kNoPiece, {}}, // 33 source text
        {0, kMapData, 0x20FA7000, 0x20000, kNoPiece, {}}, // 34 source data
        {2, kMapData, 0x20FC7000, 0x990000, kNoPiece, {}}, // 35 source zeroed
        {2, kMapData, 0x21957000, 0xA000, kNoPiece, {}}, // 36 source stack
        {2, kMapData, 0x21961000, 0x300000, kNoPiece, {}}, // 37 source heap
        {0, kMapData, 0x21C61000, 0x8000, kNoPiece, {}}, // 38 source libscxx.so data
        {2, kMapData, 0x21C69000, 0x4000, kNoPiece, {}}, // 39 source libscxx.so zeroed
        {0, kMapData, 0x21C6D000, 0x4000, kNoPiece, {}}, // 40 source libc.so data
        {0, kMapData, 0x21C71000, 0x2000, kNoPiece, {}}, // 41 source libINTEGRITY.so data
        {2, kMapData, 0x21C73000, 0x2000, kNoPiece, {}}, // 42 source libINTEGRITY.so zeroed
    },
    {
        // ivfsserver_module: flags, attributes, virtual address, size, piece
        {0, kMapText, 0x10000, 0x3F000, 7, {}}, // 0 text
        {0, 0, 0x4F000, 0x1000, kNoPiece, {}}, // 1 free
        {0, kMapData, 0x50000, 0x4000, 8, {}}, // 2 data
        {0, kMapData, 0x54000, 0x44000, 9, {}}, // 3 zeroed
        {kMapInitialStack, kMapData, 0x98000, 0x1000, 10, {}}, // 4 stack
        {0, kMapData, 0x99000, 0x300000, 11, {}}, // 5 heap
        {0, 0, 0x399000, 0x13E7000, kNoPiece, {}}, // 6 free
        {0, kMapText, 0x1780000, 0x38000, 5, {}}, // 7 libc.so text
        {0, 0, 0x17B8000, 0x8000, kNoPiece, {}}, // 8 free
        {0, kMapData, 0x17C0000, 0x4000, 12, {}}, // 9 libc.so data
        {0, 0, 0x17C4000, 0x1C000, kNoPiece, {}}, // 10 free
        {0, kMapText, 0x17E0000, 0x14000, 4, {}}, // 11 libINTEGRITY.so text
        {0, 0, 0x17F4000, 0x4000, kNoPiece, {}}, // 12 free
        {0, kMapData, 0x17F8000, 0x2000, 13, {}}, // 13 libINTEGRITY.so data
        {0, 0, 0x17FA000, 0x2000, kNoPiece, {}}, // 14 free
        {0, kMapData, 0x17FC000, 0x2000, 14, {}}, // 15 libINTEGRITY.so zeroed
        {0, 0, 0x17FE000, 0x2000, kNoPiece, {}}, // 16 free
        {0, 0, 0x1800000, 0x7E800000, kNoPiece, {}}, // 17 free
    },
    {
        // usb_mass_storage_module: flags, attributes, virtual address, size, piece
        {0, kMapText, 0x10000, 0xB000, 15, {}}, // 0 text
        {0, 0, 0x1B000, 0x1000, kNoPiece, {}}, // 1 free
        {0, kMapData, 0x1C000, 0x1000, 16, {}}, // 2 data
        {0, kMapData, 0x1D000, 0x3000, 17, {}}, // 3 zeroed
        {kMapInitialStack, kMapData, 0x20000, 0x1000, 18, {}}, // 4 stack
        {0, kMapData, 0x21000, 0x10000, 19, {}}, // 5 heap
        {0, 0, 0x31000, 0x174F000, kNoPiece, {}}, // 6 free
        {0, kMapText, 0x1780000, 0x38000, 5, {}}, // 7 libc.so text
        {0, 0, 0x17B8000, 0x8000, kNoPiece, {}}, // 8 free
        {0, kMapData, 0x17C0000, 0x4000, 20, {}}, // 9 libc.so data
        {0, 0, 0x17C4000, 0x1C000, kNoPiece, {}}, // 10 free
        {0, kMapText, 0x17E0000, 0x14000, 4, {}}, // 11 libINTEGRITY.so text
        {0, 0, 0x17F4000, 0x4000, kNoPiece, {}}, // 12 free
        {0, kMapData, 0x17F8000, 0x2000, 21, {}}, // 13 libINTEGRITY.so data
        {0, 0, 0x17FA000, 0x2000, kNoPiece, {}}, // 14 free
        {0, kMapData, 0x17FC000, 0x2000, 22, {}}, // 15 libINTEGRITY.so zeroed
        {0, 0, 0x17FE000, 0x2000, kNoPiece, {}}, // 16 free
        {0, 0, 0x1800000, 0x7E800000, kNoPiece, {}}, // 17 free
    },
    {
        // pjfs_server: flags, attributes, virtual address, size, piece
        {0, kMapText, 0x10000, 0x10000, 23, {}}, // 0 text
        {0, kMapData, 0x20000, 0x1000, 24, {}}, // 1 data
        {0, kMapData, 0x21000, 0x4B000, 25, {}}, // 2 zeroed
        {kMapInitialStack, kMapData, 0x6C000, 0x1000, 26, {}}, // 3 stack
        {0, kMapData, 0x6D000, 0x50000, 27, {}}, // 4 heap
        {0, 0, 0xBD000, 0x3000, kNoPiece, {}}, // 5 free
        {0, kMapData, 0xC0000, 0xE0000, 28, {}}, // 6 RamDisk1
        {0, kMapData, 0x1A0000, 0x12000, 29, {}}, // 7 ClientMem
        {0, 0, 0x1B2000, 0x15CE000, kNoPiece, {}}, // 8 free
        {0, kMapText, 0x1780000, 0x38000, 5, {}}, // 9 libc.so text
        {0, 0, 0x17B8000, 0x8000, kNoPiece, {}}, // 10 free
        {0, kMapData, 0x17C0000, 0x4000, 30, {}}, // 11 libc.so data
        {0, 0, 0x17C4000, 0x1C000, kNoPiece, {}}, // 12 free
        {0, kMapText, 0x17E0000, 0x14000, 4, {}}, // 13 libINTEGRITY.so text
        {0, 0, 0x17F4000, 0x4000, kNoPiece, {}}, // 14 free
        {0, kMapData, 0x17F8000, 0x2000, 31, {}}, // 15 libINTEGRITY.so data
        {0, 0, 0x17FA000, 0x2000, kNoPiece, {}}, // 16 free
        {0, kMapData, 0x17FC000, 0x2000, 32, {}}, // 17 libINTEGRITY.so zeroed
        {0, 0, 0x17FE000, 0x2000, kNoPiece, {}}, // 18 free
        {0, 0, 0x1800000, 0x7E800000, kNoPiece, {}}, // 19 free
    },
    {
        // source: flags, attributes, virtual address, size, piece
        {0, kMapText, 0x10000, 0x99000, 33, {}}, // 0 text
        {0, kMapWindow, 0xA9000, 0x1000, kNoPiece, {}}, // 1 window
        {0, kMapWindow, 0xAA000, 0x1000, kNoPiece, {}}, // 2 window
        {0, kMapWindow, 0xAB000, 0x1000, kNoPiece, {}}, // 3 window
        {0, kMapData, 0xAC000, 0x20000, 34, {}}, // 4 data
        {0, kMapData, 0xCC000, 0x990000, 35, {}}, // 5 zeroed
        {kMapInitialStack, kMapData, 0xA5C000, 0xA000, 36, {}}, // 6 stack
        {0, kMapData, 0xA66000, 0x300000, 37, {}}, // 7 heap
        {0, kMapWindow, 0xD66000, 0x20000, kNoPiece, {}}, // 8 window
        {0, 0, 0xD86000, 0x8FA000, kNoPiece, {}}, // 9 free
        {0, kMapText, 0x1680000, 0x70000, 6, {}}, // 10 libscxx.so text
        {0, 0, 0x16F0000, 0x10000, kNoPiece, {}}, // 11 free
        {0, kMapData, 0x1700000, 0x8000, 38, {}}, // 12 libscxx.so data
        {0, 0, 0x1708000, 0x8000, kNoPiece, {}}, // 13 free
        {0, kMapData, 0x1710000, 0x4000, 39, {}}, // 14 libscxx.so zeroed
        {0, 0, 0x1714000, 0x6C000, kNoPiece, {}}, // 15 free
        {0, kMapText, 0x1780000, 0x38000, 5, {}}, // 16 libc.so text
        {0, 0, 0x17B8000, 0x8000, kNoPiece, {}}, // 17 free
        {0, kMapData, 0x17C0000, 0x4000, 40, {}}, // 18 libc.so data
        {0, 0, 0x17C4000, 0x1C000, kNoPiece, {}}, // 19 free
        {0, kMapText, 0x17E0000, 0x14000, 4, {}}, // 20 libINTEGRITY.so text
        {0, 0, 0x17F4000, 0x4000, kNoPiece, {}}, // 21 free
        {0, kMapData, 0x17F8000, 0x2000, 41, {}}, // 22 libINTEGRITY.so data
        {0, 0, 0x17FA000, 0x2000, kNoPiece, {}}, // 23 free
        {0, kMapData, 0x17FC000, 0x2000, 42, {}}, // 24 libINTEGRITY.so zeroed
        {0, 0, 0x17FE000, 0x2000, kNoPiece, {}}, // 25 free
        {0, 0, 0x1800000, 0x7E800000, kNoPiece, {}}, // 26 free
    },
    {
        EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
        EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
        EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
        EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
        EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
    },
    {
        // ivfsserver_module
        STANDARD_OBJECTS(0, 0),
        REGION(1, 1) /* 9: free ranges follow */,
        REGION(1, 6),
        REGION(1, 8),
        REGION(1, 10),
        REGION(1, 12),
        REGION(1, 14),
        REGION(1, 16),
        REGION(1, 17),
    },
    {
        // usb_mass_storage_module
        STANDARD_OBJECTS(1, 1),
        REGION(2, 1) /* 9: free ranges follow */,
        REGION(2, 6),
        REGION(2, 8),
        REGION(2, 10),
        REGION(2, 12),
        REGION(2, 14),
        REGION(2, 16),
        REGION(2, 17),
    },
    {
        // pjfs_server
        STANDARD_OBJECTS(2, 2),
        REGION(3, 6) /* 9 "RamDisk1" */,
        REGION(3, 7) /* 10 "ClientMem" */,
        REGION(3, 5) /* 11: free ranges follow */,
        REGION(3, 8),
        REGION(3, 10),
        REGION(3, 12),
        REGION(3, 14),
        REGION(3, 16),
        REGION(3, 18),
        REGION(3, 19),
    },
    {
        // source
        STANDARD_OBJECTS(3, 3),
        EMPTY /* 9 */,
        VALUE(1) /* 10 */,
        VALUE(0),
        VALUE(1),
        REGION(4, 1) /* 13 window 0xA9000 */,
        REGION(4, 2) /* 14 window 0xAA000 */,
        REGION(4, 3) /* 15 window 0xAB000 */,
        REGION(4, 8) /* 16 window 0xD66000 */,
        REGION(4, 9) /* 17: free ranges follow */,
        REGION(4, 11),
        REGION(4, 13),
        REGION(4, 15),
        REGION(4, 17),
        REGION(4, 19),
        REGION(4, 21),
        REGION(4, 23),
        REGION(4, 25),
        REGION(4, 26),
    },
    {
        TASK(1, 4, kText_ivfsserver_module_Initial, kText_ivfsserver_module),
        TASK(2, 4, kText_usb_mass_storage_module_Initial, kText_usb_mass_storage_module),
        TASK(3, 3, kText_pjfs_server_Initial, kText_pjfs_server),
        TASK(4, 6, kText_source_Initial, kText_source),
    },
    {
        {TEXT(kText_libINTEGRITY_so), 0x14000, 4, {0xFFFFFFFFu, 0xFFFFFFFFu}},
        {TEXT(kText_libc_so), 0x38000, 5, {0xFFFFFFFFu, 0xFFFFFFFFu}},
        {TEXT(kText_libscxx_so), 0x70000, 6, {0xFFFFFFFFu, 0xFFFFFFFFu}},
    },
    "StandardTick\0HighResTimer\0ivfsserver_module.Initial\0usb_mass_storage_module.Initial\0pjfs_server.Initial\0source.Initial\0ivfsserver_module\0usb_mass_storage_module\0pjfs_server\0source\0libINTEGRITY.so\0libc.so\0libscxx.so",
    kBootTableEnd,
};

static_assert(sizeof(BootTableImage) % 4 == 0, "a table of words");

} // namespace

const void* bootTable() { return &kBootTable; }
size_t bootTableSize() { return sizeof kBootTable; }
