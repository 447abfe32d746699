// The board-level parts around the processor that bring-up touches: the
// system controller's timers (PIT, RTT0, RTT1, WDT) and its reset and
// shutdown controllers, the timer counter block 0, SPI0 and SPI1, the
// static memory controllers and the bus matrix's chip configuration, the
// debug unit with the console cable and a terminal at its far end
// (115200 baud), and the strap links on PIOB. Each is mapped on the bus at
// the chip's address; the system controller's sources share one interrupt
// line (peripheral identifier 1).
#pragma once

#include "sim/bus.h"
#include "sim/dbgu.h"
#include "sim/interrupt_lines.h"
#include "sim/pio.h"
#include "sim/pit.h"
#include "sim/pmc.h"
#include "sim/real_time_timer.h"
#include "sim/register_file.h"
#include "sim/reset_controller.h"
#include "sim/shutdown_controller.h"
#include "sim/spi.h"
#include "sim/strap_links.h"
#include "sim/timer_counter.h"
#include "sim/watchdog.h"

namespace sim {

class SystemController {
public:
    SystemController(Scheduler& scheduler, Pmc& pmc, InterruptLines& lines, Bus& bus, Pio& piob, Pio& pioc);

    Pit& pit() { return pit_; }
    TimerCounter& tc0() { return tc0_; }
    ResetController& rstc() { return rstc_; }
    ShutdownController& shdwc() { return shdwc_; }
    Watchdog& wdt() { return wdt_; }
    RealTimeTimer& rtt(unsigned n) { return n == 0 ? rtt0_ : rtt1_; }
    Spi& spi(unsigned n) { return n == 0 ? spi0_ : spi1_; }
    RegisterFile& smc(unsigned n) { return n == 0 ? smc0_ : smc1_; }
    RegisterFile& matrix() { return matrix_; }
    Dbgu& dbgu() { return dbgu_; }
    ConsoleTerminal& terminal() { return terminal_; }
    StrapLinks& straps() { return straps_; }

private:
    Pit pit_;
    TimerCounter tc0_;
    ResetController rstc_;
    ShutdownController shdwc_;
    Watchdog wdt_;
    RealTimeTimer rtt0_;
    RealTimeTimer rtt1_;
    Spi spi0_;
    Spi spi1_;
    RegisterFile smc0_;
    RegisterFile smc1_;
    RegisterFile matrix_;
    Dbgu dbgu_;
    ConsoleTerminal terminal_;
    StrapLinks straps_;
};

} // namespace sim
