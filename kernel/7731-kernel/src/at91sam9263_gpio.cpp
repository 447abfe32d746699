#include "kernel/7731-kernel/src/at91sam9263_gpio.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "platform/console.h"
#include "platform/kernel_state.h"

namespace {

constexpr const char* kDeviceName = "GpioDev0";
constexpr const char* kInterruptName = "GpioDev0_INTERRUPT";
constexpr GpioPinWord kBootPinPiob24High = 0x18C1;  // PIOB line 24, type 8, high
constexpr GpioPinWord kCreatePinPiod14Low = 0x2873; // PIOD line 14, type 8, low

struct GpioPort {
    uint32_t base;
    Value vectorBase; // 0: the controller's lines have no change vectors
};

const GpioPort gpioPorts[kGpioPorts] = {
    {at91::kPioaBase, 37},
    {at91::kPiobBase, 69},
    {at91::kPiocBase, 0},
    {at91::kPiodBase, 101},
    {at91::kPioeBase, 0},
};

// Each type's controller writes with the line mask, in order; kHandler marks
// where the change handler is installed and its vector enabled.
constexpr uint8_t kEnd = 0xFE; // not an offset: PIO_PER is 0
constexpr uint8_t kHandler = 0xFF;
constexpr unsigned kTypesConfigured = 12;
constexpr unsigned kMaxSteps = 8;

const uint8_t pinTypeSteps[kTypesConfigured][kMaxSteps] = {
    {pio::PIO_IDR, pio::PIO_IFDR, pio::PIO_PUDR, pio::PIO_ODR, pio::PIO_PER, kEnd},
    {pio::PIO_IDR, pio::PIO_IFDR, pio::PIO_PUER, pio::PIO_ODR, pio::PIO_PER, kEnd},
    {pio::PIO_IDR, pio::PIO_PUDR, pio::PIO_ODR, pio::PIO_PER, kHandler, pio::PIO_IER, kEnd},
    {pio::PIO_IDR, pio::PIO_PUER, pio::PIO_IFER, pio::PIO_ODR, pio::PIO_PER, kHandler, pio::PIO_IER, kEnd},
    {pio::PIO_IDR, pio::PIO_PUDR, pio::PIO_ODR, pio::PIO_PER, kHandler, pio::PIO_IER, kEnd},
    {pio::PIO_IDR, pio::PIO_PUER, pio::PIO_IFER, pio::PIO_ODR, pio::PIO_PER, kHandler, pio::PIO_IER, kEnd},
    {pio::PIO_IDR, pio::PIO_PUDR, pio::PIO_ODR, pio::PIO_PER, kHandler, pio::PIO_IER, kEnd},
    {pio::PIO_IDR, pio::PIO_PUER, pio::PIO_IFER, pio::PIO_ODR, pio::PIO_PER, kHandler, pio::PIO_IER, kEnd},
    {pio::PIO_IDR, pio::PIO_IFDR, pio::PIO_PUDR, pio::PIO_PER, pio::PIO_OER, kEnd},
    {pio::PIO_IDR, pio::PIO_IFDR, pio::PIO_PUDR, pio::PIO_PDR, kEnd},
    {pio::PIO_IDR, pio::PIO_PUDR, pio::PIO_PER, kEnd},
    {pio::PIO_IDR, pio::PIO_IFDR, pio::PIO_PUER, pio::PIO_PER, kEnd},
};

struct GpioDevice {
    IODeviceVector vector;
    // Per pin index (port x 32 + line): port, line and type of the last type
    // change, and the level last driven or observed.
    volatile GpioPinWord pins[kGpioPins];
    GpioFifo fifo;
    GpioPinWord selected;
};

KERNEL_STATE GpioDevice gpioDevice;

Value portOf(GpioPinWord w) { return w & kGpioPortMask; }
Value lineOf(GpioPinWord w) { return (w & kGpioLineMask) >> kGpioLineShift; }
Value typeOf(GpioPinWord w) { return (w & kGpioTypeMask) >> kGpioTypeShift; }
Value stateOf(GpioPinWord w) { return (w & kGpioStateMask) >> kGpioStateShift; }
bool portValid(GpioPinWord w) { return portOf(w) < kGpioPorts; }
unsigned pinIndexOf(GpioPinWord w) { return portOf(w) * 32u + lineOf(w); }
bool hasEvents(Value type) { return type >= 2 && type <= 7; }
bool isOutputType(Value type) { return type == 8 || type == 10 || type == 11; }

// Record fields change in one atomic step: the change handler rewrites the
// state field of the same record in interrupt context, and neither side may
// undo the other's part.
void recordFields(unsigned index, GpioPinWord mask, GpioPinWord value)
{
    INTERRUPT_AtomicModify(&gpioDevice.pins[index], mask, value & mask);
}

void recordState(unsigned index, Value state)
{
    recordFields(index, kGpioStateMask, state << kGpioStateShift);
}

// The line's present level as a state (1 high, 2 low).
Value lineLevel(uint32_t base, uint32_t mask)
{
    return (mmio::read32(base + pio::PIO_PDSR) & mask) != 0 ? kGpioStateHigh : kGpioStateLow;
}

void armChangeHandler(Value vector, unsigned index)
{
    SetExceptionHandler(vector, gpioPinChangeHandler, reinterpret_cast<void*>(static_cast<uintptr_t>(index)),
                        kInterruptName);
    EnableVector(vector);
}

} // namespace

uint32_t convertPort(const GpioPinWord* pin) { return portValid(*pin) ? gpioPorts[portOf(*pin)].base : 0; }

uint32_t convertPin(const GpioPinWord* pin) { return 1u << lineOf(*pin); }

Value convertIntVector(const GpioPinWord* pin)
{
    if (!portValid(*pin) || gpioPorts[portOf(*pin)].vectorBase == 0)
        return 0;
    return gpioPorts[portOf(*pin)].vectorBase + lineOf(*pin);
}

Value setPinType(const GpioPinWord* pin)
{
    GpioPinWord word = *pin;
    uint32_t base = convertPort(&word);
    uint32_t mask = convertPin(&word);
    Value vector = convertIntVector(&word);
    if (base == 0)
        return 1; // ports 5-7 name no controller
    unsigned index = pinIndexOf(word);
    Value type = typeOf(word);
    if (type == typeOf(gpioDevice.pins[index]))
        return 0;
    // Lines of PIOC and PIOE have no change vector: arming one would leave
    // the source PIOD shares asserted, so such a set-up is refused.
    if (hasEvents(type) && vector == 0)
        return 1;
    if (type < kTypesConfigured) {
        for (uint8_t step : pinTypeSteps[type]) {
            if (step == kEnd)
                break;
            if (step == kHandler)
                armChangeHandler(vector, index);
            else
                mmio::write32(base + step, mask);
        }
    }
    recordFields(index, kGpioLineMask | kGpioPortMask | kGpioTypeMask, word);
    return 0;
}

Value setPinState(const GpioPinWord* pin)
{
    GpioPinWord word = *pin;
    uint32_t base = convertPort(&word);
    if (base == 0)
        return 1;
    uint32_t mask = convertPin(&word);
    unsigned index = pinIndexOf(word);
    if (!isOutputType(typeOf(gpioDevice.pins[index])))
        return 0;
    switch (stateOf(word)) {
    case 0: recordState(index, 0); break;
    case 1:
        mmio::write32(base + pio::PIO_SODR, mask);
        recordState(index, kGpioStateHigh);
        break;
    case 2:
        mmio::write32(base + pio::PIO_CODR, mask);
        recordState(index, kGpioStateLow);
        break;
    default:
        if (mmio::read32(base + pio::PIO_ODSR) & mask) {
            mmio::write32(base + pio::PIO_CODR, mask);
            recordState(index, kGpioStateLow);
        } else {
            mmio::write32(base + pio::PIO_SODR, mask);
            recordState(index, kGpioStateHigh);
        }
        break;
    }
    return 0;
}

Value setupPin(const GpioPinWord* pin)
{
    if (setPinType(pin) != 0)
        return 1;
    return setPinState(pin);
}

Value getPinType(GpioPinWord* pin)
{
    if (!portValid(*pin))
        return 1;
    GpioPinWord record = gpioDevice.pins[pinIndexOf(*pin)];
    *pin = (*pin & ~kGpioTypeMask) | (record & kGpioTypeMask);
    return 0;
}

Value getPinState(GpioPinWord* pin)
{
    uint32_t base = convertPort(pin);
    if (base == 0)
        return 1;
    unsigned index = pinIndexOf(*pin);
    GpioPinWord before = gpioDevice.pins[index];
    Value state = lineLevel(base, convertPin(pin));
    // Stored only if the change handler has not recorded the line since:
    // its level was read after this one, so it is the one to keep.
    INTERRUPT_TestAndSet(&gpioDevice.pins[index], before,
                         (before & ~kGpioStateMask) | (state << kGpioStateShift));
    *pin = (*pin & ~kGpioStateMask) | (state << kGpioStateShift);
    return 0;
}

Value IsWriteRegisterValid(Value reg) { return reg >= 4 ? 1 : 0; }
Value IsReadRegisterValid(Value reg) { return reg >= 3 ? 1 : 0; }

// --- event FIFO ----------------------------------------------------------------

void gpioFifo_Init(void)
{
    gpioDevice.fifo.read = 0;
    gpioDevice.fifo.write = 0;
    gpioDevice.fifo.overflow = 0;
}

Value gpioFifo_Count(void)
{
    return (gpioDevice.fifo.write - gpioDevice.fifo.read) % kGpioFifoSlots;
}

// With 31 events waiting the new one is dropped: the 31 oldest survive, in
// order. Keeping the newest instead would have the producer move the read
// index, which only the consumer may write.
Value gpioFifo_Put(GpioPinWord pin)
{
    GpioFifo& f = gpioDevice.fifo;
    uint32_t write = f.write;
    uint32_t next = (write + 1) % kGpioFifoSlots;
    if (next == f.read) {
        f.overflow = f.overflow + 1;
        return 1;
    }
    f.slot[write] = pin;
    f.write = next;
    return 0;
}

Value gpioFifo_Get(GpioPinWord* pin)
{
    GpioFifo& f = gpioDevice.fifo;
    uint32_t read = f.read;
    if (read == f.write)
        return 1;
    *pin = f.slot[read];
    f.read = (read + 1) % kGpioFifoSlots;
    return 0;
}

Value gpioFifo_Overflows(void) { return gpioDevice.fifo.overflow; }

// --- the device ------------------------------------------------------------------

Error gpioCreate(IODeviceVector* device)
{
    gpioWriteRegister(device, 1, kCreatePinPiod14Low);
    return 0;
}

Error gpioWriteRegister(IODeviceVector*, Value reg, Value value)
{
    if (IsWriteRegisterValid(reg))
        return 1;
    GpioPinWord word = value;
    switch (reg) {
    case 1: return setupPin(&word);
    case 2: return setPinState(&word);
    case 3: gpioDevice.selected = word; return 0;
    default: return 1;
    }
}

Error gpioReadRegister(IODeviceVector*, Value reg, Value* value)
{
    if (IsReadRegisterValid(reg))
        return 1;
    if (reg == 1) {
        GpioPinWord word = gpioDevice.selected;
        if (getPinType(&word) != 0 || getPinState(&word) != 0)
            return 1; // the selected word names no controller
        *value = word;
        return 0;
    }
    if (reg == 2) {
        if (gpioFifo_Count() == 0)
            return 1;
        GpioPinWord word;
        Value answer = gpioFifo_Get(&word);
        if (answer == 0)
            *value = word;
        return answer;
    }
    return 0;
}

Value gpioPinChangeHandler(void*, void* data)
{
    uintptr_t index = reinterpret_cast<uintptr_t>(data);
    if (index >= kGpioPins)
        return 1;
    GpioPinWord old = gpioDevice.pins[index];
    GpioPinWord where = static_cast<GpioPinWord>((index / 32) | ((index % 32) << kGpioLineShift));
    Value level = lineLevel(gpioPorts[index / 32].base, convertPin(&where));
    GpioPinWord record = (old & ~kGpioStateMask) | (level << kGpioStateShift);
    gpioDevice.pins[index] = record;

    Value type = typeOf(record);
    Value before = stateOf(old);
    bool event = false;
    if (type == 2 || type == 3)
        event = before == kGpioStateLow && level != before;
    else if (type == 4 || type == 5)
        event = before == kGpioStateHigh && level != before;
    else if (type == 6 || type == 7)
        event = true;
    if (event) {
        gpioFifo_Put(record);
        INTERRUPT_IODeviceNotifyTask(&gpioDevice.vector);
    }
    return 0;
}

Value gpioDeviceInit(void)
{
    gpioFifo_Init();
    gpioDevice.vector.Create = gpioCreate;
    gpioDevice.vector.ReadRegister = gpioReadRegister;
    gpioDevice.vector.WriteRegister = gpioWriteRegister;
    for (const GpioPort& port : gpioPorts) {
        mmio::write32(port.base + pio::PIO_IDR, 0xFFFFFFFFu);
        mmio::read32(port.base + pio::PIO_ISR);
    }
    GpioPinWord boot = kBootPinPiob24High;
    setupPin(&boot);
    Error answer = RegisterIODeviceVector(&gpioDevice.vector, kDeviceName);
    if (answer != 0)
        console_printf("Error %d Registering GpioDev0 IODeviceVector\n\r", static_cast<int>(answer));
    return 0;
}
