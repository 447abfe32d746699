// The AIC model through its registers: sense, pending, the IVR read that
// takes a source, the priority stack ended by EOICR, the spurious vector,
// protect mode, and the fast-interrupt side.
#include "sim/aic.h"

#include "chip/aic.h"
#include "sim/interrupt_lines.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kSpurious = 0xDEAD0000u;
constexpr uint32_t kEdge = 1u << 5;

class SimAic : public ::testing::Test {
protected:
    SimAic()
    {
        aic.write(aic::AIC_SPU, kSpurious);
        for (uint32_t n = 0; n < 32; ++n)
            aic.write(aic::svr(n), 0x100 + n);
    }
    uint32_t ivr() { return aic.read(aic::AIC_IVR); }
    void eoi() { aic.write(aic::AIC_EOICR, 0); }
    void enable(uint32_t n) { aic.write(aic::AIC_IECR, 1u << n); }

    sim::InterruptLines lines;
    sim::Aic aic{lines};
};

TEST_F(SimAic, LevelSourcePendsWhileAssertedAndIsServedUntilItDrops)
{
    lines.set(7, true);
    EXPECT_EQ(aic.read(aic::AIC_IPR), 1u << 7) << "pending whatever the mask";
    EXPECT_FALSE(aic.irq());
    enable(7);
    EXPECT_EQ(aic.read(aic::AIC_IMR), 1u << 7);
    EXPECT_TRUE(aic.irq());
    EXPECT_EQ(aic.read(aic::AIC_CISR), 2u);

    EXPECT_EQ(ivr(), 0x107u);
    EXPECT_EQ(aic.read(aic::AIC_ISR), 7u);
    EXPECT_FALSE(aic.irq()) << "in service: only a higher priority gets through";
    EXPECT_EQ(aic.read(aic::AIC_IPR), 1u << 7) << "the IVR read does not clear a level source";
    aic.write(aic::AIC_ICCR, 1u << 7);
    EXPECT_EQ(aic.read(aic::AIC_IPR), 1u << 7) << "ICCR has no effect on a level source";
    eoi();
    EXPECT_TRUE(aic.irq()) << "still asserted: served again";
    EXPECT_EQ(ivr(), 0x107u);
    lines.set(7, false);
    eoi();
    EXPECT_FALSE(aic.irq());
    EXPECT_EQ(aic.depth(), 0u);
}

TEST_F(SimAic, EdgeSourceLatchesTheRisingEdgeUntilTakenOrCleared)
{
    aic.write(aic::smr(12), kEdge);
    enable(12);
    lines.set(12, true);
    lines.set(12, false);
    EXPECT_EQ(aic.read(aic::AIC_IPR), 1u << 12) << "the edge is kept after the line drops";
    EXPECT_TRUE(aic.irq());
    EXPECT_EQ(ivr(), 0x10Cu);
    EXPECT_EQ(aic.read(aic::AIC_IPR), 0u) << "the IVR read acknowledged the edge";
    eoi();
    EXPECT_FALSE(aic.irq());

    lines.set(12, true);
    aic.write(aic::AIC_ICCR, 1u << 12);
    EXPECT_EQ(aic.read(aic::AIC_IPR), 0u);
    EXPECT_FALSE(aic.irq()) << "a high line without a new edge raises nothing";
    aic.write(aic::AIC_ISCR, (1u << 12) | (1u << 13));
    EXPECT_EQ(aic.read(aic::AIC_IPR), 1u << 12) << "ISCR sets edge sources only";
    EXPECT_EQ(ivr(), 0x10Cu);
    eoi();
}

TEST_F(SimAic, HigherPriorityNestsAndEoicrReturnsToTheLevelBelow)
{
    aic.write(aic::smr(9), 2);
    aic.write(aic::smr(8), 5);
    aic.write(aic::smr(10), 2);
    enable(8);
    enable(9);
    enable(10);
    lines.set(9, true);
    lines.set(10, true);
    EXPECT_EQ(ivr(), 0x109u) << "equal priorities: the lowest number first";
    EXPECT_FALSE(aic.irq()) << "source 10 has the same priority as the one in service";
    lines.set(8, true);
    EXPECT_TRUE(aic.irq());
    EXPECT_EQ(ivr(), 0x108u);
    EXPECT_EQ(aic.depth(), 2u);
    EXPECT_EQ(aic.read(aic::AIC_ISR), 8u);
    lines.set(8, false);
    eoi();
    EXPECT_EQ(aic.read(aic::AIC_ISR), 9u) << "back in the interrupted source";
    EXPECT_FALSE(aic.irq());
    lines.set(9, false);
    eoi();
    EXPECT_TRUE(aic.irq());
    EXPECT_EQ(ivr(), 0x10Au);
    eoi();
}

TEST_F(SimAic, NothingPendingGivesTheSpuriousVectorAndItsEoicrEndsOnlyIt)
{
    EXPECT_EQ(ivr(), kSpurious);
    eoi();
    EXPECT_EQ(aic.depth(), 0u);

    // A source that drops between nIRQ and the IVR read, inside another
    // interrupt: the spurious read's EOICR must not end the outer one.
    aic.write(aic::smr(3), 1);
    aic.write(aic::smr(4), 6);
    enable(3);
    enable(4);
    lines.set(3, true);
    EXPECT_EQ(ivr(), 0x103u);
    lines.set(4, true);
    EXPECT_TRUE(aic.irq());
    lines.set(4, false);
    EXPECT_EQ(ivr(), kSpurious);
    eoi();
    EXPECT_EQ(aic.depth(), 1u);
    EXPECT_EQ(aic.read(aic::AIC_ISR), 3u);
    EXPECT_FALSE(aic.irq()) << "source 3 is still in service";
    lines.set(3, false);
    eoi();
}

TEST_F(SimAic, DisabledSourcesAndTheGeneralMaskKeepNirqQuiet)
{
    lines.set(20, true);
    enable(20);
    aic.write(aic::AIC_IDCR, 1u << 20);
    EXPECT_FALSE(aic.irq());
    EXPECT_EQ(ivr(), kSpurious) << "a disabled source is not taken";
    eoi();
    enable(20);
    aic.write(aic::AIC_DCR, 2);
    EXPECT_FALSE(aic.irq()) << "GMSK";
    EXPECT_EQ(aic.read(aic::AIC_CISR), 0u);
    aic.write(aic::AIC_DCR, 0);
    EXPECT_TRUE(aic.irq());
}

TEST_F(SimAic, ProtectModeTakesTheSourceOnTheIvrWrite)
{
    aic.write(aic::smr(5), kEdge);
    enable(5);
    aic.write(aic::AIC_DCR, 1);
    lines.set(5, true);
    EXPECT_EQ(ivr(), 0x105u);
    EXPECT_EQ(ivr(), 0x105u) << "a read (a debugger's) changes nothing";
    EXPECT_EQ(aic.depth(), 0u);
    EXPECT_EQ(aic.read(aic::AIC_IPR), 1u << 5);
    aic.write(aic::AIC_IVR, 0);
    EXPECT_EQ(aic.depth(), 1u);
    EXPECT_EQ(aic.read(aic::AIC_IPR), 0u);
    eoi();
}

TEST_F(SimAic, SourceZeroAndFastForcedSourcesGoToFiq)
{
    enable(0);
    lines.set(0, true);
    EXPECT_FALSE(aic.irq()) << "source 0 never reaches nIRQ";
    EXPECT_TRUE(aic.fiq());
    EXPECT_EQ(aic.read(aic::AIC_CISR), 1u);
    EXPECT_EQ(aic.read(aic::AIC_FVR), 0x100u);
    lines.set(0, false);
    EXPECT_FALSE(aic.fiq());
    EXPECT_EQ(aic.read(aic::AIC_FVR), kSpurious);

    aic.write(aic::AIC_FFER, 1u << 14);
    EXPECT_EQ(aic.read(aic::AIC_FFSR), 1u << 14);
    enable(14);
    lines.set(14, true);
    EXPECT_TRUE(aic.fiq());
    EXPECT_FALSE(aic.irq());
    aic.write(aic::AIC_FFDR, 1u << 14);
    EXPECT_FALSE(aic.fiq());
    EXPECT_TRUE(aic.irq());
}

TEST_F(SimAic, ModeAndVectorRegistersReadBack)
{
    aic.write(aic::smr(31), 0xFFFFFFFFu);
    EXPECT_EQ(aic.read(aic::smr(31)), 0x67u) << "PRIOR and SRCTYPE only";
    EXPECT_EQ(aic.read(aic::svr(31)), 0x11Fu);
    EXPECT_EQ(aic.read(aic::AIC_SPU), kSpurious);
}

} // namespace
