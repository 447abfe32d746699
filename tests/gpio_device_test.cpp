// "GpioDev0" as the application's VK_gpio task uses it: lines set up by pin
// type, outputs driven, lines read, and change events read back, watched on
// the simulated PIO controllers' pins and registers.
#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/src/at91sam9263_gpio.h"
#include "platform/application.h"
#include "support/register_recorder.h"

#include <gtest/gtest.h>

#include <vector>

using testing_support::RegisterAccess;
using testing_support::RegisterRecorder;
using testing_support::wr;

namespace {

constexpr uint32_t kBases[5] = {at91::kPioaBase, at91::kPiobBase, at91::kPiocBase, at91::kPiodBase,
                                at91::kPioeBase};

constexpr Value pinWord(Value port, Value line, Value type = 0, Value state = 0)
{
    return port | (line << 3) | (type << 8) | (state << 12);
}
constexpr Value kHigh = 1, kLow = 2, kToggle = 3;

class GpioDevice : public ::testing::Test {
protected:
    explicit GpioDevice(const harness::BoardSettings& settings = harness::BoardSettings::fromEnvironment())
        : board(settings)
    {
        board.boot();
        EXPECT_EQ(RequestIODevice("GpioDev0", &device), Success);
    }
    void TearDown() override { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }

    Error write(Value reg, Value value) { return WriteIODeviceRegister(device, reg, value); }
    Error read(Value reg, Value* value) { return ReadIODeviceRegister(device, reg, value); }
    // Write register 3, then read register 1: the line's type and level.
    Value readPin(Value word)
    {
        EXPECT_EQ(write(3, word), 0u);
        Value value = 0;
        EXPECT_EQ(read(1, &value), 0u);
        return value;
    }
    std::vector<Value> events()
    {
        std::vector<Value> out;
        Value value = 0;
        while (read(2, &value) == 0)
            out.push_back(value);
        return out;
    }
    sim::Pio& pio(unsigned port) { return board.board().pio(static_cast<char>('A' + port)); }
    // Something outside drives the line a moment from now; the board runs
    // past it, so the processor takes whatever interrupt follows.
    void drive(unsigned port, unsigned line, bool level)
    {
        pio(port).driveExternalAt(board.now() + 100, line, level);
        board.runFor(200 * sim::kUs);
    }
    // The register calls' own writes (interrupts the set-up lets through
    // are not theirs).
    std::vector<RegisterAccess> pioWrites(const RegisterRecorder& r, unsigned port)
    {
        return r.taskWrites(kBases[port], 0x200);
    }

    harness::SimulatedBoard board;
    IODevice device = nullptr;
};

TEST_F(GpioDevice, BootLeavesChangeInterruptsOffAndPiob24DrivenHigh)
{
    for (unsigned port = 0; port < 5; ++port)
        EXPECT_EQ(pio(port).read(pio::PIO_IMR), 0u) << port;
    EXPECT_TRUE(pio(1).pioDrives(24));
    EXPECT_TRUE(pio(1).level(24));
    EXPECT_EQ(readPin(pinWord(1, 24)), pinWord(1, 24, 8, kHigh));
    EXPECT_EQ(board.console().find("GpioDev0"), std::string::npos);

    // Create drives PIOD line 14 low as an output.
    EXPECT_EQ(gpioCreate(nullptr), 0u);
    EXPECT_TRUE(pio(3).pioDrives(14));
    EXPECT_FALSE(pio(3).level(14));

    // A refused registration is reported on the console, the boot goes on.
    EXPECT_EQ(gpioDeviceInit(), 0u);
    EXPECT_NE(board.console().find("Error 259 Registering GpioDev0 IODeviceVector\n\r"), std::string::npos)
        << board.console();
}

// Each type writes its controller registers with the line mask in the
// table's order; types 2-7 install the change handler between PIO_PER and
// PIO_IER, whose EnableVector rewrites the line controller's mask.
TEST_F(GpioDevice, EachPinTypeWritesItsRegistersInOrder)
{
    using namespace pio;
    constexpr uint32_t kHandler = 0xFFFF;
    const std::vector<std::vector<uint32_t>> table = {
        {PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_ODR, PIO_PER},
        {PIO_IDR, PIO_IFDR, PIO_PUER, PIO_ODR, PIO_PER},
        {PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kHandler, PIO_IER},
        {PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kHandler, PIO_IER},
        {PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kHandler, PIO_IER},
        {PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kHandler, PIO_IER},
        {PIO_IDR, PIO_PUDR, PIO_ODR, PIO_PER, kHandler, PIO_IER},
        {PIO_IDR, PIO_PUER, PIO_IFER, PIO_ODR, PIO_PER, kHandler, PIO_IER},
        {PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_PER, PIO_OER},
        {PIO_IDR, PIO_IFDR, PIO_PUDR, PIO_PDR},
        {PIO_IDR, PIO_PUDR, PIO_PER},
        {PIO_IDR, PIO_IFDR, PIO_PUER, PIO_PER},
    };
    uint32_t armed = 0;
    for (Value type = 0; type < 12; ++type) {
        Value line = 2 + type;
        uint32_t mask = 1u << line;
        RegisterRecorder recorder(board.board().bus());
        // Type 0 on a line never set up writes nothing: set up 1 first.
        if (type == 0) {
            ASSERT_EQ(write(1, pinWord(0, line, 1)), 0u);
        }
        recorder.clear();
        ASSERT_EQ(write(1, pinWord(0, line, type)), 0u);
        std::vector<RegisterAccess> expected;
        for (uint32_t offset : table[type]) {
            if (offset == kHandler) {
                armed |= mask;
                expected.push_back(wr(at91::kPioaBase + PIO_IDR, ~armed));
                expected.push_back(wr(at91::kPioaBase + PIO_IER, armed));
            } else {
                expected.push_back(wr(at91::kPioaBase + offset, mask));
            }
        }
        EXPECT_EQ(pioWrites(recorder, 0), expected) << "type " << type << "\n"
                                                    << testing_support::describe(recorder.accesses());
        EXPECT_EQ(readPin(pinWord(0, line)) & 0xF00u, type << 8);
    }
    EXPECT_EQ(pio(0).read(PIO_IMR), armed);
    EXPECT_EQ(pio(0).read(PIO_OSR) & (1u << 10), 1u << 10) << "type 8 is an output";
    EXPECT_TRUE(pio(0).peripheralOwns(11)) << "type 9 gives the line to its peripheral";
}

TEST_F(GpioDevice, AnUnchangedTypeWritesNothingButTheStateStepRuns)
{
    RegisterRecorder recorder(board.board().bus());
    ASSERT_EQ(write(1, pinWord(1, 24, 8, kLow)), 0u);
    EXPECT_EQ(pioWrites(recorder, 1), (std::vector<RegisterAccess>{wr(at91::kPiobBase + pio::PIO_CODR, 1u << 24)}));
    EXPECT_FALSE(pio(1).level(24));
    recorder.clear();
    ASSERT_EQ(write(1, pinWord(2, 7, 0)), 0u);
    EXPECT_TRUE(recorder.accesses().empty()) << "type 0 on a line never set up";
}

TEST_F(GpioDevice, TypesTwelveToFifteenAreStoredOnly)
{
    RegisterRecorder recorder(board.board().bus());
    for (Value type = 12; type < 16; ++type) {
        ASSERT_EQ(write(1, pinWord(4, type, type, kHigh)), 0u);
        ASSERT_EQ(write(2, pinWord(4, type, 0, kLow)), 0u);
    }
    EXPECT_TRUE(recorder.accesses().empty()) << testing_support::describe(recorder.accesses());
    EXPECT_EQ(readPin(pinWord(4, 13)) & 0xF00u, 13u << 8);
}

TEST_F(GpioDevice, StateStepDrivesTogglesAndLeavesNonOutputsAlone)
{
    const Value out = pinWord(3, 20, 8, kHigh);
    ASSERT_EQ(write(1, out), 0u);
    EXPECT_TRUE(pio(3).level(20));
    ASSERT_EQ(write(2, pinWord(3, 20, 0, kToggle)), 0u);
    EXPECT_FALSE(pio(3).level(20)) << "ODSR set: toggled low";
    ASSERT_EQ(write(2, pinWord(3, 20, 5, kToggle)), 0u) << "the type field is ignored";
    EXPECT_TRUE(pio(3).level(20));

    // State 0 leaves the level.
    RegisterRecorder recorder(board.board().bus());
    ASSERT_EQ(write(2, pinWord(3, 20, 0, 0)), 0u);
    EXPECT_TRUE(recorder.accesses().empty());
    EXPECT_TRUE(pio(3).level(20));

    // A line that is not an output type: answer 0, nothing changes.
    ASSERT_EQ(write(1, pinWord(3, 21, 1)), 0u);
    recorder.clear();
    ASSERT_EQ(write(2, pinWord(3, 21, 0, kLow)), 0u);
    EXPECT_TRUE(recorder.accesses().empty());

    // Types 10 and 11 write the latch; the pin follows only where the
    // output is already enabled.
    ASSERT_EQ(write(1, pinWord(3, 22, 10, kLow)), 0u);
    EXPECT_EQ(pio(3).read(pio::PIO_ODSR) & (1u << 22), 0u);
    EXPECT_FALSE(pio(3).pioDrives(22));
}

TEST_F(GpioDevice, ReadOfAnOutputReportsTheLevelAtThePin)
{
    ASSERT_EQ(write(1, pinWord(0, 6, 8, kHigh)), 0u);
    pio(0).driveExternal(6, false); // something on the board holds it low
    EXPECT_EQ(readPin(pinWord(0, 6) | 0xABC0000u), pinWord(0, 6, 8, kLow) | 0xABC0000u)
        << "bits 14-31 of the selected word are carried";
    pio(0).releaseExternal(6);
    EXPECT_EQ(readPin(pinWord(0, 6)), pinWord(0, 6, 8, kHigh));
}

TEST_F(GpioDevice, RegisterNumbersOutsideTheTablesAnswerOne)
{
    Value value = 0x1234;
    EXPECT_EQ(read(2, &value), 1u) << "no event";
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(read(0, &value), 0u);
    EXPECT_EQ(value, 0x1234u);
    for (Value reg : {3u, 4u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(read(reg, &value), 1u) << reg;
    EXPECT_EQ(value, 0x1234u);
    RegisterRecorder recorder(board.board().bus());
    for (Value reg : {0u, 4u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(write(reg, pinWord(1, 24, 8, kLow)), 1u) << reg;
    EXPECT_TRUE(recorder.accesses().empty());
    EXPECT_TRUE(pio(1).level(24));
    EXPECT_EQ(IsWriteRegisterValid(3), 0u);
    EXPECT_EQ(IsWriteRegisterValid(4), 1u);
    EXPECT_EQ(IsReadRegisterValid(2), 0u);
    EXPECT_EQ(IsReadRegisterValid(3), 1u);
}

// Ports 5-7 name no controller; lines of PIOC and PIOE have no change
// vector: both set-ups are refused with 1 and touch nothing.
TEST_F(GpioDevice, PortsWithoutAControllerOrAVectorAreRefused)
{
    RegisterRecorder recorder(board.board().bus());
    for (Value port : {5u, 6u, 7u}) {
        EXPECT_EQ(write(1, pinWord(port, 3, 8, kHigh)), 1u);
        EXPECT_EQ(write(2, pinWord(port, 3, 0, kHigh)), 1u);
        EXPECT_EQ(write(3, pinWord(port, 3)), 0u) << "selecting is only storing";
        Value value = 77;
        EXPECT_EQ(read(1, &value), 1u);
        EXPECT_EQ(value, 77u);
    }
    for (Value port : {2u, 4u})
        for (Value type = 2; type <= 7; ++type)
            EXPECT_EQ(write(1, pinWord(port, 9, type)), 1u) << port << " type " << type;
    EXPECT_TRUE(recorder.accesses().empty()) << testing_support::describe(recorder.accesses());
    EXPECT_EQ(readPin(pinWord(2, 9)) & 0xF00u, 0u) << "nothing recorded";
}

TEST_F(GpioDevice, TypeSevenOnPiodLineFourQueuesOneEventPerChange)
{
    ASSERT_EQ(write(1, pinWord(3, 4, 7)), 0u);
    const GpioPinWord word = pinWord(3, 4);
    EXPECT_EQ(convertIntVector(&word), 105u);
    drive(3, 4, false);
    EXPECT_TRUE(board.waitForNotification(device, 1 * sim::kMs));
    drive(3, 4, true);
    drive(3, 4, false);
    EXPECT_EQ(events(), (std::vector<Value>{pinWord(3, 4, 7, kLow), pinWord(3, 4, 7, kHigh), pinWord(3, 4, 7, kLow)}));
    EXPECT_EQ(platform::interruptStatistics(105).handled, 3u);
}

// Types 2-5 compare the new level with the recorded one: the first change
// after arming gives an event only when the level was recorded before.
TEST_F(GpioDevice, EdgeTypesFollowTheRecordedLevel)
{
    struct Case {
        Value type;
        bool readFirst;
        std::vector<Value> states; // of the events, for changes high, low, high, low
    };
    const Case cases[] = {
        {2, false, {kHigh}}, {3, false, {kHigh}}, {4, false, {kLow, kLow}}, {5, false, {kLow, kLow}},
        {2, true, {kHigh, kHigh}}, {4, true, {kLow, kLow}},
    };
    Value line = 0;
    for (const Case& c : cases) {
        ++line;
        pio(1).driveExternal(line, false);
        pio(1).read(pio::PIO_ISR); // no old change waits when the line is armed
        ASSERT_EQ(write(1, pinWord(1, line, c.type)), 0u);
        if (c.readFirst)
            readPin(pinWord(1, line)); // records low
        for (bool level : {true, false, true, false})
            drive(1, line, level);
        std::vector<Value> expected;
        for (Value s : c.states)
            expected.push_back(pinWord(1, line, c.type, s));
        EXPECT_EQ(events(), expected) << "type " << c.type << (c.readFirst ? " read first" : "");
    }
}

TEST_F(GpioDevice, AHandlerOnALineWithoutEventsOnlyRecordsTheLevel)
{
    ASSERT_EQ(write(1, pinWord(0, 9, 6)), 0u);
    ASSERT_EQ(write(1, pinWord(0, 9, 13)), 0u); // the change interrupt stays on
    drive(0, 9, false);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(platform::interruptStatistics(46).handled, 1u);
    ASSERT_EQ(write(1, pinWord(0, 9, 1)), 0u); // IDR: off
    drive(0, 9, true);
    EXPECT_EQ(platform::interruptStatistics(46).handled, 1u);
}

TEST_F(GpioDevice, FullFifoKeepsTheOldestEventsInOrder)
{
    ASSERT_EQ(write(1, pinWord(0, 3, 6)), 0u);
    // The line floats low without its pull-up: 40 changes, high first.
    for (int i = 0; i < 40; ++i)
        drive(0, 3, i % 2 == 0);
    std::vector<Value> got = events();
    ASSERT_EQ(got.size(), 31u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], pinWord(0, 3, 6, i % 2 == 0 ? kHigh : kLow)) << i;
    EXPECT_EQ(gpioFifo_Overflows(), 9u);
    drive(0, 3, true);
    EXPECT_EQ(events(), (std::vector<Value>{pinWord(0, 3, 6, kHigh)}));
}

// Two armed lines of one PIO changing together both give their events.
TEST_F(GpioDevice, TwoLinesChangingAtOnceBothGiveEvents)
{
    ASSERT_EQ(write(1, pinWord(3, 10, 6)), 0u);
    ASSERT_EQ(write(1, pinWord(3, 11, 6)), 0u);
    // Both float low without their pull-ups; both driven high in one event.
    static sim::Pio* piod;
    piod = &pio(3);
    struct Both : sim::EventTarget {
        void onEvent(uint32_t, uint64_t) override
        {
            piod->driveExternal(10, true);
            piod->driveExternal(11, true);
        }
    } both;
    board.board().scheduler().after(100, &both, 0);
    board.runFor(100 * sim::kUs);
    EXPECT_EQ(events(), (std::vector<Value>{pinWord(3, 11, 6, kHigh), pinWord(3, 10, 6, kHigh)}));
}

// A pulse that is over before the handler runs (the entry latency is 30 us
// on the pessimistic board) leaves the level as recorded.
class GpioShortPulse : public GpioDevice {
protected:
    static harness::BoardSettings pessimistic()
    {
        harness::BoardSettings s;
        s.timing = harness::CpuTiming::pessimistic();
        return s;
    }
    GpioShortPulse() : GpioDevice(pessimistic()) {}
};

TEST_F(GpioShortPulse, PulseShorterThanTheHandlerEntry)
{
    ASSERT_EQ(write(1, pinWord(3, 8, 7)), 0u);
    ASSERT_EQ(write(1, pinWord(3, 9, 3)), 0u);
    for (unsigned line : {8u, 9u})
        readPin(pinWord(3, line)); // both recorded high (pull-up)
    sim::Time t = board.now() + 1 * sim::kUs;
    for (unsigned line : {8u, 9u}) {
        pio(3).driveExternalAt(t, line, false);
        pio(3).releaseExternalAt(t + 5 * sim::kUs, line);
    }
    board.runFor(200 * sim::kUs);
    EXPECT_EQ(events(), (std::vector<Value>{pinWord(3, 8, 7, kHigh)}))
        << "type 7: one event with the unchanged level; type 3: none";
}

} // namespace
