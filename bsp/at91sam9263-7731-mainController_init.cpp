// The controller board's own initialisation (BSP_Initialize) and device
// start (BSP_InitializeDevices), part of the mainController unit.
#include "bsp/at91sam9263-7731-mainController.h"

#include "bsp/at91sam926x.h"
#include "bsp/at91sam9263_sw_i2c_params.h"
#include "bsp/at91sam9263_sw_i2c_twidev.h"
#include "bsp/vk_at91sam926x_lcd.h"
#include "bsp/vk_at91sam926x_interrupt.h"
#include "bsp/vk_at91sam926x_spi.h"
#include "chip/aic.h"
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/rstc.h"
#include "chip/system_timers.h"
#include "platform/board_devices.h"
#include "platform/interrupt_controller.h"
#include "platform/klib.h"
#include "platform/network.h"


namespace {

constexpr Value kFirstVector = 5;
constexpr Value kSystemVector = at91::vectorOfPeripheral(at91::pid::kSysc);
constexpr Value kPriority = 256;
constexpr Value kSystemPriority = 257;
constexpr unsigned kStackedLevels = 8;

// Large enough for the store's longest parameter.
constexpr unsigned kParameterBuffer = kEepromMaxDataLength + 1u;

void clearBits(uint32_t address, uint32_t bits) { mmio::write32(address, mmio::read32(address) & ~bits); }

// One EEPROM parameter into a field of the network table. The field keeps
// its default when the parameter is missing or shorter than the field: the
// copy never takes bytes the store did not return.
bool readParameter(uint16_t id, uint8_t* out, unsigned width)
{
    uint8_t data[kParameterBuffer];
    uint8_t length = 0;
    memset(data, 0, sizeof data);
    if (readNetParameter(id, data, &length) != 0 || length < width)
        return false;
    memcpy(out, data, width);
    return true;
}

void readAddressWord(uint16_t id, Value* field)
{
    uint8_t b[4];
    if (readParameter(id, b, 4))
        *field = (Value(b[0]) << 24) | (Value(b[1]) << 16) | (Value(b[2]) << 8) | Value(b[3]);
}

void copyNetworkIdentity()
{
    NetDevsEntry& net = NetDevs[0];
    uint8_t ether[6];
    if (readParameter(8, ether, 6))
        memcpy(net.etherAddress, ether, 6);
    readAddressWord(9, &net.ipAddress);
    readAddressWord(10, &net.secondAddress);
    readAddressWord(11, &net.netmask);
    readAddressWord(12, &net.thirdAddress);
}

void resetAicSources()
{
    for (uint32_t n = 0; n < 32; ++n) {
        mmio::write32(at91::kAicBase + aic::smr(n), 0);
        mmio::write32(at91::kAicBase + aic::svr(n), 0);
    }
}

constexpr uint32_t kPioBases[] = {at91::kPioaBase, at91::kPiobBase, at91::kPiocBase, at91::kPiodBase,
                                  at91::kPioeBase};

void discardPendingLineChanges()
{
    for (uint32_t base : kPioBases)
        (void)mmio::read32(base + pio::PIO_ISR);
}

} // namespace

void BSP_Initialize(void)
{
    CalculatePLLSettings();
    mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 0x1C); // PIOA, PIOB, PIOC/D/E
    resetAicSources();
    clearBits(at91::kRtt0Base + rtt::RTT_MR, rtt::MR_ALMIEN | rtt::MR_RTTINCIEN);
    clearBits(at91::kRtt1Base + rtt::RTT_MR, rtt::MR_ALMIEN | rtt::MR_RTTINCIEN);
    mmio::write32(at91::kWdtBase + wdt::WDT_MR, wdt::MR_WDDIS);
    // RSTC_MR takes a write only with its key, which it does not read back.
    uint32_t rstcMode = mmio::read32(at91::kRstcBase + rstc::RSTC_MR);
    mmio::write32(at91::kRstcBase + rstc::RSTC_MR,
                  (rstcMode & ~(rstc::KEY_MASK | rstc::MR_URSTIEN)) | rstc::KEY);
    mmio::write32(at91::kPmcBase + pmc::PMC_IDR, 0x0F0F);
    discardPendingLineChanges();

    if (AT91SAM926X_InterruptControllerInit() != 0)
        INTERRUPT_PanicHelper(0, kPanicInterruptControllers);
    PrepareInterruptControllers();
    for (Value v = kFirstVector; v < BSP_NumVects(); ++v)
        SetExceptionPriority(v, kPriority);
    if (AT91SAM926X_InitializeTimer() != 0)
        INTERRUPT_PanicHelper(0, kPanicTimers);
    AT91SAM926X_SpiInit();
    dev_at91sam926x_twi_init(1);
    copyNetworkIdentity();
    SetExceptionPriority(kSystemVector, kSystemPriority);
    EnableVector(kSystemVector);
    for (unsigned i = 0; i < kStackedLevels; ++i)
        mmio::write32(at91::kAicBase + aic::AIC_EOICR, mmio::read32(at91::kAicBase + aic::AIC_EOICR));
}

Error BSP_InitializeDevices(void)
{
    dev_at91sam926x_serial_init(0, 115200);
    AT91SAM926X_InitializeLCD();
    AT91SAM926X_InitializeUSBHost();
    return AT91SAM926X_InitializeUSBDevice();
}
