// The data cache model, watched from outside: USART1's PDC receives from the
// line into DMA memory and sends from it onto the line, and the CPU reads and
// writes the same buffer. Without a clean-and-invalidate of the whole range
// the CPU reads stale bytes and the line carries stale bytes; a flush that
// stops short leaves the lines past its end stale; a line the CPU wrote is
// written back whole over what the PDC stored in it; the uncached view
// bypasses the cache; with the model off memory is coherent.
#include "harness/simulated_board.h"

#include "chip/at91sam9263.h"
#include "chip/dma.h"
#include "chip/mmio.h"
#include "chip/pdc.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/usart.h"
#include "platform/integrity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using sim::kUs;

constexpr uint32_t kUsart = at91::kUsart1Base;
constexpr uint32_t kPdc = kUsart + pdc::kBlockOffset;

DMA_MEMORY uint8_t g_buffer[128];

harness::BoardSettings withCache(bool on)
{
    harness::BoardSettings settings;
    settings.dataCache = on;
    return settings;
}

class DataCacheTest : public ::testing::Test {
protected:
    explicit DataCacheTest(bool cache = true) : board(withCache(cache))
    {
        mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kUs1);
        mmio::write32(kUsart + usart::US_BRGR, 25);
        mmio::write32(kUsart + usart::US_MR, 0x28C1);
        mmio::write32(kUsart + usart::US_CR, usart::RXEN | usart::TXEN);
        line().driverEnable(true);
        line().mark(20 * kUs);
        board.runFor(30 * kUs);
    }
    void TearDown() override { EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe(); }

    sim::DmxController& line() { return *board.board().serialPort(1).controller; }

    // The PDC stores `bytes` from the line at g_buffer + offset.
    void receive(const std::vector<uint8_t>& bytes, size_t offset = 0)
    {
        mmio::write32(kPdc + pdc::PERIPH_RPR, dma::busAddress(g_buffer + offset));
        mmio::write32(kPdc + pdc::PERIPH_RCR, static_cast<uint32_t>(bytes.size()));
        mmio::write32(kPdc + pdc::PERIPH_PTCR, pdc::RXTEN);
        line().bytes(bytes);
        board.runUntil(line().finishTime() + 50 * kUs);
        ASSERT_EQ(mmio::read32(kPdc + pdc::PERIPH_RCR), 0u);
    }

    // The PDC sends `count` bytes from g_buffer; answers what the line heard.
    std::vector<uint8_t> transmit(size_t count)
    {
        // TXD1 (PD0) to the USART, the driver enable (PD7) on.
        mmio::write32(at91::kPiodBase + pio::PIO_PDR, pio::line(0));
        mmio::write32(at91::kPiodBase + pio::PIO_ASR, pio::line(0));
        mmio::write32(at91::kPiodBase + pio::PIO_SODR, pio::line(7));
        mmio::write32(at91::kPiodBase + pio::PIO_OER, pio::line(7));
        mmio::write32(at91::kPiodBase + pio::PIO_PER, pio::line(7));
        line().driverEnable(false);
        line().clearHeard();
        mmio::write32(kPdc + pdc::PERIPH_TPR, dma::busAddress(g_buffer));
        mmio::write32(kPdc + pdc::PERIPH_TCR, static_cast<uint32_t>(count));
        mmio::write32(kPdc + pdc::PERIPH_PTCR, pdc::TXTEN);
        board.runFor(static_cast<sim::Time>(count + 2) * 44 * kUs);
        std::vector<uint8_t> heard;
        for (const auto& h : line().heard())
            heard.push_back(static_cast<uint8_t>(h.data));
        return heard;
    }

    static std::vector<uint8_t> pattern(size_t n, uint8_t seed)
    {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = static_cast<uint8_t>(seed + 7 * i);
        return v;
    }
    static std::vector<uint8_t> cpuView(size_t from, size_t n)
    {
        return std::vector<uint8_t>(g_buffer + from, g_buffer + from + n);
    }

    harness::SimulatedBoard board;
};

TEST_F(DataCacheTest, WhatThePdcStoresIsSeenOnlyAfterTheRangeIsFlushed)
{
    std::memset(g_buffer, 0xEE, sizeof g_buffer);
    ASP_FlushCaches(g_buffer, sizeof g_buffer); // the 0xEE reach memory
    const auto frame = pattern(96, 1);
    receive(frame);
    EXPECT_EQ(cpuView(0, 96), std::vector<uint8_t>(96, 0xEE)) << "the CPU still reads its cached lines";
    EXPECT_EQ(std::memcmp(dma::uncachedView(g_buffer), frame.data(), frame.size()), 0)
        << "the uncached view reads memory";
    // A flush of the first 40 bytes reaches two lines (0-63); the third stays stale.
    ASP_FlushCaches(g_buffer, 40);
    EXPECT_EQ(cpuView(0, 64), std::vector<uint8_t>(frame.begin(), frame.begin() + 64));
    EXPECT_EQ(cpuView(64, 32), std::vector<uint8_t>(32, 0xEE)) << "a short flush leaves the rest stale";
    ASP_FlushCaches(g_buffer + 64, 32);
    EXPECT_EQ(cpuView(0, 96), frame);
}

TEST_F(DataCacheTest, WhatTheCpuWritesReachesThePdcOnlyAfterTheRangeIsFlushed)
{
    const auto first = pattern(40, 3);
    std::memcpy(g_buffer, first.data(), first.size());
    EXPECT_EQ(transmit(40), std::vector<uint8_t>(40, 0x00)) << "memory still holds the zeroed lines";
    ASP_FlushCaches(g_buffer, 40);
    EXPECT_EQ(transmit(40), first);

    // The CPU rewrites the buffer but flushes only its first line.
    const auto second = pattern(40, 9);
    std::memcpy(g_buffer, second.data(), second.size());
    ASP_FlushCaches(g_buffer, 8);
    auto heard = transmit(40);
    std::vector<uint8_t> expected(second.begin(), second.begin() + 32);
    expected.insert(expected.end(), first.begin() + 32, first.end());
    EXPECT_EQ(heard, expected) << "the second line never went to memory";
}

TEST_F(DataCacheTest, TheUncachedViewWritesPastTheCache)
{
    const auto bytes = pattern(16, 5);
    std::memcpy(dma::uncachedView(g_buffer), bytes.data(), bytes.size());
    EXPECT_EQ(transmit(16), bytes);
    EXPECT_EQ(cpuView(0, 16), std::vector<uint8_t>(16, 0x00)) << "the cached view is not updated";
    EXPECT_EQ(dma::busAddress(dma::uncachedView(g_buffer)), dma::busAddress(g_buffer));
}

TEST_F(DataCacheTest, ALineTheCpuWroteIsWrittenBackWholeOverWhatThePdcStored)
{
    // The CPU writes byte 0 of a line; the PDC then stores bytes 1-31 of it.
    g_buffer[0] = 0x42;
    const auto bytes = pattern(31, 2);
    receive(bytes, 1);
    ASP_FlushCaches(g_buffer, 1);
    EXPECT_EQ(g_buffer[0], 0x42);
    EXPECT_EQ(cpuView(1, 31), std::vector<uint8_t>(31, 0x00)) << "the clean wrote the stale line over the PDC's bytes";
}

class DataCacheOffTest : public DataCacheTest {
protected:
    DataCacheOffTest() : DataCacheTest(false) {}
};

TEST_F(DataCacheOffTest, MemoryIsCoherentWithoutTheModel)
{
    const auto frame = pattern(64, 4);
    receive(frame);
    EXPECT_EQ(cpuView(0, 64), frame);
    const auto out = pattern(20, 6);
    std::memcpy(g_buffer, out.data(), out.size());
    EXPECT_EQ(transmit(20), out);
    EXPECT_EQ(dma::uncachedView(g_buffer), static_cast<void*>(g_buffer));
}

} // namespace
