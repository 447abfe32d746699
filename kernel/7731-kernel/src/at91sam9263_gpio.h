// The GPIO device "GpioDev0": the lines of PIOA-PIOE configured by pin type,
// driven, read, and watched for changes that are queued as events. Every
// register value and event is one GpioPinWord.
#pragma once

#include "platform/integrity.h"

#include <stdint.h>

// Bits 0-2 port (0 PIOA ... 4 PIOE), 3-7 line, 8-11 pin type, 12-13 state
// (write: 0 leave, 1 high, 2 low, 3 toggle; read, event, record: 1 high,
// 2 low, 0 not yet known), 14-31 carried unchanged in the selected pin word.
typedef uint32_t GpioPinWord;

constexpr GpioPinWord kGpioPortMask = 0x7u;
constexpr unsigned kGpioLineShift = 3;
constexpr GpioPinWord kGpioLineMask = 0x1Fu << kGpioLineShift;
constexpr unsigned kGpioTypeShift = 8;
constexpr GpioPinWord kGpioTypeMask = 0xFu << kGpioTypeShift;
constexpr unsigned kGpioStateShift = 12;
constexpr GpioPinWord kGpioStateMask = 0x3u << kGpioStateShift;

constexpr unsigned kGpioPorts = 5;
constexpr unsigned kGpioPins = kGpioPorts * 32;
constexpr unsigned kGpioFifoSlots = 32;

constexpr Value kGpioStateHigh = 1;
constexpr Value kGpioStateLow = 2;

// The event FIFO: one producer (the change handler) writes `write` and
// `overflow`, one consumer (read register 2) writes `read`.
struct GpioFifo {
    GpioPinWord slot[kGpioFifoSlots];
    volatile uint32_t read;
    volatile uint32_t write;
    volatile uint32_t overflow;
};

// Address of the word's controller (0 for port 5-7), the line mask, and the
// line's change vector (0 for lines of PIOC, PIOE and ports 5-7).
uint32_t convertPort(const GpioPinWord* pin);
uint32_t convertPin(const GpioPinWord* pin);
Value convertIntVector(const GpioPinWord* pin);

Value setupPin(const GpioPinWord* pin);
Value setPinType(const GpioPinWord* pin);
Value setPinState(const GpioPinWord* pin);
Value getPinType(GpioPinWord* pin);
Value getPinState(GpioPinWord* pin);

Value IsWriteRegisterValid(Value reg);
Value IsReadRegisterValid(Value reg);

void gpioFifo_Init(void);
Value gpioFifo_Put(GpioPinWord pin);
Value gpioFifo_Get(GpioPinWord* pin);
Value gpioFifo_Count(void);
// Events lost because the FIFO was full (nothing reads it; kept for a debugger).
Value gpioFifo_Overflows(void);

Error gpioCreate(IODeviceVector* device);
Error gpioReadRegister(IODeviceVector* device, Value reg, Value* value);
Error gpioWriteRegister(IODeviceVector* device, Value reg, Value value);
Value gpioPinChangeHandler(void* context, void* data);

// Boot entry: every change interrupt off, PIOB line 24 an output driven
// high, "GpioDev0" registered.
Value gpioDeviceInit(void);
