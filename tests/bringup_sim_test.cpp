// The simulated board's bring-up peripherals against the chip's behaviour:
// PIT counting and PIVR clearing, TC0 compare and status cleared by reading,
// reset controller key and orders, shutdown status, watchdog write-once and
// underflow, RTT increments and alarm, SPI enable with its clock.
#include "chip/at91sam9263.h"
#include "chip/rstc.h"
#include "chip/spi.h"
#include "chip/system_timers.h"
#include "chip/tc.h"
#include "sim/board.h"

#include <gtest/gtest.h>

namespace {

using sim::kMs;
using sim::kS;
using sim::kUs;

struct SimBringUp : ::testing::Test {
    sim::Board board;
    sim::SystemController& sys() { return board.system(); }
    double mck() { return board.pmc().masterClockHz(); }
    bool systemLine() { return board.interruptLines().level(at91::pid::kSysc); }
};

TEST_F(SimBringUp, PitCountsAtMasterClockBy16AndPivrClears)
{
    auto& pit = sys().pit();
    EXPECT_EQ(pit.read(pit::PIT_MR), 0x000FFFFFu) << "reset value";
    board.runFor(kMs);
    EXPECT_EQ(pit.read(pit::PIT_PIIR), 0u) << "stopped until PITEN";
    pit.write(pit::PIT_MR, pit::MR_PITEN | 999); // period 1000 counts
    board.runFor(static_cast<sim::Time>(2500 * 16e9 / mck()));
    uint32_t piir = pit.read(pit::PIT_PIIR);
    EXPECT_EQ(piir >> 20, 2u);
    EXPECT_NEAR(double(piir & 0xFFFFF), 500.0, 1.0);
    EXPECT_EQ(pit.read(pit::PIT_SR), pit::SR_PITS);
    EXPECT_EQ(pit.read(pit::PIT_PIIR), piir) << "PIIR clears nothing";
    EXPECT_EQ(pit.read(pit::PIT_PIVR) >> 20, 2u);
    EXPECT_EQ(pit.read(pit::PIT_SR), 0u) << "PIVR cleared PITS";
    EXPECT_EQ(pit.read(pit::PIT_PIIR) >> 20, 0u) << "and PICNT";
    // Interrupt at the end of each period while enabled.
    pit.write(pit::PIT_MR, pit::MR_PITEN | pit::MR_PITIEN | 999);
    board.runFor(static_cast<sim::Time>(1000 * 16e9 / mck()));
    EXPECT_TRUE(systemLine());
    pit.read(pit::PIT_PIVR);
    EXPECT_FALSE(systemLine());
}

TEST_F(SimBringUp, PitImageIsAFreeRunning32BitCounterAtMaximumInterval)
{
    auto& pit = sys().pit();
    pit.write(pit::PIT_MR, pit::MR_PITEN | 0xFFFFF);
    board.runFor(3 * kS);
    uint64_t total = pit.totalCounts();
    EXPECT_NEAR(double(total), 3 * mck() / 16, 2.0);
    EXPECT_EQ(pit.read(pit::PIT_PIIR), static_cast<uint32_t>(total));
}

TEST_F(SimBringUp, TimerCounterCompareOneShotAndStatusClearedByReading)
{
    auto& tc = sys().tc0();
    board.pmc().write(0x10, 1u << 19);
    tc.write(tc::TC_CMR, tc::CMR_TIMER_CLOCK3);
    tc.write(tc::TC_RC, 100);
    tc.write(tc::TC_CCR, tc::CCR_CLKEN);
    EXPECT_FALSE(tc.counting(0)) << "enabled, not started before a trigger";
    tc.write(tc::TC_IER, tc::SR_CPCS);
    tc.write(tc::TC_CCR, tc::CCR_SWTRG);
    const double tick = 32e9 / mck();
    board.runFor(static_cast<sim::Time>(99.5 * tick));
    EXPECT_FALSE(board.interruptLines().level(at91::pid::kTc012));
    board.runFor(static_cast<sim::Time>(1.0 * tick));
    EXPECT_TRUE(board.interruptLines().level(at91::pid::kTc012)) << "CV reached RC";
    uint32_t sr = tc.read(tc::TC_SR);
    EXPECT_EQ(sr & tc::SR_CPCS, tc::SR_CPCS);
    EXPECT_EQ(sr & tc::SR_CLKSTA, tc::SR_CLKSTA);
    EXPECT_FALSE(board.interruptLines().level(at91::pid::kTc012));
    EXPECT_EQ(tc.read(tc::TC_SR) & tc::SR_CPCS, 0u) << "cleared by the read";
    // Counting on past RC, it wraps (COVFS) and meets RC again 65536 ticks later.
    board.runFor(static_cast<sim::Time>(65536 * tick));
    sr = tc.read(tc::TC_SR);
    EXPECT_EQ(sr & (tc::SR_CPCS | tc::SR_COVFS), tc::SR_CPCS | tc::SR_COVFS);
    tc.write(tc::TC_CCR, tc::CCR_CLKDIS);
    uint32_t cv = tc.read(tc::TC_CV);
    board.runFor(kMs);
    EXPECT_EQ(tc.read(tc::TC_CV), cv) << "stopped";
    EXPECT_EQ(tc.read(tc::TC_SR) & tc::SR_CLKSTA, 0u);
}

TEST_F(SimBringUp, ResetControllerNeedsItsKey)
{
    auto& rstc = sys().rstc();
    rstc.write(rstc::RSTC_MR, 0x00000F11u);
    EXPECT_EQ(rstc.read(rstc::RSTC_MR), 0u) << "no key, no write";
    rstc.write(rstc::RSTC_MR, 0xA5000F11u);
    EXPECT_EQ(rstc.read(rstc::RSTC_MR), 0x00000F11u) << "the key does not read back";
    rstc.write(rstc::RSTC_CR, 0x0000000Du);
    EXPECT_TRUE(rstc.orders().empty());
    rstc.write(rstc::RSTC_CR, 0xA5000002u); // reserved bit alone
    ASSERT_EQ(rstc.orders().size(), 1u);
    EXPECT_FALSE(rstc.orders()[0].processor() || rstc.orders()[0].peripherals() || rstc.orders()[0].external());
    EXPECT_EQ(rstc.read(rstc::RSTC_SR) & rstc::SR_NRSTL, rstc::SR_NRSTL);
}

TEST_F(SimBringUp, ShutdownStatusClearedByReadingAndKeyedOrder)
{
    auto& shdwc = sys().shdwc();
    shdwc.setWakeupStatus(shdwc::SR_RTTWK);
    EXPECT_EQ(shdwc.read(shdwc::SHDW_SR), shdwc::SR_RTTWK);
    EXPECT_EQ(shdwc.read(shdwc::SHDW_SR), 0u);
    shdwc.write(shdwc::SHDW_CR, 0x00000001u);
    EXPECT_FALSE(shdwc.shutdownAsserted()) << "no key";
    shdwc.write(shdwc::SHDW_CR, 0xA5000001u);
    EXPECT_TRUE(shdwc.shutdownAsserted());
}

TEST_F(SimBringUp, WatchdogRunsFromPowerUpAndItsModeIsWrittenOnce)
{
    sim::Board other;
    other.runFor(15 * kS);
    EXPECT_TRUE(other.system().rstc().orders().empty());
    other.runFor(2 * kS);
    ASSERT_EQ(other.system().rstc().orders().size(), 1u) << "16 s after power-up";
    EXPECT_EQ(other.system().rstc().orders()[0].source, sim::ResetOrder::Source::Watchdog);

    auto& wdt = sys().wdt();
    wdt.write(wdt::WDT_MR, wdt::MR_WDDIS);
    EXPECT_FALSE(wdt.enabled());
    wdt.write(wdt::WDT_MR, wdt::kResetMode);
    EXPECT_FALSE(wdt.enabled()) << "second write ignored";
    board.runFor(40 * kS);
    EXPECT_TRUE(sys().rstc().orders().empty());
}

TEST_F(SimBringUp, RealTimeTimerIncrementsAndInterruptsOnlyWhenEnabled)
{
    auto& rtt = sys().rtt(0);
    EXPECT_EQ(rtt.read(rtt::RTT_MR), 0x8000u);
    board.runFor(2500 * kMs);
    EXPECT_EQ(rtt.read(rtt::RTT_VR), 2u) << "one per second";
    EXPECT_EQ(rtt.read(rtt::RTT_SR) & rtt::SR_RTTINC, rtt::SR_RTTINC);
    EXPECT_EQ(rtt.read(rtt::RTT_SR), 0u);
    rtt.write(rtt::RTT_MR, 0x8000u | rtt::MR_RTTINCIEN);
    board.runFor(1 * kS);
    EXPECT_TRUE(systemLine());
    rtt.read(rtt::RTT_SR);
    EXPECT_FALSE(systemLine());
    rtt.write(rtt::RTT_MR, 0x8000u);
    rtt.write(rtt::RTT_AR, 5);
    rtt.write(rtt::RTT_MR, 0x8000u | rtt::MR_ALMIEN | rtt::MR_RTTRST);
    board.runFor(5500 * kMs);
    EXPECT_FALSE(systemLine());
    board.runFor(1 * kS);
    EXPECT_TRUE(systemLine()) << "alarm when the counter reaches AR + 1";
}

TEST_F(SimBringUp, SpiTakesWritesOnlyWithItsClock)
{
    auto& spi = sys().spi(0);
    spi.write(spi::SPI_CR, spi::CR_SPIEN);
    EXPECT_FALSE(spi.enabled());
    EXPECT_EQ(spi.read(spi::SPI_SR) & spi::SR_SPIENS, 0u);
    board.pmc().write(0x10, 1u << 14);
    spi.write(spi::SPI_CR, spi::CR_SPIEN);
    EXPECT_EQ(spi.read(spi::SPI_SR) & spi::SR_SPIENS, spi::SR_SPIENS);
    spi.write(spi::SPI_CR, spi::CR_SWRST);
    EXPECT_FALSE(spi.enabled());
}

} // namespace
