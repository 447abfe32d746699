// The kernel services the board drivers call, as this project's stand-in for
// the RTOS: basic types, the device framework, interrupts, atomic
// primitives, cache maintenance and the kernel panic.
//
// Everything declared here is target-neutral; the host implementation lives
// in platform/*.cpp, and the target would link the RTOS's own.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t Value;
typedef uint32_t Error;
typedef uintptr_t Address;
typedef int32_t Boolean;

// Error numbers of the framework itself. Driver handlers answer their own
// values (0 = success), which the framework passes through unchanged.
enum : Error {
    Success = 0,
    IllegalParameter = 0x101,   // bad length, null buffer, unknown number
    NameTooLong = 0x102,        // device names of 32 characters or more
    NameAlreadyRegistered = 0x103,
    TableFull = 0x104,
    NotImplemented = 0x105,     // the device vector leaves the slot empty
    ResourceNotFound = 0x106,
};

// ---------------------------------------------------------------------------
// Device framework

struct IODeviceVectorStruct;
typedef IODeviceVectorStruct IODeviceVector;

typedef Error (*IODeviceCreateFn)(IODeviceVector* device);
typedef Error (*IODeviceBlockFn)(IODeviceVector* device, Value block, void* buffer, Value length);
typedef Error (*IODeviceBuffersFn)(IODeviceVector* device, void* buffers, Value count);
typedef Error (*IODeviceReadRegisterFn)(IODeviceVector* device, Value reg, Value* value);
typedef Error (*IODeviceWriteRegisterFn)(IODeviceVector* device, Value reg, Value value);
typedef Error (*IODeviceReadStatusFn)(IODeviceVector* device, Value status, void* buffer, Value length);
typedef Error (*IODeviceWriteStatusFn)(IODeviceVector* device, Value status, const void* buffer, Value length);
typedef Error (*IODeviceResetFn)(IODeviceVector* device);

// Begins each driver's device record, so the record itself is the handle.
struct IODeviceVectorStruct {
    IODeviceCreateFn Create;
    IODeviceBlockFn ReadBlock;
    IODeviceBlockFn WriteBlock;
    IODeviceBuffersFn ReadBuffers;
    IODeviceBuffersFn WriteBuffers;
    IODeviceReadRegisterFn ReadRegister;
    IODeviceWriteRegisterFn WriteRegister;
    IODeviceReadStatusFn ReadStatus;
    IODeviceWriteStatusFn WriteStatus;
    void* Reserved;
    IODeviceResetFn Reset;
    const char* Name; // set by RegisterIODeviceVector
};

// Longest status transfer the framework carries, in bytes.
constexpr Value kMaxStatusLength = 32;
// Device names must be shorter than this.
constexpr size_t kMaxDeviceNameLength = 32;

Error RegisterIODeviceVector(IODeviceVector* vector, const char* name);

// Wakes the task waiting on the device. Callable from interrupt and task
// context; notifications are not counted.
void INTERRUPT_IODeviceNotifyTask(IODeviceVector* vector);

// ---------------------------------------------------------------------------
// Interrupts

// Interrupt handler: answer 0 ends the interrupt, 1 passes it on to the
// framework's default handling.
typedef Value (*ExceptionHandler)(void* context, void* data);

Error SetExceptionHandler(Value vector, ExceptionHandler handler, void* data, const char* name);
Error EnableVector(Value vector);
Error DisableVector(Value vector);

// Atomically word := (old AND NOT mask) + add; answers old.
Value INTERRUPT_AtomicModify(volatile Value* word, Value mask, Value add);
// Atomically replaces word with newValue when it holds expected: 0 when
// replaced, else 1.
Value INTERRUPT_TestAndSet(volatile Value* word, Value expected, Value newValue);

// ---------------------------------------------------------------------------
// Caches, panic

// Writes back and invalidates the data cache over the range.
void ASP_FlushCaches(const volatile void* address, Value length);

// Stops the system.
[[noreturn]] void INTERRUPT_PanicHelper(Value zero, Value code);

// ---------------------------------------------------------------------------
// Board memory map (regions reserved by name at boot)

struct BspMemoryMapEntry {
    const char* name;
    Address start;
    Value length;
};

// The board's memory map; *count receives the number of entries.
const BspMemoryMapEntry* BSP_GetMemoryMap(Value* count);

// ---------------------------------------------------------------------------
// Board-driver initialisation table: one function per entry, run in order.

typedef Value (*BspUserInitFunction)(void);
