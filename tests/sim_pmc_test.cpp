// The power management controller and clock generator as the boot loader
// leaves them, read through the registers: PLLA = MAINCK x (MULA + 1) /
// DIVA, master clock = PLLA / prescaler / MDIV divider, peripheral clocks.
#include "sim/pmc.h"

#include "chip/pmc.h"

#include <gtest/gtest.h>

namespace {

TEST(SimPmc, BootLoaderLeavesPllaAndAMasterClockNear100MHz)
{
    sim::Pmc pmc;
    uint32_t pllar = pmc.read(pmc::CKGR_PLLAR);
    EXPECT_EQ((pllar & pmc::PLL_MUL_MASK) >> pmc::PLL_MUL_SHIFT, 109u);
    EXPECT_EQ(pllar & pmc::PLL_DIV_MASK, 9u);
    uint32_t mckr = pmc.read(pmc::PMC_MCKR);
    EXPECT_EQ(mckr & pmc::MCKR_CSS_MASK, pmc::MCKR_CSS_PLLA);
    EXPECT_EQ((mckr & pmc::MCKR_PRES_MASK) >> pmc::MCKR_PRES_SHIFT, 0u);
    EXPECT_EQ((mckr & pmc::MCKR_MDIV_MASK) >> pmc::MCKR_MDIV_SHIFT, 1u) << "processor clock / 2";

    // 16367660 Hz x 110 / 9 and half of it.
    EXPECT_NEAR(pmc.pllaHz(), 16367660.0 * 110.0 / 9.0, 1.0);
    EXPECT_NEAR(pmc.masterClockHz(), 16367660.0 * 110.0 / 9.0 / 2.0, 1.0);
    EXPECT_NEAR(pmc.masterClockHz(), 100e6, 0.001 * 100e6);

    // Oscillator stable, PLLs locked, master clock ready; the oscillator on.
    uint32_t sr = pmc.read(pmc::PMC_SR);
    EXPECT_EQ(sr & (pmc::SR_MOSCS | pmc::SR_LOCKA | pmc::SR_MCKRDY),
              pmc::SR_MOSCS | pmc::SR_LOCKA | pmc::SR_MCKRDY);
    EXPECT_TRUE(pmc.read(pmc::CKGR_MOR) & pmc::MOR_MOSCEN);
    // MCFR: MAINRDY and the main clock cycles in 16 slow-clock periods.
    uint32_t mcfr = pmc.read(pmc::CKGR_MCFR);
    EXPECT_TRUE(mcfr & (1u << 16));
    EXPECT_EQ(mcfr & 0xFFFFu, static_cast<uint32_t>(16367660.0 * 16 / 32768));
}

TEST(SimPmc, MasterClockFollowsTheRegistersWritten)
{
    struct Case {
        uint32_t pllar, mckr;
        double hz;
    };
    const double main = 16367660.0;
    const Case cases[] = {
        {0x206DBF09u, 0x00000102u, main * 110 / 9 / 2}, // boot set-up
        {0x206DBF09u, 0x00000002u, main * 110 / 9},     // MDIV /1
        {0x206DBF09u, 0x00000202u, main * 110 / 9 / 4}, // MDIV /4
        {0x206DBF09u, 0x00000106u, main * 110 / 9 / 2 / 2}, // prescaler /2
        {0x2017BF02u, 0x00000102u, main * 24 / 2 / 2},  // MULA 23, DIVA 2
        {0x206DBF09u, 0x00000001u, main},               // main clock selected
        {0x206DBF09u, 0x00000000u, 32768.0},            // slow clock
        {0x20003F00u, 0x00000102u, 0.0},                // DIVA 0: PLLA off
        {0x20003F09u, 0x00000102u, 0.0},                // MULA 0: PLLA off
    };
    for (const Case& c : cases) {
        sim::Pmc pmc;
        pmc.write(pmc::CKGR_PLLAR, c.pllar);
        pmc.write(pmc::PMC_MCKR, c.mckr);
        EXPECT_EQ(pmc.read(pmc::CKGR_PLLAR), c.pllar);
        EXPECT_EQ(pmc.read(pmc::PMC_MCKR), c.mckr);
        EXPECT_NEAR(pmc.masterClockHz(), c.hz, 1.0) << std::hex << c.pllar << " " << c.mckr;
    }
}

TEST(SimPmc, PeripheralClocksAreEnabledAndDisabledBitByBit)
{
    sim::Pmc pmc;
    EXPECT_EQ(pmc.read(pmc::PMC_PCSR), 0u) << "all peripheral clocks off after reset";
    pmc.write(pmc::PMC_PCER, (1u << 8) | (1u << 9));
    pmc.write(pmc::PMC_PCER, 1u << 12);
    EXPECT_EQ(pmc.read(pmc::PMC_PCSR), (1u << 8) | (1u << 9) | (1u << 12));
    EXPECT_TRUE(pmc.peripheralClockEnabled(8));
    pmc.write(pmc::PMC_PCDR, 1u << 9);
    EXPECT_EQ(pmc.read(pmc::PMC_PCSR), (1u << 8) | (1u << 12));
    EXPECT_FALSE(pmc.peripheralClockEnabled(9));
    // A zero write changes nothing; sources 0 and 1 (AIC, system
    // controller) have no clock bit.
    pmc.write(pmc::PMC_PCER, 0);
    pmc.write(pmc::PMC_PCDR, 0);
    pmc.write(pmc::PMC_PCER, 0x3u);
    EXPECT_EQ(pmc.read(pmc::PMC_PCSR), (1u << 8) | (1u << 12));
    // The status register is read-only.
    pmc.write(pmc::PMC_PCSR, 0xFFFFFFFFu);
    EXPECT_EQ(pmc.read(pmc::PMC_PCSR), (1u << 8) | (1u << 12));

    // System clocks: the processor clock runs; SCER/SCDR set and clear.
    EXPECT_TRUE(pmc.read(pmc::PMC_SCSR) & 1u);
    pmc.write(pmc::PMC_SCER, 1u << 8);
    EXPECT_TRUE(pmc.read(pmc::PMC_SCSR) & (1u << 8));
    pmc.write(pmc::PMC_SCDR, 1u << 8);
    EXPECT_FALSE(pmc.read(pmc::PMC_SCSR) & (1u << 8));
}

} // namespace
