// The DMX port as a device: its register and status tables, the
// read-and-clear registers, command 5's configuration condition, and the
// initialisation with its failure paths.
#include "support/dmx_port.h"

#include "bsp/at91sam926x.h"
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pdc.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/usart.h"
#include "kernel/7731-kernel/src/at91sam926x_dmx.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

// Filler put into an output variable before a call, so that a later comparison shows whether the
// call stored anything. A register that answers 1 must leave it in place.
constexpr Value kUntouched = 0xDEADBEEF;

using DmxRegisters = BootedBoard;

// --- read table ------------------------------------------------------------

struct ReadCase {
    Value reg;
    Error answer;
    // Compared on the error path too: a case with answer 1 expects the filler back, which proves
    // that a refused read does not write through the pointer.
    Value value; // after initialisation; kUntouched when nothing is stored
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << "register " << c.reg; }

class ReadTable : public BootedBoard, public ::testing::WithParamInterface<ReadCase> {
};

TEST_P(ReadTable, AfterInitialisation)
{
    const ReadCase& c = GetParam();
    Value value = kUntouched;
    EXPECT_EQ(ReadIODeviceRegister(port1.device(), c.reg, &value), c.answer);
    EXPECT_EQ(value, c.value);
    // Port 2 starts the same way.
    value = kUntouched;
    EXPECT_EQ(ReadIODeviceRegister(port2.device(), c.reg, &value), c.answer);
    EXPECT_EQ(value, c.value);
}

// The large numbers check that the whole 32-bit register number is compared. 0x80000001 shares its
// low bits with register 1, yet must answer 1 where register 1 answers 0. Registers 0, 2, 18 and
// 19 have no readable value either.
INSTANTIATE_TEST_SUITE_P(DmxRegisters, ReadTable,
                         ::testing::Values(ReadCase{0, 1, kUntouched}, ReadCase{1, 0, 0}, ReadCase{2, 1, kUntouched},
                                           ReadCase{3, 0, 0}, ReadCase{4, 0, 0}, ReadCase{5, 0, 512},
                                           ReadCase{6, 0, 0}, ReadCase{7, 0, 0}, ReadCase{8, 0, 0},
                                           ReadCase{9, 0, 0}, ReadCase{10, 0, 0}, // end slot 1, minus 1
                                           ReadCase{11, 0, 0}, ReadCase{12, 0, 0}, ReadCase{13, 0, 0},
                                           ReadCase{14, 0, 0}, ReadCase{15, 0, 0}, ReadCase{16, 0, 0},
                                           ReadCase{17, 0, 0}, ReadCase{18, 1, kUntouched},
                                           ReadCase{19, 1, kUntouched}, ReadCase{0x80000001u, 1, kUntouched},
                                           ReadCase{0xFFFFFFFFu, 1, kUntouched}));

// --- write table -----------------------------------------------------------

struct WriteCase {
    Value reg, value;
    // The register to read back is given separately from the one written, although the cases below
    // use the same number for both.
    Value readReg, expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << "register " << c.reg << " := " << c.value; }

class WriteTable : public BootedBoard, public ::testing::WithParamInterface<WriteCase> {
};

TEST_P(WriteTable, StoresWhatTheTableSays)
{
    const WriteCase& c = GetParam();
    // The answer is 0 even for values the port does not take, such as 514 for register 10. Only
    // the read back shows whether the value was stored.
    EXPECT_EQ(WriteIODeviceRegister(port1.device(), c.reg, c.value), 0u);
    // The check on the other port after this one expects 0, so a register may join the table only
    // if it starts at 0. Register 5, which starts at 512, could not.
    EXPECT_EQ(port1.read(c.readReg), c.expected);
    // The other port keeps its initial value.
    EXPECT_EQ(port2.read(c.readReg), 0u);
}

// The cases show four kinds of storing. Register 10 keeps the value minus 1 and ignores anything
// outside 1 to 513, so 101 reads as 100 and 514 changes nothing. Register 11 is capped, so 600
// reads as 512. Register 12 keeps the low 16 bits, so 0x12345678 reads as 0x5678. Registers 14 to
// 16 reduce any nonzero value to 1, even 0x80000000. Registers 7 and 13 keep all 32 bits.
INSTANTIATE_TEST_SUITE_P(
    DmxRegisters, WriteTable,
    ::testing::Values(WriteCase{7, 5, 7, 5}, WriteCase{7, 0xFFFFFFFFu, 7, 0xFFFFFFFFu},
                      WriteCase{10, 513, 10, 512}, WriteCase{10, 1, 10, 0}, WriteCase{10, 101, 10, 100},
                      WriteCase{10, 0, 10, 0},    // out of range: end slot stays 1
                      WriteCase{10, 514, 10, 0},  // likewise
                      WriteCase{10, 0xFFFFFFFFu, 10, 0},
                      WriteCase{11, 100, 11, 100}, WriteCase{11, 511, 11, 511}, WriteCase{11, 512, 11, 512},
                      WriteCase{11, 600, 11, 512}, WriteCase{11, 0xFFFFFFFFu, 11, 512},
                      WriteCase{12, 0x12345678u, 12, 0x5678}, WriteCase{12, 0xFFFF, 12, 0xFFFF},
                      WriteCase{13, 0xDEADBEEFu, 13, 0xDEADBEEFu}, WriteCase{14, 7, 14, 1}, WriteCase{14, 0, 14, 0},
                      WriteCase{15, 2, 15, 1}, WriteCase{15, 0x80000000u, 15, 1}, WriteCase{16, 1, 16, 1},
                      WriteCase{16, 0, 16, 0}));

// The port's observable state: every register that a read does not clear,
// both status transfers, and the line's driver.
struct Snapshot {
    // Values in the order of the list in snapshot(), so index 1 holds register 3, not register 1.
    std::vector<Value> registers;
    // Both arrays take 32 bytes. The event record is only 24 bytes long, so the last 8 bytes of
    // event repeat the start of the statistics.
    std::array<uint8_t, 32> event{}, statistics{};
    bool driving = false;
    bool operator==(const Snapshot& o) const
    {
        return registers == o.registers && event == o.event && statistics == o.statistics && driving == o.driving;
    }
};

// Taking a snapshot must not alter the port, because tests compare two of them and then still
// expect the counters intact. Registers 4, 8 and 9 are therefore left out of the list: reading
// them would clear them.
Snapshot snapshot(DmxPort& port)
{
    Snapshot s;
    for (Value reg : {1, 3, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16})
        s.registers.push_back(port.read(reg));
    EXPECT_EQ(ReadIODeviceStatus(port.device(), 1, s.event.data(), 32), 0u);
    EXPECT_EQ(ReadIODeviceStatus(port.device(), 2, s.statistics.data(), 32), 0u);
    s.driving = port.serial().line->driving(port.serial().fixtureNode);
    return s;
}

// Puts the port in a state where every counter has something to lose.
void busyPort(harness::SimulatedBoard& board, DmxPort& port)
{
    // The counters are built up after the settings are written. The values for registers 12 to 14
    // are nonzero so that an unwanted reset to the initial 0 would show.
    port.configure(20, 30, 1);
    port.write(12, 0x1234);
    port.write(13, 0x56789ABC);
    port.write(14, 1);
    auto frame = dmxFrame(512);
    // A frame is judged at the break after it. The first of the four only introduces a new length
    // and counts as an error. The next two are accepted, and the fourth is accepted at the break
    // of the packet sent below, which gives 3 accepted frames.
    sendFrames(port.controller(), frame, 4);
    port.controller().packet(dmxFrame(40, 0x17)); // a refused start code
    runUntilSent(board, port.controller());
}

TEST_F(DmxRegisters, WritesOutsideTheTableChangeNothing)
{
    busyPort(board, port1);
    // Taken before the writes and compared after them. Registers 4, 8 and 9 are not part of it and
    // are read at the very end instead.
    Snapshot before = snapshot(port1);
    ASSERT_EQ(before.registers[1], 2u); // mode 2 after the refused start code
    // The list mixes registers that can be read but not written, such as 4, 8 and 9, with numbers
    // that do not exist. Writing 0 to a counter must not clear it, which the last three reads of
    // the test confirm.
    for (Value reg : {0u, 1u, 2u, 4u, 5u, 6u, 8u, 9u, 17u, 19u, 20u, 100u, 0x10000u, 0xFFFFFFFFu})
        for (Value value : {0u, 1u, 3u, 0xFFFFFFFFu})
            EXPECT_EQ(WriteIODeviceRegister(port1.device(), reg, value), 0u) << reg;
    // Register 18 outside firmware reception does nothing either.
    EXPECT_EQ(WriteIODeviceRegister(port1.device(), 18, 1), 0u);
    // Command values the table does not have.
    for (Value command : {0u, 2u, 4u, 6u, 8u, 9u, 255u, 0x103u, 0xFFFFFFFFu})
        EXPECT_EQ(WriteIODeviceRegister(port1.device(), 3, command), 0u) << command;
    // Gives a delayed effect time to show before the comparison. Among the commands just written,
    // 0x103 has the low byte of command 3, so it would start the receiver if only that byte were
    // looked at.
    board.runFor(kMs);
    EXPECT_TRUE(snapshot(port1) == before);
    // These reads clear what they return, so they come last. The expected values are what
    // busyPort() left: 3 accepted frames and 2 errors, namely the first frame's new length and the
    // refused start code.
    EXPECT_EQ(port1.read(4), 3u);
    EXPECT_EQ(port1.read(8), 2u);
    EXPECT_EQ(port1.read(9), 0u);
}

// --- read-and-clear registers ----------------------------------------------

struct ClearCase {
    const char* name;
    // Runs on a freshly booted board and must leave the line finished, since the registers are
    // read straight after it returns.
    void (*scenario)(harness::SimulatedBoard&, DmxPort&);
    Value reg;
    Value first;
    // A byte offset into the event record. The test divides it by 4 to get the word, so 16 is word
    // 4 and 20 is word 5.
    int eventOffset; // where status 1 shows the word, -1 when it does not
};

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

// Four frames give a count of 3, because the first one only introduces its length. Without
// closeLastFrame() the fourth would still be waiting for the break that ends it and the count
// would be 2.
void acceptThree(harness::SimulatedBoard& board, DmxPort& port)
{
    port.configure(1, 16, 1);
    sendFrames(port.controller(), dmxFrame(512), 4);
    closeLastFrame(port.controller());
    runUntilSent(board, port.controller());
}

// Each packet adds one error for a different reason, so the sum of 3 shows that all three reasons
// feed the same counter. The short frame comes last and needs closeLastFrame() to be judged at
// all.
void threeErrors(harness::SimulatedBoard& board, DmxPort& port)
{
    port.configure(1, 16, 1);
    port.controller().packet(dmxFrame(512)); // new length: 1
    port.controller().packet(dmxFrame(40, 0x55)); // refused start code: 1
    port.controller().packet(dmxFrame(31));       // frame too short: 1 (judged at the break after it)
    closeLastFrame(port.controller());
    runUntilSent(board, port.controller());
}

// One frame is enough: its length is new, so it is rejected and register 9 holds 2. More frames
// must not follow, since after the accepted frames of busyPort() the same register reads 0.
void rejectedFrame(harness::SimulatedBoard& board, DmxPort& port)
{
    port.configure(1, 16, 1);
    port.controller().packet(dmxFrame(512));
    closeLastFrame(port.controller());
    runUntilSent(board, port.controller());
}

// Builds the packet by hand so that it can break off with a bad byte. After 100 good bytes the
// framing error must set register 9 to 1 and raise register 8 to 2, without waiting for another
// break.
void lineErrorInFrame(harness::SimulatedBoard& board, DmxPort& port)
{
    port.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    auto& c = port.controller();
    // At the line rate of 250000 baud a bit lasts 4 us, so the low period is 44 bit times, far
    // longer than a character, and the high period after it is 3 bit times.
    c.space(176 * kUs);
    c.mark(12 * kUs);
    c.bytes(frame.data(), 100);
    c.framingError(0x42);
    runUntilSent(board, c);
}

class ReadAndClear : public BootedBoard, public ::testing::WithParamInterface<ClearCase> {
};

TEST_P(ReadAndClear, ReadGivesTheCountThenZero)
{
    const ClearCase& c = GetParam();
    c.scenario(board, port1);
    // The count in register 4 has no word in the event record, so its case carries -1 and skips
    // both status checks.
    if (c.eventOffset >= 0) {
        // Reading status 1 clears nothing.
        for (int i = 0; i < 2; ++i) {
            std::array<uint32_t, 6> e{};
            ASSERT_EQ(ReadIODeviceStatus(port1.device(), 1, e.data(), 24), 0u);
            EXPECT_EQ(e[c.eventOffset / 4], c.first);
        }
    }
    // The first read returns the count and clears it, so the second must return 0. Nothing may
    // happen on the line between the two, which is why the scenario has to run to its end first.
    EXPECT_EQ(port1.read(c.reg), c.first);
    EXPECT_EQ(port1.read(c.reg), 0u);
    if (c.eventOffset >= 0) {
        std::array<uint32_t, 6> e{};
        ASSERT_EQ(ReadIODeviceStatus(port1.device(), 1, e.data(), 24), 0u);
        // The register and the status word show the same count: clearing it through the register
        // also empties the word in the record.
        EXPECT_EQ(e[c.eventOffset / 4], 0u);
    }
    // Port 2 saw none of it.
    EXPECT_EQ(port2.read(c.reg), 0u);
}

// The line error scenario appears twice because it affects two registers, and each case reads just
// one of them on its own board.
INSTANTIATE_TEST_SUITE_P(DmxRegisters, ReadAndClear,
                         ::testing::Values(ClearCase{"FramesSinceRead", acceptThree, 4, 3, -1},
                                           ClearCase{"ErrorCount", threeErrors, 8, 3, 16},
                                           ClearCase{"RejectedFrameState", rejectedFrame, 9, 2, 20},
                                           ClearCase{"LineErrorState", lineErrorInFrame, 9, 1, 20},
                                           ClearCase{"LineErrorCountsTwo", lineErrorInFrame, 8, 2, 16}),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

// --- status transfers ------------------------------------------------------

TEST_F(DmxRegisters, StatusTransfers)
{
    busyPort(board, port1);
    const Value modeNow = port1.read(3);
    const Value kindNow = port1.read(1);

    // Status 1, 24 bytes: the event record exactly.
    std::array<uint32_t, 8> event{};
    event.fill(kUntouched);
    ASSERT_EQ(ReadIODeviceStatus(port1.device(), 1, event.data(), 24), 0u);
    EXPECT_EQ(event[0], modeNow);
    EXPECT_EQ(event[1], 2u); // frameKind: abandoned packet
    EXPECT_EQ(event[2], kindNow);
    EXPECT_EQ(event[3], 0u); // rxState: waiting for a break
    EXPECT_EQ(event[4], 2u); // the first universe and the refused start code
    EXPECT_EQ(event[5], 0u);
    EXPECT_EQ(event[6], kUntouched);

    std::array<uint32_t, 8> stats{};
    ASSERT_EQ(ReadIODeviceStatus(port1.device(), 2, stats.data(), 32), 0u);
    EXPECT_EQ(stats[0], 0u);       // rdmChecksumErrors
    EXPECT_EQ(stats[1], 0u);       // rdmPacketsAccepted
    EXPECT_EQ(stats[2], 3u);       // dmxFramesAccepted
    EXPECT_EQ(stats[3], 0u);       // rdmRequestsRefused
    EXPECT_EQ(stats[4], 5u);       // breakCount
    EXPECT_EQ(stats[5], 513u);     // acceptedLength
    EXPECT_EQ(stats[6], 513u);     // candidateLength
    EXPECT_EQ(stats[7], 0u);       // candidateRepeats

    // Status 1 longer than the record runs on into the statistics.
    std::array<uint32_t, 8> longer{};
    ASSERT_EQ(ReadIODeviceStatus(port1.device(), 1, longer.data(), 32), 0u);
    EXPECT_EQ(std::memcmp(longer.data(), event.data(), 24), 0);
    EXPECT_EQ(longer[6], stats[0]);
    EXPECT_EQ(longer[7], stats[1]);

    // Shorter transfers: the first bytes only.
    for (Value length : {1u, 3u, 13u, 23u}) {
        std::array<uint8_t, 32> part;
        part.fill(0xA5);
        ASSERT_EQ(ReadIODeviceStatus(port1.device(), 2, part.data(), length), 0u);
        EXPECT_EQ(std::memcmp(part.data(), stats.data(), length), 0) << length;
        EXPECT_EQ(part[length], 0xA5) << length;
    }

    // Other status numbers answer 0 and copy nothing.
    std::array<uint8_t, 32> filled;
    filled.fill(0xA5);
    for (Value status : {3u, 4u, 100u, 0xFFFFFFFFu}) {
        std::array<uint8_t, 32> none = filled;
        EXPECT_EQ(ReadIODeviceStatus(port1.device(), status, none.data(), 32), 0u) << status;
        EXPECT_EQ(none, filled) << status;
    }

    // Status 0 is the framework's: the device name.
    char name[32] = {};
    EXPECT_EQ(ReadIODeviceStatus(port1.device(), 0, name, sizeof name), 0u);
    EXPECT_STREQ(name, "DmxDev1");

    // Write status answers 0 and does nothing.
    std::array<uint8_t, 32> junk;
    junk.fill(0xFF);
    Snapshot before = snapshot(port1);
    for (Value status : {0u, 1u, 2u, 3u, 0xFFFFFFFFu})
        EXPECT_EQ(WriteIODeviceStatus(port1.device(), status, junk.data(), 32), 0u);
    EXPECT_TRUE(snapshot(port1) == before);
}

// --- command 5 and the configuration flags ------------------------------------

struct ConfigCase {
    const char* name;
    // Register 0 can stand for no write because it has no entry in the register table.
    Value reg, value; // written before command 5; reg 0 writes nothing
    bool turnsToTransmit;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class CommandFive : public BootedBoard, public ::testing::WithParamInterface<ConfigCase> {
};

TEST_P(CommandFive, TurnsTheLineOnlyOnceThePortIsConfigured)
{
    // The parameter says which single write comes before command 5, so each case tests one
    // condition on its own.
    const ConfigCase& c = GetParam();
    if (c.reg != 0)
        port1.write(c.reg, c.value);
    port1.write(3, 5);
    // Long enough for about 250 bit times, so a character sent by mistake would have reached the
    // line record before it is examined.
    board.runFor(kMs);
    auto& serial = port1.serial();
    // The bus driver and the transmitter must agree: either both are on or command 5 left both
    // off.
    EXPECT_EQ(serial.line->driving(serial.fixtureNode), c.turnsToTransmit);
    EXPECT_EQ(serial.usart->transmitterEnabled(), c.turnsToTransmit);
    // Nothing is sent: the fixture's TXD never goes low.
    for (const auto& record : serial.line->record()) {
        // The record covers every node on the line, so only entries from the fixture's own node
        // are checked. An idle line is high, and a start bit or a break would appear as a low
        // entry.
        if (record.node == serial.fixtureNode) {
            EXPECT_NE(record.kind, sim::Rs485Line::Record::Kind::Low);
        }
    }
    // The record does not change.
    EXPECT_EQ(port1.read(3), c.reg == 3 && c.value == 3 ? 3u : 0u);
    EXPECT_FALSE(port2.serial().line->driving(port2.serial().fixtureNode));
}

// Command 3 and writes to registers 10 to 13 each count as configuration. Registers 7 and 14 to 16
// and command 1 do not, so after them command 5 has no effect on the line.
INSTANTIATE_TEST_SUITE_P(
    DmxRegisters, CommandFive,
    ::testing::Values(ConfigCase{"NothingConfigured", 0, 0, false}, ConfigCase{"ReceiverStarted", 3, 3, true},
                      // Register 10 marks the port configured even with a value it does not store.
                      ConfigCase{"EndSlotWritten", 10, 0, true}, ConfigCase{"FootprintWritten", 11, 16, true},
                      ConfigCase{"ManufacturerWritten", 12, 1, true}, ConfigCase{"DeviceWritten", 13, 1, true},
                      ConfigCase{"OnlyTheDivider", 7, 1, false}, ConfigCase{"OnlyMute", 14, 1, false},
                      ConfigCase{"OnlyRdmEnable", 15, 1, false}, ConfigCase{"OnlyFirmwareEnable", 16, 1, false},
                      ConfigCase{"CommandOneIsNoConfiguration", 3, 1, false}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

// --- initialisation ------------------------------------------------------

TEST_F(DmxRegisters, AfterBootThePortsAreIdleWithTheBusReleased)
{
    // The driver registers its ports at boot without starting them, so the receiver stays off
    // until command 3 and neither port holds the shared bus.
    for (DmxPort* port : {&port1, &port2}) {
        auto& serial = port->serial();
        EXPECT_FALSE(serial.usart->receiverEnabled());
        EXPECT_FALSE(serial.usart->transmitterEnabled());
        EXPECT_FALSE(serial.line->driving(serial.fixtureNode));
        EXPECT_EQ(serial.usart->read(usart::US_IMR), 0u);
        EXPECT_EQ(serial.usart->read(usart::US_MR), 0x8C1u);
    }
    // Port 1 of the driver ("DmxDev0", on the console's USART) is never started.
    IODevice none = nullptr;
    EXPECT_NE(RequestIODevice("DmxDev0", &none), Success);
    EXPECT_FALSE(board.board().usart(0).receiverEnabled());
    // The driver prints its name when it reports a failure, so a console without it means that
    // both ports registered quietly.
    EXPECT_EQ(board.console().find("Dmx"), std::string::npos) << board.console();

    // Command 3 turns the receiver on: 8N1 at the line rate, break and
    // framing-error interrupts only.
    port1.write(3, 3);
    auto& usart1 = *port1.serial().usart;
    EXPECT_TRUE(usart1.receiverEnabled());
    EXPECT_FALSE(usart1.transmitterEnabled());
    EXPECT_EQ(usart1.read(usart::US_IMR), usart::RXBRK | usart::FRAME);
    // 1 / 250000 s is 4000 ns. The tolerance is needed because the divisor is a whole number: with
    // a quotient of 25.006 rounded to 25 the bit is slightly too short.
    EXPECT_NEAR(usart1.format().bitNs, 4000.0, 4000.0 * 0.01);
    // Counted in half bits, so 2 means one stop bit.
    EXPECT_EQ(usart1.format().stopHalfBits, 2u);
    // Starting one port must not start the other.
    EXPECT_FALSE(board.board().serialPort(2).usart->receiverEnabled());
}

TEST_F(DmxRegisters, PortNumbersOutsideOneToThreeAnswerOne)
{
    // 0 and 4 lie just outside the valid range on either side. The call happens after boot, while
    // the real ports are already registered, so a refusal must also leave them alone.
    for (Value port : {0u, 4u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(dev_at91sam926x_dmx_init(port, 250000), 1u) << port;
    EXPECT_EQ(board.console().find("Dmx"), std::string::npos) << board.console();
    // The running ports did not notice.
    port1.configure(1, 16, 1);
    // Two frames give one accepted frame, since the first only introduces its length.
    sendFrames(port1.controller(), dmxFrame(512), 2);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    EXPECT_EQ(port1.read(4), 1u);
}

// Clock divisor: master clock / (16 x 250000), to the nearest integer.
struct ClockCase {
    const char* name;
    uint32_t pllar, mckr;
    // Expected content of the baud rate register. The cases that stop the system set it to 0 and
    // do not read it.
    uint32_t divisor;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

// Not based on BootedBoard, because the clock registers have to be set before the board boots.
class BaudDivisor : public ::testing::TestWithParam<ClockCase> {
};

TEST_P(BaudDivisor, FromTheMasterClockTheBootLoaderLeft)
{
    const ClockCase& c = GetParam();
    harness::SimulatedBoard board;
    // Must come before boot(): the driver works out its divisor during initialisation from the
    // clock setting it finds then.
    board.board().pmc().setBootState(c.pllar, 0x10803F0Bu, c.mckr);
    board.boot();
    ASSERT_FALSE(board.stopped()) << board.console();
    EXPECT_EQ(board.board().usart(1).read(usart::US_BRGR), c.divisor);
    EXPECT_EQ(board.board().usart(2).read(usart::US_BRGR), c.divisor);
    EXPECT_TRUE(board.board().faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    DmxRegisters, BaudDivisor,
    ::testing::Values(ClockCase{"Usual100MHz", 0x206DBF09u, 0x102u, 25},      // 25.006
                      ClockCase{"HalfWayRoundsUp", 0x2063BF08u, 0x102u, 26},  // 25.57
                      ClockCase{"RoundsUpFromBelow", 0x2078BF0Au, 0x102u, 25}, // 24.76
                      ClockCase{"Quarter", 0x206DBF09u, 0x202u, 13}),         // 12.50
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

class MasterClockZero : public ::testing::TestWithParam<ClockCase> {
};

TEST_P(MasterClockZero, StopsTheSystem)
{
    const ClockCase& c = GetParam();
    harness::SimulatedBoard board;
    board.board().pmc().setBootState(c.pllar, 0x10803F0Bu, c.mckr);
    board.boot();
    // A clock of 0 gives no usable divisor, and the system must panic rather than go on with a
    // wrong line rate.
    EXPECT_TRUE(board.stopped());
    EXPECT_NE(board.console().find("Kernel panic"), std::string::npos) << board.console();
    IODevice device = nullptr;
    // The stop comes before either device name is registered, so both requests must fail.
    EXPECT_NE(RequestIODevice("DmxDev1", &device), Success);
    EXPECT_NE(RequestIODevice("DmxDev2", &device), Success);
}

INSTANTIATE_TEST_SUITE_P(DmxPortInit, MasterClockZero,
                         // PLLA with a divider of 0 is stopped; a master clock
                         // taken from the main oscillator is not a PLL's and
                         // counts as 0.
                         ::testing::Values(ClockCase{"PllaStopped", 0x206DBF00u, 0x102u, 0},
                                           ClockCase{"NotFromAPll", 0x206DBF09u, 0x001u, 0}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             return std::string(info.param.name);
                         });

// A name already taken: the port reports it on the console and has neither
// a device nor an interrupt; the other port comes up normally.
TEST(DmxPortInit, FailedRegistrationIsReportedAndTheOtherPortWorks)
{
    harness::SimulatedBoard board;
    IODeviceVector squatter{};
    // Has to happen before boot(), so that the driver finds the name in use when it tries to
    // register its own device.
    ASSERT_EQ(RegisterIODeviceVector(&squatter, "DmxDev1"), Success);
    board.boot();
    ASSERT_FALSE(board.stopped());
    // NameAlreadyRegistered is 259.
    EXPECT_NE(board.console().find("Error 259 Registering Dmx IODeviceVector\n"), std::string::npos)
        << board.console();
    // Searches again from just behind the first hit. Finding nothing means that exactly one error
    // was printed and the second port had none.
    EXPECT_EQ(board.console().find("Error", board.console().find("Error") + 1), std::string::npos);

    DmxPort port2(board, "DmxDev2", "_dmxbuf2");
    port2.configure(1, 16, 1);
    // The controller is taken from the board directly, since the first port has no device to work
    // through.
    sim::DmxController& line1 = *board.board().serialPort(1).controller;
    sendFrames(line1, dmxFrame(512), 3);
    sendFrames(port2.controller(), dmxFrame(512), 3);
    closeLastFrame(port2.controller());
    runUntilSent(board, port2.controller());
    // Three frames less the first, which only introduces its length. This shows that the second
    // port works fully despite the failure of the first.
    EXPECT_EQ(port2.read(4), 2u);
    platform::InterruptStatistics s = platform::interruptStatistics(13);
    // Three frames went out on the failed port's line, so a zero sum of handled and defaulted
    // interrupts means that none was raised at all.
    EXPECT_EQ(s.handled + s.defaulted, 0u);
    EXPECT_FALSE(board.board().serialPort(1).usart->receiverEnabled());
    EXPECT_TRUE(board.board().faults().empty());
}

// --- register sequences on the bus ------------------------------------------

// Sits between the drivers and the simulated bus and logs every access.
class BusTap : public mmio::HostBus {
public:
    struct Access {
        bool write;
        uint32_t address, value;
        bool operator==(const Access& o) const
        {
            return write == o.write && address == o.address && value == o.value;
        }
    };

    // The tap puts itself in place of the simulated bus for its lifetime, and the destructor puts
    // that bus back. It only refers to the bus, so the board must be declared before the tap and
    // outlive it.
    explicit BusTap(sim::Bus& bus) : bus_(bus) { mmio::setHostBus(this); }
    ~BusTap() { mmio::setHostBus(&bus_); }
    // A copy would put the simulated bus back when destroyed, and the tap still in use would stop
    // logging.
    BusTap(const BusTap&) = delete;
    BusTap& operator=(const BusTap&) = delete;

    uint32_t read32(uint32_t address) override
    {
        // The read is passed on first because the log needs its result.
        uint32_t value = bus_.read32(address);
        log_.push_back({false, address, value});
        return value;
    }
    void write32(uint32_t address, uint32_t value) override
    {
        // Logged before it is passed on, so accesses that the write sets off appear after it in
        // the log.
        log_.push_back({true, address, value});
        bus_.write32(address, value);
    }

    // The writes that `belongs` accepts, in order.
    template <typename Pred> std::vector<Access> writes(Pred belongs) const
    {
        std::vector<Access> out;
        for (const Access& a : log_)
            if (a.write && belongs(a))
                out.push_back(a);
        return out;
    }
    // The full log, reads included, for tests that check how reads and writes follow each other.
    const std::vector<Access>& log() const { return log_; }
    void clear() { log_.clear(); }

private:
    sim::Bus& bus_;
    std::vector<Access> log_;
};

void PrintTo(const BusTap::Access& a, std::ostream* os)
{
    char text[48];
    // The longest text is 29 characters, so it fits the buffer.
    std::snprintf(text, sizeof text, "%s 0x%08X = 0x%X", a.write ? "write" : "read", a.address, a.value);
    *os << text;
}

struct PortWiring {
    uint32_t usart;
    // Equal to asr and bsr combined: 0x3 | 0x580 = 0x583 for one port and 0xC | 0x260 = 0x26C for
    // the other. The two sets share no bit, which lets writes to the common PIO be told apart.
    uint32_t pinSet;     // PIOD lines of the port: TXD, RXD, driver enable and its other pins
    uint32_t txd, driverEnable;
    uint32_t asr, bsr, pdr, pcer;
};

// Named after the driver's port numbers, which are one higher than those in the device names: port
// 2 is DmxDev1 and port 3 is DmxDev2.
const PortWiring kPort2{at91::kUsart1Base, 0x583, 0x1, 0x80, 0x3, 0x580, 0x583, 0x100};
const PortWiring kPort3{at91::kUsart2Base, 0x26C, 0x4, 0x20, 0xC, 0x260, 0x26C, 0x200};

// The writes that belong to one port: its USART and PDC, its PIOD lines,
// its peripheral clock.
auto portWrites(const PortWiring& w)
{
    return [w](const BusTap::Access& a) {
        // The PDC registers sit at an offset from the USART's base, so this one range covers both.
        if (a.address >= w.usart && a.address < w.usart + 0x4000)
            return true;
        // Accepts a write only if it touches nothing but this port's pins. For port 2, 0x580 &
        // ~0x583 is 0 and passes, while port 3's 0x260 leaves bits over and is refused. A write of
        // 0 touches no pin and belongs to neither port.
        if (a.address >= at91::kPiodBase && a.address < at91::kPiodBase + 0x200)
            return a.value != 0 && (a.value & ~w.pinSet) == 0;
        return a.address == at91::kPmcBase + pmc::PMC_PCER && a.value == w.pcer;
    };
}

BusTap::Access us(const PortWiring& w, uint32_t offset, uint32_t value) { return {true, w.usart + offset, value}; }
BusTap::Access pdcw(const PortWiring& w, uint32_t offset, uint32_t value)
{
    return {true, w.usart + pdc::kBlockOffset + offset, value};
}
BusTap::Access piod(uint32_t offset, uint32_t value) { return {true, at91::kPiodBase + offset, value}; }

// The common USART reset: everything off, divisor, PDC pointers and counts
// cleared, receive transfer enabled.
void commonReset(std::vector<BusTap::Access>& out, const PortWiring& w, uint32_t divisor)
{
    // The order matters. Both transfer directions are switched off before the pointers change, and
    // the next counts are cleared before the current ones, because the PDC loads the next pair
    // when a current count runs out.
    std::vector<BusTap::Access> s = {
        us(w, usart::US_IDR, 0xFFFFFFFF), us(w, usart::US_CR, 0xAC), us(w, usart::US_BRGR, divisor),
        us(w, usart::US_TTGR, 0),         pdcw(w, pdc::PERIPH_PTCR, 0x2), pdcw(w, pdc::PERIPH_PTCR, 0x200),
        pdcw(w, pdc::PERIPH_TNPR, 0),     pdcw(w, pdc::PERIPH_TNCR, 0),   pdcw(w, pdc::PERIPH_RNPR, 0),
        pdcw(w, pdc::PERIPH_RNCR, 0),     pdcw(w, pdc::PERIPH_TPR, 0),    pdcw(w, pdc::PERIPH_TCR, 0),
        pdcw(w, pdc::PERIPH_RPR, 0),      pdcw(w, pdc::PERIPH_RCR, 0),    pdcw(w, pdc::PERIPH_PTCR, 0x1)};
    // Appended to the list, so that a test can put its own writes before and after the reset.
    out.insert(out.end(), s.begin(), s.end());
}

class PortInitSequence : public ::testing::TestWithParam<PortWiring> {
};

TEST_P(PortInitSequence, AsTheBootEntryWritesIt)
{
    const PortWiring& w = GetParam();
    harness::SimulatedBoard board;
    // In place before boot(), otherwise the initialisation would run without being logged.
    BusTap tap(board.board().bus());
    board.boot();
    ASSERT_FALSE(board.stopped());

    std::vector<BusTap::Access> expected;
    commonReset(expected, w, 25);
    // The output latch is cleared before the pin becomes an output, so the driver enable goes
    // straight to low and the port does not briefly drive the bus. The clock bit is written after
    // the pins are assigned.
    std::vector<BusTap::Access> rest = {
        pdcw(w, pdc::PERIPH_PTCR, 0x100),
        us(w, usart::US_MR, 0x8C1),
        piod(pio::PIO_ASR, w.asr),
        piod(pio::PIO_BSR, w.bsr),
        piod(pio::PIO_PDR, w.pdr),
        {true, at91::kPmcBase + pmc::PMC_PCER, w.pcer},
        // The driver enable back to the PIO, driven low.
        piod(pio::PIO_PER, w.driverEnable),
        piod(pio::PIO_CODR, w.driverEnable),
        piod(pio::PIO_PER, w.driverEnable),
        piod(pio::PIO_OER, w.driverEnable),
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    // Compares the whole list, so an extra, missing or reordered write fails.
    EXPECT_EQ(tap.writes(portWrites(w)), expected);
}

INSTANTIATE_TEST_SUITE_P(DmxRegisters, PortInitSequence, ::testing::Values(kPort2, kPort3),
                         [](const ::testing::TestParamInfo<PortWiring>& info) {
                             return std::string(info.param.usart == at91::kUsart1Base ? "DmxDev1" : "DmxDev2");
                         });

TEST_F(DmxRegisters, CommandSequencesOnTheBus)
{
    // Created after the fixture has booted the board, so the log starts empty of initialisation
    // writes.
    BusTap tap(board.board().bus());
    const PortWiring& w = kPort2;

    // Command 3: sources off, then the switch to receive.
    port1.write(3, 3);
    // TXD is set high in the PIO before the pin is handed to the USART, and only then is the
    // driver enable taken low. The interrupt sources are switched off twice, once by the command
    // and once by the switch to receive.
    std::vector<BusTap::Access> start = {
        us(w, usart::US_IDR, 0x43FFF),
        piod(pio::PIO_SODR, w.txd),
        piod(pio::PIO_SODR, w.txd),
        piod(pio::PIO_PDR, w.txd),
        piod(pio::PIO_OER, w.txd),
        piod(pio::PIO_CODR, w.driverEnable),
        us(w, usart::US_IDR, 0x43FFF),
        us(w, usart::US_CR, usart::TXDIS),
        us(w, usart::US_CR, usart::RSTTX),
        us(w, usart::US_CR, usart::TXEN),
        us(w, usart::US_CR, usart::RSTRX),
        us(w, usart::US_CR, usart::RXEN),
    };
    commonReset(start, w, 25);
    // The common reset turned everything off again, so the receiver is enabled once more at the
    // end. Status is reset before the interrupts are enabled, so an old error does not raise one
    // at once. The mask 0x44 is RXBRK | FRAME.
    std::vector<BusTap::Access> end = {
        pdcw(w, pdc::PERIPH_PTCR, 0x100), us(w, usart::US_MR, 0x8C1),   us(w, usart::US_CR, usart::RSTSTA),
        us(w, usart::US_IER, 0x44),       us(w, usart::US_CR, usart::RXEN),
    };
    start.insert(start.end(), end.begin(), end.end());
    EXPECT_EQ(tap.writes(portWrites(w)), start);

    // Command 1: sources off, transfers off, transmitter, receiver, status.
    tap.clear();
    port1.write(3, 1);
    std::vector<BusTap::Access> stop = {us(w, usart::US_IDR, 0x43FFF), pdcw(w, pdc::PERIPH_PTCR, 0x202),
                                        us(w, usart::US_CR, usart::TXDIS), us(w, usart::US_CR, usart::RXDIS),
                                        us(w, usart::US_CR, usart::RSTSTA)};
    EXPECT_EQ(tap.writes(portWrites(w)), stop);
    // The log was cleared after command 3, so this covers command 1 only: stopping one port writes
    // nothing to the other.
    EXPECT_EQ(tap.writes(portWrites(kPort3)).size(), 0u);
}

// At each break the next packet's transfers are programmed at once, into the
// other buffer of the pair, after the count left was read.
TEST_F(DmxRegisters, BreakSequenceOnTheBus)
{
    // Done before the tap exists. Starting the receiver also writes the receive pointer, and those
    // writes would be counted as breaks below.
    port1.configure(1, 16, 1);
    const PortWiring& w = kPort2;
    BusTap tap(board.board().bus());
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 3);
    runUntilSent(board, port1.controller());

    const uint32_t pdcBase = w.usart + pdc::kBlockOffset;
    std::vector<uint32_t> buffers;
    const auto& log = tap.log();
    // Each write to the receive pointer marks one break. From there the test looks back for what
    // must come before and forward for what must follow.
    for (size_t i = 0; i < log.size(); ++i) {
        if (!(log[i].write && log[i].address == pdcBase + pdc::PERIPH_RPR))
            continue;
        // Just before: the count left was read, after the break's sources
        // were switched off.
        bool countRead = false, sourcesOff = false;
        // Walks back to the last control register write at most, so a read from an earlier break
        // is not taken for this one. The test k-- > 0 ends the walk at the start of the log
        // without letting the unsigned index wrap.
        for (size_t k = i; k-- > 0 && !(log[k].write && log[k].address == w.usart + usart::US_CR);) {
            countRead |= !log[k].write && log[k].address == pdcBase + pdc::PERIPH_RCR;
            sourcesOff |= log[k] == us(w, usart::US_IDR, 0x1008);
        }
        EXPECT_TRUE(countRead);
        EXPECT_TRUE(sourcesOff);
        // Six entries are copied from here, up to i + 5, so they must exist.
        ASSERT_LT(i + 5, log.size());
        uint32_t rpr = log[i].value;
        std::vector<BusTap::Access> next(log.begin() + static_cast<long>(i), log.begin() + static_cast<long>(i) + 6);
        // The packet is received in two pieces that lie one behind the other: 16 bytes at rpr,
        // then 497 at rpr + 16, together 513, a start code and 512 slots. The interrupt sources
        // switched off before are enabled last, once the transfers are ready. The slice includes
        // reads, so no access may come between these writes.
        std::vector<BusTap::Access> expected = {
            pdcw(w, pdc::PERIPH_RPR, rpr),  pdcw(w, pdc::PERIPH_RNPR, rpr + 16), pdcw(w, pdc::PERIPH_RCR, 16),
            pdcw(w, pdc::PERIPH_RNCR, 497), pdcw(w, pdc::PERIPH_PTCR, 0x1),       us(w, usart::US_IER, 0x1008)};
        EXPECT_EQ(next, expected);
        buffers.push_back(rpr);
    }
    // Three frames bring three breaks, and each programs the receiver once.
    ASSERT_EQ(buffers.size(), 3u);
    // The two buffers of the pair take turns.
    EXPECT_NE(buffers[0], buffers[1]);
    EXPECT_EQ(buffers[0], buffers[2]);
}

} // namespace
