#include "kernel/7731-kernel/src/at91sam9263_cpu.h"

#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "chip/rstc.h"
#include "chip/spi.h"
#include "platform/board_devices.h"
#include "platform/console.h"
#include "platform/kernel_state.h"

namespace {

struct CpuDevice {
    IODeviceVector vector;
    Value bootPins;
};

KERNEL_STATE CpuDevice cpu;

constexpr uint32_t kLinkAInput = pio::line(12), kLinkADrive = pio::line(13);
constexpr uint32_t kLinkBInput = pio::line(14), kLinkBDrive = pio::line(18);
constexpr uint32_t kVariantLines = pio::line(21) | pio::line(22) | pio::line(23);

// Register values of the orders.
constexpr uint32_t kResetModeLongPulse = rstc::KEY | (0xFu << rstc::MR_ERSTL_SHIFT) | rstc::MR_URSTEN;
constexpr uint32_t kShutdownMode = 0xF002u; // WKMODE0 2 (falling edge) and bits 12-15

inline void piob(uint32_t offset, uint32_t value) { mmio::write32(at91::kPiobBase + offset, value); }
inline uint32_t piobLevels() { return mmio::read32(at91::kPiobBase + pio::PIO_PDSR); }
inline void rstcWrite(uint32_t offset, uint32_t value) { mmio::write32(at91::kRstcBase + offset, value); }

void disableSpi1() { mmio::write32(at91::kSpi1Base + spi::SPI_CR, spi::CR_SPIDIS); }

// A link is fitted when its input, low while the driving line is low,
// follows the driving line high. Samples follow their drive at once.
Value linkFitted(uint32_t input, uint32_t drive)
{
    if (piobLevels() & input)
        return 0;
    piob(pio::PIO_SODR, drive);
    return (piobLevels() & input) ? 1 : 0;
}

} // namespace

// The strap readers switch off the pull-ups only of the lines they drive
// themselves (the link drivers): the pull-ups of the other PIOB lines belong
// to whoever configured them (the GPIO device's inputs, the I2C lines) and
// stay as they are.
Value GetCpuBootPinConfig(void)
{
    disableSpi1();
    piob(pio::PIO_IDR, kLinkAInput | kLinkADrive | kLinkBInput | kLinkBDrive);
    piob(pio::PIO_PUDR, kLinkADrive | kLinkBDrive);
    piob(pio::PIO_PUER, kLinkAInput | kLinkBInput);
    piob(pio::PIO_ODR, kLinkAInput | kLinkBInput);
    piob(pio::PIO_PER, kLinkAInput | kLinkBInput);
    piob(pio::PIO_PER, kLinkADrive | kLinkBDrive);
    piob(pio::PIO_OER, kLinkADrive | kLinkBDrive);
    piob(pio::PIO_CODR, kLinkADrive | kLinkBDrive);

    Value word = linkFitted(kLinkAInput, kLinkADrive);
    word |= linkFitted(kLinkBInput, kLinkBDrive) << 1;
    return word;
}

Value GetHardwarePinConfig(void)
{
    disableSpi1();
    piob(pio::PIO_IDR, kVariantLines);
    piob(pio::PIO_PUER, kVariantLines);
    piob(pio::PIO_ODR, kVariantLines);
    piob(pio::PIO_PER, kVariantLines);
    return (piobLevels() & kVariantLines) >> 21;
}

Error cpuCreate(IODeviceVector*) { return 0; }

Error cpuReadRegister(IODeviceVector*, Value reg, Value* value)
{
    switch (reg) {
    case 1: *value = cpu.bootPins; return 0;
    case 0:
    case 2: return 0;
    default: return 1;
    }
}

Error cpuWriteRegister(IODeviceVector*, Value reg, Value)
{
    switch (reg) {
    case 1: // processor, peripherals and the external reset line
        rstcWrite(rstc::RSTC_MR, kResetModeLongPulse);
        rstcWrite(rstc::RSTC_CR, rstc::KEY | rstc::CR_EXTRST | rstc::CR_PERRST | rstc::CR_PROCRST);
        return 0;
    case 2: // the external reset line only
        rstcWrite(rstc::RSTC_MR, kResetModeLongPulse);
        rstcWrite(rstc::RSTC_CR, rstc::KEY | rstc::CR_EXTRST);
        return 0;
    case 3: // the processor only
        rstcWrite(rstc::RSTC_CR, rstc::KEY | rstc::CR_PROCRST);
        return 0;
    case 4: // control bit 1 (reserved on this chip: the controller ignores it)
        rstcWrite(rstc::RSTC_CR, rstc::KEY | 0x2u);
        return 0;
    case 5: // power off
        mmio::write32(at91::kShdwcBase + shdwc::SHDW_CR, shdwc::KEY | shdwc::CR_SHDW);
        mmio::write32(at91::kShdwcBase + shdwc::SHDW_MR, kShutdownMode);
        (void)mmio::read32(at91::kShdwcBase + shdwc::SHDW_MR);
        (void)mmio::read32(at91::kShdwcBase + shdwc::SHDW_SR);
        return 0;
    default: return 1;
    }
}

__attribute__((weak)) void ForceInBootTable(void) { SetupBootTables(); }

void cpuDeviceInit(void)
{
    cpu.vector.Create = cpuCreate;
    cpu.vector.ReadRegister = cpuReadRegister;
    cpu.vector.WriteRegister = cpuWriteRegister;
    cpu.vector.Name = "CpuDev";
    cpu.bootPins = GetCpuBootPinConfig();
    Error e = RegisterIODeviceVector(&cpu.vector, "CpuDev");
    if (e != 0)
        console_printf("Error %d Registering CpuDev IODeviceVector\n\r", static_cast<int>(e));
}
