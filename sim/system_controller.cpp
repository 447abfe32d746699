#include "sim/system_controller.h"

#include "chip/at91sam9263.h"
#include "chip/dbgu.h"

namespace sim {

namespace {
// Drivers of the shared system-controller interrupt line.
constexpr uint32_t kPitDriver = 1u << 0;
constexpr uint32_t kRtt0Driver = 1u << 1;
constexpr uint32_t kRtt1Driver = 1u << 2;
constexpr uint32_t kDbguDriver = 1u << 3;

// SMC chip-select reset values: SETUP 0x01010101, PULSE 0x01010101, CYCLE
// 0x00030003, MODE 0x10002003, for each of the chip selects.
RegisterFile smcRegisters()
{
    return RegisterFile(0x200, {{0x00, 0x01010101u}, {0x04, 0x01010101u}, {0x08, 0x00030003u},
                                {0x0C, 0x10002003u}, {0x10, 0x01010101u}, {0x14, 0x01010101u},
                                {0x18, 0x00030003u}, {0x1C, 0x10002003u}, {0x20, 0x01010101u},
                                {0x24, 0x01010101u}, {0x28, 0x00030003u}, {0x2C, 0x10002003u},
                                {0x30, 0x01010101u}, {0x34, 0x01010101u}, {0x38, 0x00030003u},
                                {0x3C, 0x10002003u}});
}
} // namespace

SystemController::SystemController(Scheduler& scheduler, Pmc& pmc, InterruptLines& lines, Bus& bus, Pio& piob,
                                   Pio& pioc)
    : pit_(scheduler, pmc, lines, at91::pid::kSysc, kPitDriver),
      tc0_(scheduler, pmc, lines, at91::pid::kTc012),
      rstc_(scheduler),
      shdwc_(scheduler),
      wdt_(scheduler, rstc_),
      rtt0_(scheduler, lines, at91::pid::kSysc, kRtt0Driver),
      rtt1_(scheduler, lines, at91::pid::kSysc, kRtt1Driver),
      spi0_(scheduler, pmc, at91::pid::kSpi0),
      spi1_(scheduler, pmc, at91::pid::kSpi1),
      smc0_(smcRegisters()),
      smc1_(smcRegisters()),
      matrix_(0x200, {}),
      dbgu_(scheduler, pmc, lines, at91::pid::kSysc, kDbguDriver),
      terminal_(scheduler, 115200.0),
      straps_(piob)
{
    bus.map(at91::kTc0Base, 0x4000, &tc0_, "TC0");
    bus.map(at91::kSpi0Base, 0x4000, &spi0_, "SPI0");
    bus.map(at91::kSpi1Base, 0x4000, &spi1_, "SPI1");
    bus.map(at91::kSmc0Base, 0x200, &smc0_, "SMC0");
    bus.map(at91::kSmc1Base, 0x200, &smc1_, "SMC1");
    bus.map(at91::kMatrixBase, 0x200, &matrix_, "MATRIX");
    bus.map(at91::kDbguBase, 0x200, &dbgu_, "DBGU");
    bus.map(at91::kRstcBase, 0x10, &rstc_, "RSTC");
    bus.map(at91::kShdwcBase, 0x10, &shdwc_, "SHDWC");
    bus.map(at91::kRtt0Base, 0x10, &rtt0_, "RTT0");
    bus.map(at91::kPitBase, 0x10, &pit_, "PIT");
    bus.map(at91::kWdtBase, 0x10, &wdt_, "WDT");
    bus.map(at91::kRtt1Base, 0x10, &rtt1_, "RTT1");

    // The console cable: DTXD (PC31, peripheral A) to the terminal's
    // receiver; the terminal's transmitter idles high on DRXD (PC30).
    dbgu_.setTxdSink([&pioc](bool level) { pioc.setPeripheralOutput(dbgu::kTxdLine, Pio::PeripheralA, true, level); });
    pioc.setPeripheralOutput(dbgu::kTxdLine, Pio::PeripheralA, true, true);
    pioc.addListener(dbgu::kTxdLine, [this](unsigned, bool level) { terminal_.wireChanged(level); });
    pioc.driveExternal(dbgu::kRxdLine, true);
    pioc.addListener(dbgu::kRxdLine, [this](unsigned, bool level) { dbgu_.rxdChanged(level); });
}

} // namespace sim
