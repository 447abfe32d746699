// "CpuDev" seen from the application and from the board: the boot-pin word
// from the strap links, the register orders reaching the reset and shutdown
// controllers, and the refusals.
#include "harness/simulated_board.h"
#include "kernel/7731-kernel/src/at91sam9263_cpu.h"
#include "kernel/7731-kernel/src/ShutDownController.h"
#include "platform/host_board.h"
#include "support/register_recorder.h"

#include "chip/at91sam9263.h"
#include "chip/pio.h"
#include "chip/rstc.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

constexpr uint32_t kRstcCr = at91::kRstcBase + rstc::RSTC_CR;
constexpr uint32_t kRstcMr = at91::kRstcBase + rstc::RSTC_MR;
constexpr uint32_t kShdwCr = at91::kShdwcBase + shdwc::SHDW_CR;
constexpr uint32_t kShdwMr = at91::kShdwcBase + shdwc::SHDW_MR;
constexpr uint32_t kShdwSr = at91::kShdwcBase + shdwc::SHDW_SR;

struct CpuBoard : ::testing::Test {
    harness::SimulatedBoard board;
    IODevice cpu = nullptr;

    sim::StrapLinks& straps() { return board.board().system().straps(); }
    void boot()
    {
        board.boot();
        ASSERT_FALSE(board.stopped()) << board.console();
        ASSERT_EQ(RequestIODevice("CpuDev", &cpu), 0u);
    }
    Value readRegister(Value reg, Value* value) { return ReadIODeviceRegister(cpu, reg, value); }
    Value bootPins()
    {
        Value v = 0xDEAD;
        EXPECT_EQ(readRegister(1, &v), 0u);
        return v;
    }
};

TEST(CpuDevice, BootPinWordFollowsTheStrapLinks)
{
    struct Case {
        bool linkA, linkB;
        Value word;
    } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
    for (const Case& c : cases) {
        harness::SimulatedBoard fresh;
        fresh.board().system().straps().fitLinkA(c.linkA);
        fresh.board().system().straps().fitLinkB(c.linkB);
        fresh.boot();
        IODevice dev = nullptr;
        ASSERT_EQ(RequestIODevice("CpuDev", &dev), 0u);
        Value v = 0;
        EXPECT_EQ(ReadIODeviceRegister(dev, 1, &v), 0u);
        EXPECT_EQ(v, c.word) << c.linkA << c.linkB;
    }
}

TEST_F(CpuBoard, InputHeldLowFromOutsideIsNoLink)
{
    // Line 12 low while 13 is low and still low with 13 high: not a link.
    straps().fitLinkB(true);
    straps().holdLow(12, true);
    boot();
    EXPECT_EQ(bootPins(), 2u);
}

TEST_F(CpuBoard, LinkBInputHeldLowIsNoLinkEvenWhenFitted)
{
    straps().fitLinkA(true);
    straps().fitLinkB(true);
    straps().holdLow(14, true);
    boot();
    EXPECT_EQ(bootPins(), 1u);
}

TEST_F(CpuBoard, BootPinReadOrderAndWhatItLeavesOnPiob)
{
    RegisterRecorder rec(board.board().bus());
    Value word = GetCpuBootPinConfig();
    EXPECT_EQ(word, 0u);
    const uint32_t b = at91::kPiobBase;
    std::vector<RegisterAccess> want = {
        W(at91::kSpi1Base, 2),          W(b + pio::PIO_IDR, 0x47000), W(b + pio::PIO_PUDR, 0x42000),
        W(b + pio::PIO_PUER, 0x5000),   W(b + pio::PIO_ODR, 0x5000),  W(b + pio::PIO_PER, 0x5000),
        W(b + pio::PIO_PER, 0x42000),   W(b + pio::PIO_OER, 0x42000), W(b + pio::PIO_CODR, 0x42000),
        R(b + pio::PIO_PDSR),           R(b + pio::PIO_PDSR),
    };
    EXPECT_TRUE(RegisterRecorder::sameOrder(rec.accesses(), want)) << describe(rec.accesses());
}

TEST_F(CpuBoard, StrapReadersKeepOtherLinesPullUps)
{
    sim::Pio& piob = board.board().pio('B');
    // After reset every pull-up is on; PB4/PB5 (I2C) and PB30 keep theirs.
    EXPECT_EQ(piob.read(pio::PIO_PUSR) & ((1u << 4) | (1u << 5) | (1u << 30)), 0u);
    GetCpuBootPinConfig();
    GetHardwarePinConfig();
    uint32_t pusr = piob.read(pio::PIO_PUSR); // 1 = pull-up off
    EXPECT_EQ(pusr & ((1u << 4) | (1u << 5) | (1u << 30)), 0u);
    EXPECT_EQ(pusr & ((1u << 12) | (1u << 14) | (7u << 21)), 0u) << "the readers' inputs pulled up";
    EXPECT_EQ(pusr & ((1u << 13) | (1u << 18)), (1u << 13) | (1u << 18)) << "link drivers without pull-up";
    EXPECT_TRUE(piob.pioDrives(13));
    EXPECT_TRUE(piob.pioDrives(18));
}

TEST_F(CpuBoard, BoardVariantFromThreeStrapLines)
{
    for (unsigned variant = 0; variant < 8; ++variant) {
        straps().setVariant(variant);
        EXPECT_EQ(GetHardwarePinConfig(), variant);
    }
    straps().setVariant(7);
    RegisterRecorder rec(board.board().bus());
    EXPECT_EQ(GetHardwarePinConfig(), 7u) << "all three open";
    const uint32_t b = at91::kPiobBase;
    std::vector<RegisterAccess> want = {W(at91::kSpi1Base, 2),          W(b + pio::PIO_IDR, 0xE00000),
                                        W(b + pio::PIO_PUER, 0xE00000), W(b + pio::PIO_ODR, 0xE00000),
                                        W(b + pio::PIO_PER, 0xE00000),  R(b + pio::PIO_PDSR)};
    EXPECT_TRUE(RegisterRecorder::sameOrder(rec.accesses(), want)) << describe(rec.accesses());
}

TEST_F(CpuBoard, ReadRegisters)
{
    straps().fitLinkA(true);
    boot();
    Value v = 0x1234;
    EXPECT_EQ(readRegister(0, &v), 0u);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(readRegister(2, &v), 0u);
    EXPECT_EQ(v, 0x1234u) << "register 2 leaves the value";
    for (Value reg : {3u, 4u, 100u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(readRegister(reg, &v), 1u) << reg;
        EXPECT_EQ(v, 0x1234u);
    }
    EXPECT_EQ(readRegister(1, &v), 0u);
    EXPECT_EQ(v, 1u);
    // Taken once: a link fitted later does not change the word.
    straps().fitLinkB(true);
    EXPECT_EQ(bootPins(), 1u);
}

TEST(CpuDevice, WriteOrdersReachTheControllersInOrder)
{
    struct Case {
        Value reg;
        std::vector<RegisterAccess> accesses;
        bool resetsProcessor;
    };
    const Case cases[] = {
        {1, {W(kRstcMr, 0xA5000F01), W(kRstcCr, 0xA500000D)}, true},
        {2, {W(kRstcMr, 0xA5000F01), W(kRstcCr, 0xA5000008)}, false},
        {3, {W(kRstcCr, 0xA5000001)}, true},
        {4, {W(kRstcCr, 0xA5000002)}, false},
        {5, {W(kShdwCr, 0xA5000001), W(kShdwMr, 0xF002), R(kShdwMr), R(kShdwSr)}, false},
    };
    for (const Case& c : cases) {
        for (Value value : {0u, 0xFFFFFFFFu}) {
            harness::SimulatedBoard fresh;
            fresh.boot();
            IODevice dev = nullptr;
            ASSERT_EQ(RequestIODevice("CpuDev", &dev), 0u);
            RegisterRecorder rec(fresh.board().bus());
            bool reset = false;
            Value answer = 99;
            try {
                answer = WriteIODeviceRegister(dev, c.reg, value);
            } catch (const harness::ProcessorReset&) {
                reset = true;
            }
            EXPECT_EQ(reset, c.resetsProcessor) << c.reg;
            if (!reset) {
                EXPECT_EQ(answer, 0u) << c.reg;
            }
            EXPECT_TRUE(RegisterRecorder::sameOrder(rec.accesses(), c.accesses))
                << c.reg << "\n" << describe(rec.accesses());
            auto& rstc = fresh.board().system().rstc();
            if (c.reg <= 4) {
                ASSERT_EQ(rstc.orders().size(), 1u);
                EXPECT_EQ(rstc.orders()[0].control, c.accesses.back().value);
            }
        }
    }
}

TEST_F(CpuBoard, ExternalResetOnlyPulsesNrstForTheProgrammedLength)
{
    boot();
    auto& rstc = board.board().system().rstc();
    rstc.write(rstc::RSTC_MR, 0xA5000301); // a shorter pulse left by someone
    ASSERT_EQ(WriteIODeviceRegister(cpu, 2, 0), 0u);
    ASSERT_EQ(rstc.orders().size(), 1u);
    const sim::ResetOrder& o = rstc.orders()[0];
    EXPECT_TRUE(o.external());
    EXPECT_FALSE(o.processor());
    EXPECT_FALSE(o.peripherals());
    EXPECT_EQ(o.mode, 0x00000F01u) << "ERSTL 15 and URSTEN programmed just before";
    // 2^16 slow-clock periods: 2 s.
    EXPECT_NEAR(double(rstc.externalResetEnd() - o.time), 2e9, 1e3);
    EXPECT_EQ(rstc.read(rstc::RSTC_SR) & rstc::SR_NRSTL, 0u) << "NRST low";
    board.runFor(2001 * sim::kMs);
    EXPECT_EQ(rstc.read(rstc::RSTC_SR) & rstc::SR_NRSTL, rstc::SR_NRSTL);
}

TEST_F(CpuBoard, ProcessorOnlyResetLeavesTheModeRegister)
{
    boot();
    auto& rstc = board.board().system().rstc();
    rstc.write(rstc::RSTC_MR, 0xA5000301);
    EXPECT_THROW(WriteIODeviceRegister(cpu, 3, 0x55), harness::ProcessorReset);
    EXPECT_EQ(rstc.mode(), 0x00000301u);
    ASSERT_EQ(rstc.orders().size(), 1u);
    EXPECT_TRUE(rstc.orders()[0].processor());
    EXPECT_FALSE(rstc.orders()[0].peripherals());
    EXPECT_FALSE(rstc.orders()[0].external());
    EXPECT_TRUE(board.stopped());
}

TEST_F(CpuBoard, PowerOffAssertsShdnAndTheSupplyFalls)
{
    boot();
    auto& shdwc = board.board().system().shdwc();
    shdwc.setWakeupStatus(shdwc::SR_WAKEUP0);
    EXPECT_EQ(WriteIODeviceRegister(cpu, 5, 0), 0u);
    EXPECT_TRUE(shdwc.shutdownAsserted());
    EXPECT_EQ(shdwc.mode(), 0xF002u);
    EXPECT_EQ(shdwc.read(shdwc::SHDW_SR), 0u) << "status cleared by the order's read";
    EXPECT_FALSE(shdwc.poweredOff()) << "the supply holds up for a moment";
    board.runFor(3 * sim::kMs);
    EXPECT_TRUE(shdwc.poweredOff());
}

TEST_F(CpuBoard, RefusedWritesTouchNothing)
{
    boot();
    RegisterRecorder rec(board.board().bus());
    for (Value reg : {0u, 6u, 7u, 0x80000001u, 0xFFFFFFFFu})
        EXPECT_EQ(WriteIODeviceRegister(cpu, reg, 1), 1u) << reg;
    EXPECT_TRUE(rec.accesses().empty()) << describe(rec.accesses());
    EXPECT_TRUE(board.board().system().rstc().orders().empty());
    EXPECT_FALSE(board.board().system().shdwc().shutdownAsserted());
    EXPECT_EQ(board.console().find("CpuDev"), std::string::npos);
}

TEST_F(CpuBoard, RefusedRegistrationPrintsAndGoesOn)
{
    // A device already registered under the name refuses the second one.
    static IODeviceVector other{};
    ASSERT_EQ(RegisterIODeviceVector(&other, "CpuDev"), 0u);
    cpuDeviceInit();
    EXPECT_NE(board.console().find("Error "), std::string::npos);
    EXPECT_NE(board.console().find(" Registering CpuDev IODeviceVector\n\r"), std::string::npos) << board.console();
}

TEST_F(CpuBoard, ShutDownControllerInitEnablesTheSystemControllerClock)
{
    RegisterRecorder rec(board.board().bus());
    ShutDownControllerInit();
    std::vector<RegisterAccess> want = {W(at91::kPmcBase + 0x10, 2)};
    EXPECT_TRUE(RegisterRecorder::sameOrder(rec.accesses(), want)) << describe(rec.accesses());
}

TEST_F(CpuBoard, ForceInBootTableSetsUpTheBootTables)
{
    EXPECT_EQ(platform::boardDeviceCalls().setupBootTables, 0u);
    ForceInBootTable();
    EXPECT_NE(platform::boardDeviceCalls().setupBootTables, 0u);
}

} // namespace
