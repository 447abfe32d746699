// The software I2C bus watched from the wires: bit timing against the
// 24LC16B's limits, START/STOP and acknowledges, transfers with 0-3
// sub-address bytes, and the result codes with the line states each failure
// leaves behind.
#include "bsp/at91sam9263_sw_i2c.h"
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "sim/i2c_device.h"
#include "support/i2c_board.h"
#include "support/register_recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using sim::I2cBus;
using testing_support::I2cBoard;
using Kind = sim::I2cBus::EventKind;

constexpr uint32_t kSda = 0x10;
constexpr uint32_t kScl = 0x20;

// The bus as text: S, Sr, P, and bytes as hex with + (acknowledged) or -.
std::string trace(const I2cBus& bus)
{
    std::string text;
    for (const auto& e : bus.events()) {
        if (!text.empty())
            text += ' ';
        switch (e.kind) {
        case Kind::Start: text += "S"; break;
        case Kind::RepeatedStart: text += "Sr"; break;
        case Kind::Stop: text += "P"; break;
        case Kind::Byte: {
            char b[8];
            std::snprintf(b, sizeof b, "%02X%c", e.byte, e.acknowledged ? '+' : '-');
            text += b;
            break;
        }
        }
    }
    return text;
}

uint32_t outputs() { return mmio::read32(at91::kPiobBase + pio::PIO_OSR); }

class I2cBusTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(board.bus().violations().empty()) << board.bus().describeViolations();
        EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
    }
    // Which lines the PIO drives low (output enabled) and the wire levels.
    void expectLines(bool sdaDriven, bool sclDriven, const char* what)
    {
        EXPECT_EQ((outputs() & kSda) != 0, sdaDriven) << what << ": SDA output";
        EXPECT_EQ((outputs() & kScl) != 0, sclDriven) << what << ": SCL output";
    }

    I2cBoard board;
};

TEST_F(I2cBusTest, RandomReadKeepsTheChipsTimingAndFramesEveryByte)
{
    board.eeprom().write(0x13, {0x5A, 0xC3, 0x01});
    uint8_t buffer[3] = {};
    uint16_t length = 3;
    EXPECT_EQ(TWIReadSub1(0xA0, 0x13, buffer, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), (std::vector<uint8_t>{0x5A, 0xC3, 0x01}));
    EXPECT_EQ(trace(board.bus()), "S A0+ 13+ Sr A1+ 5A+ C3+ 01- P");
    expectLines(false, false, "after a read");
    EXPECT_TRUE(board.bus().sda() && board.bus().scl());
}

TEST_F(I2cBusTest, WriteSendsAddressSubAddressAndDataEachAcknowledged)
{
    const uint8_t data[2] = {0x11, 0x22};
    uint16_t length = 2;
    EXPECT_EQ(TWIWriteSub1(0xA2, 0x40, data, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(trace(board.bus()), "S A2+ 40+ 11+ 22+ P");
    board.runFor(6 * sim::kMs);
    EXPECT_EQ(board.eeprom().byte(256 + 0x40), 0x11) << "block 1 of the chip";
    EXPECT_EQ(board.eeprom().byte(256 + 0x41), 0x22);
}

TEST_F(I2cBusTest, OneDelayUnitAndOneBitMeasuredOnTheWires)
{
    auto timeOf = [&](auto&& action) {
        sim::Time t0 = board.now();
        action();
        return board.now() - t0;
    };
    sim::Time unit = timeOf([] { i2cDelay(1); });
    sim::Time twenty = timeOf([] { i2cDelay(20); });
    // 10 n + 1 passes: 11 for one unit, 201 for twenty (within the clock's
    // carried fractions of a nanosecond).
    EXPECT_NEAR(double(twenty) / double(unit), 201.0 / 11.0, 0.01);
    EXPECT_GE(unit, board.bus().timing().lowMin) << "SCL is low for a single unit before a repeated start";

    i2cSetSCL(0);
    sim::Time writeBit = timeOf([] { EXPECT_EQ(i2cWriteBit(1), 0); });
    uint8_t bit = 0;
    sim::Time readBit = timeOf([&] { EXPECT_EQ(i2cReadBit(&bit), 0); });
    TWIInit();
    board.bus().clearLog();

    uint8_t byte = 0;
    uint16_t length = 1;
    sim::Time transfer = timeOf([&] { ASSERT_EQ(TWIReadSub1(0xA0, 0, &byte, &length), 0); });
    std::printf("delay unit %llu ns; bit write %llu ns, bit read %llu ns (%.2f and %.2f units); random read of one "
                "byte %llu ns for %llu clocks\n",
                static_cast<unsigned long long>(unit), static_cast<unsigned long long>(writeBit),
                static_cast<unsigned long long>(readBit), double(writeBit) / double(unit),
                double(readBit) / double(unit), static_cast<unsigned long long>(transfer),
                static_cast<unsigned long long>(board.bus().clocks()));
    RecordProperty("delay_unit_ns", std::to_string(unit));
    RecordProperty("bit_write_ns", std::to_string(writeBit));
    EXPECT_GE(writeBit, 6 * unit) << "six waits of one unit";
    EXPECT_GE(board.bus().shortestLow(), board.bus().timing().lowMin);
    EXPECT_GE(board.bus().shortestHigh(), board.bus().timing().highMin);
}

TEST_F(I2cBusTest, SubAddressesGoOutMostSignificantByteFirst)
{
    sim::I2cRegisterDevice two(board.bus(), 0x21, 2);
    sim::I2cRegisterDevice three(board.bus(), 0x22, 3);
    const uint8_t data[2] = {0xAB, 0xCD};
    uint16_t length = 2;
    EXPECT_EQ(TWIWriteSub2(0x42, 0x1234, data, &length), 0);
    EXPECT_EQ(two.reg(0x1234), 0xAB);
    EXPECT_EQ(two.reg(0x1235), 0xCD);
    length = 2;
    EXPECT_EQ(TWIWriteSub3(0x44, 0xFF563412u, data, &length), 0) << "only the low 24 bits are sent";
    EXPECT_EQ(three.reg(0x563412), 0xAB);
    board.bus().clearLog();

    uint8_t back[2] = {};
    length = 2;
    EXPECT_EQ(TWIReadSub3(0x44, 0x563412, back, &length), 0);
    EXPECT_EQ(trace(board.bus()), "S 44+ 56+ 34+ 12+ Sr 45+ AB+ CD- P");
    length = 2;
    EXPECT_EQ(TWIReadSub2(0x42, 0x1234, back, &length), 0);
    EXPECT_EQ(back[1], 0xCD);

    sim::I2cRegisterDevice plain(board.bus(), 0x30, 0);
    plain.setReg(0, 0x77);
    board.bus().clearLog();
    length = 1;
    EXPECT_EQ(TWIRead(0x60, back, &length), 0);
    EXPECT_EQ(back[0], 0x77);
    EXPECT_EQ(trace(board.bus()), "S 61+ 77- P");
    length = 1;
    EXPECT_EQ(TWIWrite(0x61, data, &length), 0) << "bit 0 of the address is set by the routine";
    EXPECT_EQ(plain.received(), (std::vector<uint8_t>{0xAB}));
}

TEST_F(I2cBusTest, ReadOfZeroBytesAddressesTheDeviceAndStops)
{
    uint16_t length = 0;
    EXPECT_EQ(TWIRead(0xA0, nullptr, &length), 0);
    EXPECT_EQ(trace(board.bus()), "S A1+ P");
}

TEST_F(I2cBusTest, AbsentDeviceAnswers5WithNoStopAndBothLinesReleased)
{
    board.eeprom().setPresent(false);
    const uint8_t data[1] = {1};
    uint16_t length = 1;
    EXPECT_EQ(TWIWriteSub1(0xA0, 0, data, &length), 5);
    EXPECT_EQ(length, 1) << "length unchanged";
    uint8_t buffer[4];
    length = 4;
    EXPECT_EQ(TWIReadSub1(0xA0, 0, buffer, &length), 5);
    length = 4;
    EXPECT_EQ(TWIRead(0xA0, buffer, &length), 5);
    EXPECT_EQ(trace(board.bus()), "S A0- Sr A0- Sr A1-") << "no stop condition is made";
    expectLines(false, false, "after 5");
    EXPECT_TRUE(board.bus().sda() && board.bus().scl());
}

TEST_F(I2cBusTest, SubAddressAndDataRefusalsAnswer6And7)
{
    sim::I2cRegisterDevice noSub(board.bus(), 0x10, 0);
    noSub.setAcceptLimit(0);
    sim::I2cRegisterDevice twoBytes(board.bus(), 0x11, 1);
    twoBytes.setAcceptLimit(2);
    const uint8_t data[4] = {1, 2, 3, 4};
    uint16_t length = 4;
    EXPECT_EQ(TWIWriteSub1(0x20, 0x05, data, &length), 6);
    expectLines(false, false, "after 6");
    EXPECT_EQ(TWIWriteSub1(0x22, 0x05, data, &length), 7);
    EXPECT_EQ(length, 4) << "length unchanged after a failure";
    expectLines(false, false, "after 7");
    EXPECT_EQ(trace(board.bus()), "S 20+ 05- Sr 22+ 05+ 01+ 02+ 03-");
}

TEST_F(I2cBusTest, SclShortedMakesEveryTransferAnswer3WithOnlySclReleased)
{
    board.bus().shortScl(true);
    uint8_t buffer[2];
    uint16_t length = 2;
    EXPECT_EQ(TWIReadSub1(0xA0, 0, buffer, &length), 3);
    EXPECT_EQ(TWIWrite(0xA0, buffer, &length), 3);
    EXPECT_EQ(ReadEEprom_24LC16(0, buffer, &length), 3);
    EXPECT_EQ(WriteEEprom_24LC16(0, buffer, &length), 3);
    EXPECT_EQ(length, 0) << "no byte written";
    expectLines(false, false, "after 3");
    EXPECT_TRUE(board.bus().events().empty());
}

TEST_F(I2cBusTest, SdaShortedAcknowledgesEverythingAndTheStopGivesUpWith1After102Clocks)
{
    board.bus().shortSda(true);
    const uint8_t data[2] = {0xFF, 0xFF};
    uint16_t length = 2;
    uint64_t before = board.bus().clocks();
    EXPECT_EQ(TWIWriteSub1(0xA0, 0, data, &length), 1);
    EXPECT_EQ(length, 2) << "every byte read as acknowledged";
    // 4 bytes of 9 clocks, the stop's own clock, 102 recovery clocks and the
    // release of SCL after them.
    EXPECT_EQ(board.bus().clocks() - before, 4u * 9 + 1 + 102 + 1);
    expectLines(false, false, "after 1");
    uint8_t buffer[3];
    length = 3;
    EXPECT_EQ(TWIReadSub1(0xA0, 0, buffer, &length), 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(buffer[0], 0x00);
    board.bus().clearLog(); // the shorted wire makes its own START
}

TEST_F(I2cBusTest, ADeviceLettingSdaGoWithinTheRecoveryEndsTheStopWith0)
{
    struct Case {
        unsigned heldClocks; // the stop's own clock, then recovery clocks
        int32_t result;
        uint64_t clocks;
    };
    // A device holding SDA for the stop's clock and k recovery clocks lets
    // go at the falling edge of the k-th; clock k + 1 reads it high.
    // Clocks seen: the stop's own, the recovery's, and the final release of
    // SCL.
    const Case cases[] = {{1, 0, 1 + 1 + 1}, {1 + 50, 0, 1 + 51 + 1}, {1 + 100, 0, 1 + 101 + 1},
                          {1 + 101, 1, 1 + 102 + 1}, {1 + 300, 1, 1 + 102 + 1}};
    for (const Case& c : cases) {
        TWIInit();
        i2cSetSCL(0);
        board.bus().holdSdaForClocks(c.heldClocks);
        uint64_t before = board.bus().clocks();
        EXPECT_EQ(i2cStop(), c.result) << c.heldClocks;
        EXPECT_EQ(board.bus().clocks() - before, c.clocks) << c.heldClocks;
        expectLines(false, false, "after the recovery");
        board.bus().holdSdaForClocks(0);
        board.bus().clearLog();
    }
}

TEST_F(I2cBusTest, StopWithSclHeldLowAnswers4WithSdaDrivenLowAndSclReleased)
{
    board.bus().shortScl(true);
    EXPECT_EQ(i2cStop(), 4);
    expectLines(true, false, "after 4");
    EXPECT_FALSE(board.bus().sda());
    board.bus().shortScl(false);
    TWIInit();
    expectLines(false, false, "after TWIInit");
    board.bus().clearLog();
}

TEST_F(I2cBusTest, ClockStretchingWithinThePollsIsWaitedOutBeyondThemAnswers2)
{
    sim::I2cRegisterDevice device(board.bus(), 0x30, 0);
    device.setReg(0, 0x42);
    sim::Time t0 = board.now();
    i2cDelay(1);
    sim::Time unit = board.now() - t0;

    // The device holds SCL low after every falling edge; within the polls
    // of a bit and of the stop the transfer goes on.
    board.bus().setClockStretch(60 * unit);
    uint8_t byte = 0;
    uint16_t length = 1;
    EXPECT_EQ(TWIRead(0x60, &byte, &length), 0);
    EXPECT_EQ(byte, 0x42);
    const uint8_t data[2] = {7, 8};
    length = 2;
    EXPECT_EQ(TWIWrite(0x60, data, &length), 0);
    EXPECT_EQ(device.received(), (std::vector<uint8_t>{7, 8}));

    // The start condition does not poll: a device still stretching after
    // the sub-address's acknowledge makes the repeated start answer 3.
    length = 1;
    EXPECT_EQ(TWIReadSub1(0xA0, 0, &byte, &length), 3);
    expectLines(false, false, "after 3: SCL released, SDA as the acknowledge left it");
    board.runFor(1 * sim::kMs);

    // Longer than 101 polls: the address's first bit times out; SCL is left
    // driven low and SDA as that bit (0 of 0x60) set it.
    board.bus().setClockStretch(200 * unit);
    length = 1;
    EXPECT_EQ(TWIRead(0x60, &byte, &length), 2);
    expectLines(true, true, "after 2");
    board.bus().setClockStretch(0);
    board.runFor(1 * sim::kMs);
    TWIInit();
    board.bus().clearLog();
}

TEST_F(I2cBusTest, LinePrimitivesNeverDriveALineHigh)
{
    i2cSetSCL(0);
    EXPECT_FALSE(board.bus().scl());
    expectLines(false, true, "SCL driven");
    i2cSetSDA(0);
    expectLines(true, true, "both driven");
    EXPECT_EQ(mmio::read32(at91::kPiobBase + pio::PIO_ODSR) & (kSda | kScl), 0u) << "output data low";
    EXPECT_EQ(i2cReadSDA(), 1u) << "reading releases the line";
    EXPECT_EQ(i2cReadSCL(), 1u);
    expectLines(false, false, "released");
    board.bus().clearLog();
}

// Each line primitive is one register access pattern on PIOB.
TEST_F(I2cBusTest, LinePrimitivesRegisterPatterns)
{
    using testing_support::R;
    using testing_support::RegisterAccess;
    using testing_support::RegisterRecorder;
    using testing_support::W;
    const uint32_t b = at91::kPiobBase;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<RegisterAccess> accesses;
    };
    const Case cases[] = {
        {"release SCL", [] { i2cSetSCL(1); }, {W(b + pio::PIO_ODR, kScl), W(b + pio::PIO_PER, kScl)}},
        {"release SDA", [] { i2cSetSDA(1); }, {W(b + pio::PIO_ODR, kSda), W(b + pio::PIO_PER, kSda)}},
        {"drive SCL low: clear, output, clear", [] { i2cSetSCL(0); },
         {W(b + pio::PIO_CODR, kScl), W(b + pio::PIO_PER, kScl), W(b + pio::PIO_OER, kScl), W(b + pio::PIO_CODR, kScl)}},
        {"drive SDA low", [] { i2cSetSDA(0); },
         {W(b + pio::PIO_CODR, kSda), W(b + pio::PIO_PER, kSda), W(b + pio::PIO_OER, kSda), W(b + pio::PIO_CODR, kSda)}},
        {"read SCL releases it first", [] { (void)i2cReadSCL(); },
         {W(b + pio::PIO_ODR, kScl), W(b + pio::PIO_PER, kScl), R(b + pio::PIO_PDSR)}},
        {"read SDA releases it first", [] { (void)i2cReadSDA(); },
         {W(b + pio::PIO_ODR, kSda), W(b + pio::PIO_PER, kSda), R(b + pio::PIO_PDSR)}},
        {"TWIInit: SCL, then SDA", [] { TWIInit(); },
         {W(b + pio::PIO_ODR, kScl), W(b + pio::PIO_PER, kScl), W(b + pio::PIO_ODR, kSda), W(b + pio::PIO_PER, kSda)}},
        {"a delay touches no register", [] { i2cDelay(20); }, {}},
    };
    RegisterRecorder recorder(board.board().bus(), board.board().scheduler());
    for (const Case& c : cases) {
        recorder.clear();
        c.call();
        EXPECT_TRUE(RegisterRecorder::sameOrder(recorder.accesses(), c.accesses))
            << c.what << ":\n" << testing_support::describe(recorder.accesses());
    }
    TWIInit();
    board.bus().clearLog();
}

} // namespace
