// The board layer's own units on the simulated board: start-up bus timings,
// memory size and translation, the MMU tables entry by entry, clocks and
// the target name, SPI0, idle, the fast interrupt and the console port.
#include "bsp/at91sam926x.h"
#include "bsp/at91sam926x_mem.h"
#include "bsp/at91sam9263-7731-mainController.h"
#include "bsp/vk_at91sam926x_lcd.h"
#include "bsp/vk_at91sam926x_spi.h"
#include "chip/at91sam9263.h"
#include "chip/dbgu.h"
#include "chip/dma.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/smc.h"
#include "chip/spi.h"
#include "harness/simulated_board.h"
#include "platform/board_devices.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/host_board.h"
#include "platform/mmu.h"
#include "support/register_recorder.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

struct BringUp : ::testing::Test {
    harness::SimulatedBoard board;
    sim::SystemController& sys() { return board.board().system(); }
    // What a boot loader leaves for a 16-bit (32 MB) SDRAM: PIOD lines 16-31
    // on their peripheral B function.
    void fitHalfWidthSdram(uint32_t lines = 0xFFFF0000u) { board.board().pio('D').write(pio::PIO_BSR, lines); }
    Value panicCode(void (*f)())
    {
        try {
            f();
        } catch (const platform::KernelPanic& p) {
            return p.code();
        }
        return 0;
    }
};

TEST_F(BringUp, StartUpSetsTheBusTimingsAndTheNandChipSelect)
{
    sys().matrix().write(matrix::CCFG_EBI0CSA, 0x00010002u); // other bits kept
    RegisterRecorder rec(board.board().bus());
    BSP_StartUp();
    const uint32_t s1 = at91::kSmc1Base, s0 = at91::kSmc0Base + 0x30, csa = at91::kMatrixBase + 0x120;
    std::vector<RegisterAccess> want = {W(s1, 0x00030000),     W(s1 + 4, 0x08050505), W(s1 + 8, 0x00090007),
                                        W(s1 + 12, 0x00021000), W(s0, 0),             W(s0 + 4, 0x04030403),
                                        W(s0 + 8, 0x00050005),  W(s0 + 12, 3),         R(csa),
                                        W(csa, 0x0001000A)};
    EXPECT_TRUE(RegisterRecorder::sameOrder(rec.accesses(), want)) << describe(rec.accesses());
    EXPECT_EQ(sys().smc(1).value(smc::SMC_PULSE), 0x08050505u);
    EXPECT_EQ(sys().smc(0).value(smc::cs(3) + smc::SMC_CYCLE), 0x00050005u);
    EXPECT_EQ(sys().smc(0).value(smc::cs(0) + smc::SMC_SETUP), 0x01010101u) << "other chip selects untouched";
}

TEST_F(BringUp, MemorySizeFromPiodUpperHalf)
{
    Value kb = 0;
    EXPECT_EQ(BSP_GetMemoryBankSize(0, 0, &kb), 0u);
    EXPECT_EQ(kb, 0x10000u) << "64 MB";
    for (uint32_t line : {16u, 23u, 31u}) {
        harness::SimulatedBoard* self = &board;
        (void)self;
        board.board().pio('D').write(pio::PIO_ASR, 0xFFFFFFFFu);
        fitHalfWidthSdram(1u << line);
        EXPECT_EQ(BSP_GetMemoryBankSize(0, 0, &kb), 0u);
        EXPECT_EQ(kb, 0x8000u) << "32 MB, line " << line;
    }
    // Lower half lines on B do not count.
    board.board().pio('D').write(pio::PIO_ASR, 0xFFFFFFFFu);
    fitHalfWidthSdram(0x0000FFFFu);
    EXPECT_EQ(BSP_GetMemoryBankSize(0, 0, &kb), 0u);
    EXPECT_EQ(kb, 0x10000u);
    kb = 77;
    EXPECT_EQ(BSP_GetMemoryBankSize(1, 0, &kb), 1u);
    EXPECT_EQ(BSP_GetMemoryBankSize(0, 1, &kb), 1u);
    EXPECT_EQ(kb, 77u);
}

TEST_F(BringUp, TranslationOfTheUncachedAlias)
{
    for (bool half : {false, true}) {
        if (half)
            fitHalfWidthSdram();
        platform::resetKernel(); // the SDRAM end is computed once per boot
        EXPECT_EQ(BSP_VirtualToPhysical(0xA0001000u), 0x20001000u);
        EXPECT_EQ(BSP_VirtualToPhysical(0x20001000u), 0x20001000u);
        EXPECT_EQ(BSP_VirtualToPhysical(0xFFFFF000u), 0xFFFFF000u);
        uint32_t size = half ? 32u << 20 : 64u << 20;
        EXPECT_EQ(BSP_VirtualToPhysical(0xA0000000u + size - 4), 0x20000000u + size - 4);
        EXPECT_EQ(BSP_VirtualToPhysical(0xA0000000u + size), 0xA0000000u + size) << "past the alias";
        EXPECT_EQ(BSP_PhysicalToVirtual(0x20001000u), 0x20001000u);
    }
    EXPECT_EQ(BSP_PhysicalSafeRead(0x20000000u, nullptr, 4), 195u);
    EXPECT_EQ(BSP_PhysicalSafeWrite(0x20000000u, nullptr, 4), 195u);
    EXPECT_EQ(BSP_PhysicalFill(0x20000000u, 0, 4), 195u);
}

void expectTables(uint32_t sdramMB)
{
    // First level: every entry, from the memory map.
    unsigned written = 0;
    for (uint32_t i = 0; i < kFirstLevelEntries; ++i) {
        uint32_t va = i << 20;
        uint32_t want = 0;
        if (i == 0x003 || i == 0x007 || i == 0x00A)
            want = va | 0x412;
        else if (i >= 0x400 && i <= 0x440)
            want = va | 0x412;
        else if (i >= 0x700 && i <= 0x704)
            want = va | 0x412;
        else if (i >= 0x200 && i < 0x200 + sdramMB)
            want = va | 0x41E;
        else if (i >= 0xA00 && i < 0xA00 + sdramMB)
            want = (va - 0x80000000u) | 0x412;
        else if (i == 0xFFF)
            want = dma::busAddress(OS_PtVectorRemap) | 0x11;
        written += want != 0;
        ASSERT_EQ(OS_PageTable[i], want) << std::hex << "entry 0x" << i;
    }
    EXPECT_EQ(written, 3u + 65 + 5 + 2 * sdramMB + 1);
    for (uint32_t i = 0; i < kCoarseEntries; ++i) {
        uint32_t want = 0;
        if (i == 240)
            want = 0x20000000u | 0x55E;
        else if (i >= 120)
            want = (0xFFF00000u + i * 4096u) | 0x552;
        ASSERT_EQ(OS_PtVectorRemap[i], want) << "coarse entry " << i;
        ASSERT_EQ(OS_LastSectorRemap[i], 0u);
    }
    EXPECT_EQ(OS_PtVectorRemap[255], 0xFFFFF552u);
    // 32 MB regions: those holding a section, the coarse table, the first
    // and the last.
    for (uint32_t r = 0; r < kRegions32MB; ++r) {
        uint32_t first = r * 32, last = first + 31; // in MB
        auto any = [&](uint32_t lo, uint32_t hi) { return !(hi < first || lo > last); };
        bool want = r == 0 || r == 127 || any(0x003, 0x003) || any(0x007, 0x007) || any(0x00A, 0x00A) ||
                    any(0x400, 0x440) || any(0x700, 0x704) || any(0x200, 0x200 + sdramMB - 1) ||
                    any(0xA00, 0xA00 + sdramMB - 1) || any(0xFFF, 0xFFF);
        EXPECT_EQ(OS_MemoryRegions32MB[r], want ? 0xFFFFFFFFu : 0u) << "region " << r;
    }
}

TEST_F(BringUp, MmuTablesEntryByEntryAndTheControlRegister)
{
    // Stale contents from an earlier boot stage are cleared.
    OS_PageTable[0x123] = 0xDEADBEEF;
    OS_LastSectorRemap[7] = 0xDEADBEEF;
    unsigned long long flushes = platform::cacheFlushCount();
    Value before = CpuGetControl();
    BSP_MMUAndCacheInitialization();
    expectTables(64);
    EXPECT_EQ(platform::cacheFlushCount() - flushes, 2u);
    EXPECT_EQ(CpuGetControl(), before | 0x2001 | 0x1004 | 0x4000000A);
}

TEST_F(BringUp, MmuTablesFor32MB)
{
    fitHalfWidthSdram();
    BSP_MMUAndCacheInitialization();
    expectTables(32);
}

TEST(BringUpClocks, ProcessorAndMasterClockCasesAndTheTargetName)
{
    struct Case {
        uint32_t pllar, pllbr, mckr;
        uint32_t processor, master;
        const char* name;
    } cases[] = {
        // Boot loader: PLLA (16367660 div 9) x 110, master clock / 2.
        {0x206DBF09u, 0x10803F0Bu, 0x102u, 1818628u * 110, 1818628u * 55, "AT91SAM9263-QELIII @ 200 MHz"},
        {0x206DBF09u, 0x10803F0Bu, 0x106u, 1818628u * 55, 1818628u * 55 / 2, "AT91SAM9263-QELIII @ 100 MHz"},
        {0x206DBF09u, 0x10803F0Bu, 0x103u, 1487969u * 129, 1487969u * 129 / 2, "AT91SAM9263-QELIII @ 192 MHz"},
        {0x206DBF09u, 0x10803F0Bu, 0x101u, 0, 0, "AT91SAM9263-QELIII"}, // main oscillator
        {0x206DBF09u, 0x10803F0Bu, 0x100u, 0, 0, "AT91SAM9263-QELIII"}, // slow clock
        {0x206DBF00u, 0x10803F0Bu, 0x102u, 0, 0, "AT91SAM9263-QELIII"}, // DIVA 0
    };
    for (const Case& c : cases) {
        harness::SimulatedBoard board;
        board.board().pmc().setBootState(c.pllar, c.pllbr, c.mckr);
        CalculatePLLSettings();
        EXPECT_EQ(GetProcessorClock(), c.processor) << std::hex << c.mckr;
        EXPECT_EQ(GetMasterClock(), c.master) << std::hex << c.mckr;
        EXPECT_STREQ(RTOS_TargetName(), c.name);
        // Filled once: a later clock change does not alter it.
        board.board().pmc().setBootState(0x206DBF09u, 0, 0x102u);
        CalculatePLLSettings();
        EXPECT_STREQ(RTOS_TargetName(), c.name);
    }
}

TEST(BringUpClocks, TargetNameRoundsToWholeMegahertz)
{
    // The PLL products closest to the 199.5 MHz boundary either side:
    // (16367660 div 143) x 1743 = 199502037 Hz gives 200, (16367660 div 53)
    // x 646 = 199499658 Hz gives 199.
    struct Case {
        uint32_t mula, diva;
        uint32_t hz;
        const char* name;
    } cases[] = {{1742, 143, 199502037u, "AT91SAM9263-QELIII @ 200 MHz"},
                 {645, 53, 199499658u, "AT91SAM9263-QELIII @ 199 MHz"}};
    for (const Case& c : cases) {
        harness::SimulatedBoard board;
        board.board().pmc().setBootState((c.mula << 16) | 0x3F00u | c.diva, 0, 0x2u);
        CalculatePLLSettings();
        EXPECT_EQ(GetProcessorClock(), c.hz);
        EXPECT_STREQ(RTOS_TargetName(), c.name);
    }
}

TEST_F(BringUp, SpiInitSetsControllerPinsAndChipSelects)
{
    CalculatePLLSettings();
    RegisterRecorder rec(board.board().bus());
    sim::Time t0 = board.now();
    uint32_t rdr = AT91SAM926X_SpiInit();
    EXPECT_EQ(rdr, 0u);
    const uint32_t s = at91::kSpi0Base, a = at91::kPioaBase, b = at91::kPiobBase, d = at91::kPiodBase;
    uint32_t mck = GetMasterClock();
    std::vector<RegisterAccess> want = {
        W(at91::kPmcBase + 0x10, 1u << 14), W(s + 0, 0x80), W(s + 4, 0x000F0011),
        W(a + 0x70, 0), W(a + 0x74, 0x3F), W(a + 0x04, 0x3F),
        W(b + 0x70, 0), W(b + 0x74, 0x800), W(b + 0x04, 0x800),
        W(d + 0x70, 0), W(d + 0x74, 3), W(d + 0x04, 3),
        W(s + 0x30, ((mck / 33000000u) << 8) | 0x011A0002u), W(s + 0x3C, ((mck / 920000u) << 8) | 0x280A0002u),
        W(s + 0, 1), R(s + 0x10), R(s + 0x10), R(s + 0x08),
    };
    EXPECT_TRUE(RegisterRecorder::sameOrder(rec.accesses(), want)) << describe(rec.accesses());
    EXPECT_TRUE(sys().spi(0).enabled());
    EXPECT_EQ(sys().spi(0).chipSelect(0), 0x011A0302u) << "SCBR 3 at about 100 MHz";
    EXPECT_EQ(sys().spi(0).chipSelect(3), 0x280A6C02u) << "SCBR 108";
    EXPECT_FALSE(board.board().pio('A').peripheralOwns(6));
    EXPECT_TRUE(board.board().pio('A').peripheralOwns(5));
    EXPECT_EQ(board.board().pio('A').read(pio::PIO_ABSR) & 0x3Fu, 0x3Fu);
    RecordProperty("spi_init_ns", std::to_string(board.now() - t0));
}

TEST_F(BringUp, SpiThatNeverReportsEnabledDoesNotHangTheBoot)
{
    CalculatePLLSettings();
    sys().spi(0).setEnableFault(true);
    uint64_t before = board.board().bus().accesses();
    EXPECT_EQ(AT91SAM926X_SpiInit(), 0u);
    EXPECT_FALSE(sys().spi(0).enabled());
    // The enable wait gave up after its bound of polls.
    EXPECT_GE(board.board().bus().accesses() - before, 0x100000u);
    EXPECT_LT(board.board().bus().accesses() - before, 0x100000u + 40);
}

TEST_F(BringUp, SpiDividersAreZeroWithoutAPllClock)
{
    board.board().pmc().setBootState(0x206DBF09u, 0, 0x101u);
    CalculatePLLSettings();
    AT91SAM926X_SpiInit();
    EXPECT_EQ(sys().spi(0).chipSelect(0), 0x011A0002u);
    EXPECT_EQ(sys().spi(0).chipSelect(3), 0x280A0002u);
}

TEST_F(BringUp, DozeIdlesTheProcessorUntilTheNextInterrupt)
{
    CalculatePLLSettings();
    ASSERT_EQ(AT91SAM926X_InitializeTimer(), 0u);
    sim::Time t0 = board.now();
    BSP_Doze();
    EXPECT_EQ(board.board().pmc().idleCount(), 1u);
    EXPECT_TRUE(board.board().pmc().processorClockOn());
    // The timer's housekeeping alarm (0x1FFFE counts, about 21 ms) woke it.
    EXPECT_NEAR(double(board.now() - t0), 0x1FFFE * 16e9 / board.board().pmc().masterClockHz(), 50e3);
}

TEST_F(BringUp, FastInterruptIsAKernelPanic)
{
    EXPECT_EQ(panicCode([] { BSP_FastIntExceptionHandler(); }), kPanicFastInterrupt);
    EXPECT_NE(board.console().find("Kernel panic"), std::string::npos);
}

TEST_F(BringUp, DefaultFlashRangeIsTheWholeChip)
{
    Value count = 0;
    const FlashDeviceRange* ranges = BSP_GetFlashDeviceRanges(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ranges[0].firstBlock, 0u);
    EXPECT_EQ(ranges[0].lastBlock, kFlashLastBlockOfChip);
    EXPECT_EQ(ranges[0].kind, kFlashRangeFileSystem);
    EXPECT_STREQ(ranges[0].boardInterface, "K9Fx NAND Flash Chip");
}

TEST_F(BringUp, LcdAnswersOneAndTouchesNothing)
{
    RegisterRecorder rec(board.board().bus());
    EXPECT_EQ(AT91SAM926X_InitializeLCD(), 1u);
    EXPECT_TRUE(rec.accesses().empty());
}

TEST_F(BringUp, ConsoleTextGoesOutOnTheDebugUnitLine)
{
    CalculatePLLSettings();
    ASSERT_EQ(dev_at91sam926x_serial_init(0, 115200), 0u);
    EXPECT_EQ(board.board().system().dbgu().read(dbgu::DBGU_BRGR), 54u) << "100 MHz / (16 x 115200)";
    console_printf("Hello %s\n\r", "console");
    console_printf("%d lines\n\r", 2);
    board.runFor(5 * sim::kMs);
    EXPECT_EQ(sys().terminal().text(), "Hello console\n\r2 lines\n\r");
    EXPECT_EQ(sys().terminal().framingErrors(), 0u);
    EXPECT_EQ(platform::serialConsoleQueued(), 0u);
    EXPECT_EQ(platform::serialConsoleLost(), 0u);
}

} // namespace
