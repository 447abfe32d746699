// The simulated controller board: the SoC's peripherals on their bus and the
// world around them. Each USART's lines go through an RS-485 transceiver to
// a line with a DMX/RDM controller at its far end.
#pragma once

#include "sim/aic.h"
#include "sim/bus.h"
#include "sim/can_bus.h"
#include "sim/can_controller.h"
#include "sim/dmx_controller.h"
#include "sim/eeprom_24lc16.h"
#include "sim/faults.h"
#include "sim/i2c_bus.h"
#include "sim/interrupt_lines.h"
#include "sim/nand_flash.h"
#include "sim/pio.h"
#include "sim/pmc.h"
#include "sim/system_controller.h"
#include "sim/rs485.h"
#include "sim/scheduler.h"
#include "sim/usart.h"

#include <memory>

namespace sim {

class Board {
public:
    // One serial port of the board with its transceiver and line.
    struct SerialPort {
        Usart* usart;
        Pio* pio;
        unsigned txdLine;
        unsigned rxdLine;
        unsigned driverEnableLine;
        std::unique_ptr<Rs485Line> line;
        std::unique_ptr<DmxController> controller;
        Rs485Line::NodeId fixtureNode;
    };

    Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Scheduler& scheduler() { return scheduler_; }
    Bus& bus() { return bus_; }
    Faults& faults() { return faults_; }
    InterruptLines& interruptLines() { return lines_; }
    // The interrupt controller between the peripheral sources and the processor.
    Aic& aic() { return aic_; }
    Pmc& pmc() { return pmc_; }
    Pio& pio(char controller); // 'A' to 'E'
    Usart& usart(unsigned index) { return *usarts_[index]; }
    // USART0 (console port, never a DMX port), USART1, USART2.
    SerialPort& serialPort(unsigned usartIndex) { return ports_[usartIndex]; }
    // The CAN controller and the bus its transceiver is on (1 Mbit/s).
    CanController& canController() { return *can_; }
    CanBus& canBus() { return *canBus_; }
    // The I2C bus on PB4 (SDA) and PB5 (SCL) with the 24LC16 EEPROM on it.
    I2cBus& i2cBus() { return *i2c_; }
    Eeprom24lc16& eeprom() { return *eeprom_; }

    // The timers, reset and shutdown controllers, SPI, memory controllers,
    // debug unit with its console cable, and the strap links.
    SystemController& system() { return *system_; }

    // The NAND flash on EBI0 chip select 3.
    NandFlash& nand() { return *nand_; }

    Time now() const { return scheduler_.now(); }
    void runFor(Time duration) { scheduler_.runUntil(scheduler_.now() + duration); }
    void runUntil(Time t) { scheduler_.runUntil(t); }

private:
    void wireSerialPort(unsigned index, Pio& pio, unsigned txd, unsigned rxd, unsigned de);

    Scheduler scheduler_;
    Faults faults_;
    Bus bus_;
    InterruptLines lines_;
    Aic aic_;
    Pmc pmc_;
    std::unique_ptr<Pio> pios_[5];
    std::unique_ptr<Usart> usarts_[3];
    SerialPort ports_[3];
    std::unique_ptr<CanBus> canBus_;
    std::unique_ptr<CanController> can_;
    std::unique_ptr<I2cBus> i2c_;
    std::unique_ptr<Eeprom24lc16> eeprom_;

    std::unique_ptr<SystemController> system_;

    std::unique_ptr<NandFlash> nand_;
};

} // namespace sim
