#include "sim/board.h"

#include "chip/at91sam9263.h"
#include "chip/can.h"
#include "chip/nand.h"
#include "chip/pio.h"

#include <string>

namespace sim {

namespace {

// CCFG_EBI0CSA gives chip select 3 to the NAND flash logic and SMC0's chip
// select 3 drives an 8-bit device by its read and write strobes with a
// cycle set: only then does the NAND chip see the window's accesses.
bool nandWindowSetUp(const RegisterFile& smc0, const RegisterFile& matrix)
{
    using namespace nand_window;
    uint32_t mode = smc0.value(SMC_MODE_CS3);
    return (matrix.value(CCFG_EBI0CSA) & EBI0CSA_CS3A) != 0 &&
           (mode & MODE_READ_WRITE_BY_STROBES) == MODE_READ_WRITE_BY_STROBES && (mode & MODE_DBW_MASK) == 0 &&
           smc0.value(SMC_CYCLE_CS3) != 0;
}

} // namespace

Board::Board() : bus_(scheduler_, faults_), aic_(lines_)
{
    bus_.map(at91::kAicBase, 0x200, &aic_, "AIC");
    static const char* const pioNames[5] = {"PIOA", "PIOB", "PIOC", "PIOD", "PIOE"};
    static const uint32_t pioBases[5] = {at91::kPioaBase, at91::kPiobBase, at91::kPiocBase, at91::kPiodBase,
                                         at91::kPioeBase};
    for (unsigned i = 0; i < 5; ++i) {
        // PIOC, PIOD and PIOE share one interrupt source.
        unsigned source = i < 2 ? at91::pid::kPioa + i : at91::pid::kPiocde;
        uint32_t driverBit = i < 2 ? 1u : 1u << (i - 2);
        pios_[i] = std::make_unique<Pio>(scheduler_, lines_, source, driverBit, pioNames[i]);
        bus_.map(pioBases[i], 0x200, pios_[i].get(), pioNames[i]);
    }
    bus_.map(at91::kPmcBase, 0x100, &pmc_, "PMC");

    static const char* const usartNames[3] = {"USART0", "USART1", "USART2"};
    static const uint32_t usartBases[3] = {at91::kUsart0Base, at91::kUsart1Base, at91::kUsart2Base};
    static const unsigned usartPids[3] = {at91::pid::kUs0, at91::pid::kUs1, at91::pid::kUs2};
    for (unsigned i = 0; i < 3; ++i) {
        usarts_[i] = std::make_unique<Usart>(scheduler_, faults_, pmc_, lines_, usartPids[i], usartNames[i]);
        bus_.map(usartBases[i], 0x4000, usarts_[i].get(), usartNames[i]);
    }

    // USART0: TXD0 PA26, RXD0 PA27, driver enable PA28.
    // USART1: TXD1 PD0, RXD1 PD1, driver enable PD7.
    // USART2: TXD2 PD2, RXD2 PD3, driver enable PD5.
    wireSerialPort(0, pio('A'), 26, 27, 28);
    wireSerialPort(1, pio('D'), 0, 1, 7);
    wireSerialPort(2, pio('D'), 2, 3, 5);

    // CAN: the controller's CANTX reaches the transceiver only while PA13
    // is given to peripheral A; CANRX always sees the bus.
    canBus_ = std::make_unique<CanBus>(scheduler_, 1000.0);
    can_ = std::make_unique<CanController>(scheduler_, faults_, pmc_, lines_, at91::pid::kCan);
    bus_.map(at91::kCanBase, 0x4000, can_.get(), "CAN");
    Pio* pioa = pios_[0].get();
    can_->setTxConnected([pioa] {
        return pioa->peripheralOwns(can::kTxLine) && (pioa->read(pio::PIO_ABSR) & (1u << can::kTxLine)) == 0;
    });
    can_->attach(*canBus_);

    // I2C: SDA PB4, SCL PB5, pulled up on the board; the 24LC16 on it.
    i2c_ = std::make_unique<I2cBus>(scheduler_, pio('B'), 4, 5);
    eeprom_ = std::make_unique<Eeprom24lc16>(scheduler_, *i2c_);

    system_ = std::make_unique<SystemController>(scheduler_, pmc_, lines_, bus_, pio('B'), pio('C'));

    // The NAND flash answers once chip select 3 is set up for it.
    nand_ = std::make_unique<NandFlash>(scheduler_, faults_);
    bus_.map(nand::kWindowBase, nand::kWindowSize, nand_.get(), "NAND");
    SystemController* system = system_.get();
    nand_->setWindowEnabled([system] { return nandWindowSetUp(system->smc(0), system->matrix()); });
}

Pio& Board::pio(char controller) { return *pios_[controller - 'A']; }

void Board::wireSerialPort(unsigned index, Pio& pio, unsigned txd, unsigned rxd, unsigned de)
{
    SerialPort& port = ports_[index];
    port.usart = usarts_[index].get();
    port.pio = &pio;
    port.txdLine = txd;
    port.rxdLine = rxd;
    port.driverEnableLine = de;
    port.line = std::make_unique<Rs485Line>(scheduler_);

    // The transceiver: its driver input is the TXD pin, its enable the
    // driver-enable pin, and its receiver output (always enabled) drives
    // the RXD pin.
    // The driver enable has a pull-down on the board, so an unconfigured port
    // leaves the bus alone.
    pio.setBoardPull(de, false);
    Rs485Line* line = port.line.get();
    port.fixtureNode = line->attach(
        std::string("fixture ") + port.usart->name(),
        [&pio, rxd](bool level) { pio.driveExternal(rxd, level); }, true);
    Rs485Line::NodeId node = port.fixtureNode;
    auto driveLine = [&pio, line, node, txd, de](unsigned, bool) {
        line->drive(node, pio.level(de), pio.level(txd));
    };
    pio.addListener(txd, driveLine);
    pio.addListener(de, driveLine);
    Usart* usart = port.usart;
    pio.addListener(rxd, [usart](unsigned, bool level) { usart->rxdChanged(level); });
    usart->setTxdSink([&pio, txd](bool level) { pio.setPeripheralOutput(txd, Pio::PeripheralA, true, level); });
    pio.setPeripheralOutput(txd, Pio::PeripheralA, true, true);
    pio.driveExternal(rxd, line->level());
    line->drive(node, pio.level(de), pio.level(txd));

    port.controller = std::make_unique<DmxController>(scheduler_, *line);
}

} // namespace sim
