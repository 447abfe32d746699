// The board's own initialisation and device start on the simulated board,
// booted as the image starts: the order of BSP_Initialize's register work,
// what it leaves (watchdog off, timer and reset interrupts off, the time
// stamp running), the network identity from the EEPROM, the console on the
// DBGU line, the kernel panics, and the boot's simulated time.
#include "bsp/at91sam926x.h"
#include "bsp/at91sam9263-7731-mainController.h"
#include "chip/aic.h"
#include "chip/dbgu.h"
#include "chip/at91sam9263.h"
#include "chip/pmc.h"
#include "chip/rstc.h"
#include "chip/system_timers.h"
#include "harness/simulated_board.h"
#include "platform/host_board.h"
#include "platform/console.h"
#include "platform/host_internal.h"
#include "platform/network.h"
#include "platform/timers.h"
#include "support/register_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace testing_support;

namespace {

harness::BoardSettings bringUp()
{
    harness::BoardSettings s = harness::BoardSettings::fromEnvironment();
    s.boardBringUp = true;
    return s;
}

// A parameter-store descriptor in sector 0 holding the given records.
std::vector<uint8_t> descriptor(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& records)
{
    std::vector<uint8_t> b = {0x00, 0x01, 0, 0, 0, 0};
    for (const auto& [id, data] : records) {
        uint16_t header = static_cast<uint16_t>((id << 4) | data.size());
        b.push_back(static_cast<uint8_t>(header >> 8));
        b.push_back(static_cast<uint8_t>(header));
        b.insert(b.end(), data.begin(), data.end());
    }
    b.push_back(0xFF);
    b.push_back(0xFF);
    b[2] = static_cast<uint8_t>(b.size() >> 8);
    b[3] = static_cast<uint8_t>(b.size());
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); ++i)
        if (i != 4 && i != 5)
            sum += b[i];
    uint16_t check = static_cast<uint16_t>(0x10000u - (sum & 0xFFFFu));
    b[4] = static_cast<uint8_t>(check >> 8);
    b[5] = static_cast<uint8_t>(check);
    return b;
}

// Finds `want` in `got` as a subsequence, in order; answers the index of
// the first one missing, or want.size().
size_t inOrder(const std::vector<RegisterAccess>& got, const std::vector<RegisterAccess>& want)
{
    size_t w = 0;
    for (const RegisterAccess& a : got) {
        if (w == want.size())
            break;
        const RegisterAccess& x = want[w];
        if (a.write == x.write && a.address == x.address && (!a.write || a.value == x.value))
            ++w;
    }
    return w;
}

TEST(BringUpInit, BoardInitialisationInItsOrder)
{
    harness::SimulatedBoard board(bringUp());
    board.board().system().rstc().write(rstc::RSTC_MR, 0xA5000011u); // URSTIEN left on
    board.board().system().rtt(0).setBootMode(0x8000u | rtt::MR_ALMIEN | rtt::MR_RTTINCIEN);
    RegisterRecorder rec(board.board().bus());
    platform::detail::clearKernelMemory();
    BSP_Initialize();
    std::vector<RegisterAccess> want = {
        R(at91::kPmcBase + pmc::CKGR_PLLAR), R(at91::kPmcBase + pmc::PMC_MCKR), W(at91::kPmcBase + pmc::PMC_PCER, 0x1C)};
    for (uint32_t n = 0; n < 32; ++n) {
        want.push_back(W(at91::kAicBase + aic::smr(n), 0));
        want.push_back(W(at91::kAicBase + aic::svr(n), 0));
    }
    const uint32_t rtt0 = at91::kRtt0Base, rtt1 = at91::kRtt1Base;
    std::vector<RegisterAccess> rest = {
        R(rtt0), W(rtt0, 0x8000), R(rtt1), W(rtt1, 0x8000), W(at91::kWdtBase + wdt::WDT_MR, 0x8000),
        R(at91::kRstcBase + rstc::RSTC_MR), W(at91::kRstcBase + rstc::RSTC_MR, 0xA5000001u),
        W(at91::kPmcBase + pmc::PMC_IDR, 0x0F0F), R(at91::kPioaBase + 0x4C), R(at91::kPiobBase + 0x4C),
        R(at91::kPiocBase + 0x4C), R(at91::kPiodBase + 0x4C), R(at91::kPioeBase + 0x4C),
        W(at91::kAicBase + aic::AIC_SPU, 0xFFFFFFFFu), // the interrupt controllers
        W(at91::kPitBase + pit::PIT_MR, 0x010FFFFF),    // the timers
        W(at91::kTc0Base + 0x04, 2), W(at91::kSpi0Base, 0x80), W(at91::kSpi0Base, 1), // SPI0
        R(at91::kAicBase + aic::AIC_EOICR), W(at91::kAicBase + aic::AIC_EOICR, 0)};
    want.insert(want.end(), rest.begin(), rest.end());
    size_t found = inOrder(rec.accesses(), want);
    EXPECT_EQ(found, want.size()) << "missing or out of order: " << (found < want.size() ? describe({want[found]}) : "");
    // Ends with eight EOICR read-and-writes.
    const auto& a = rec.accesses();
    ASSERT_GE(a.size(), 16u);
    for (size_t i = a.size() - 16; i < a.size(); ++i)
        EXPECT_EQ(a[i].address, at91::kAicBase + aic::AIC_EOICR) << i;
    EXPECT_EQ(board.board().system().rstc().mode() & rstc::MR_URSTIEN, 0u);
    EXPECT_EQ(board.board().system().rtt(0).read(rtt::RTT_MR), 0x8000u);
    EXPECT_FALSE(board.board().system().wdt().enabled());
    EXPECT_TRUE(board.board().system().pit().running());
}

TEST(BringUpInit, BootedBoardRunsPastTheWatchdogAndKeepsTime)
{
    harness::SimulatedBoard board(bringUp());
    board.boot();
    ASSERT_FALSE(board.stopped()) << board.console();
    board.runFor(20 * sim::kS);
    EXPECT_FALSE(board.watchdogReset());
    EXPECT_TRUE(board.board().system().rstc().orders().empty());
    EXPECT_TRUE(ASP_InterruptsEnabled());
    uint64_t stamp = 0;
    BSP_GetTimestamp(&stamp);
    EXPECT_EQ(stamp, board.board().system().pit().totalCounts());
    EXPECT_TRUE(board.board().faults().empty()) << board.board().faults().describe();
}

TEST(BringUpInit, StandInBootIsResetByTheWatchdog)
{
    harness::BoardSettings s = bringUp();
    s.boardBringUp = false;
    harness::SimulatedBoard board(s);
    board.boot();
    board.runFor(17 * sim::kS);
    EXPECT_TRUE(board.watchdogReset());
}

TEST(BringUpInit, NetworkIdentityFromTheEeprom)
{
    struct Case {
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> records;
        NetDevsEntry want;
    };
    const NetDevsEntry defaults = {{1, 2, 3, 4, 5, 6}, 0x0A000001u, 0, 0xFFFFFF00u, 0, 0, nullptr};
    NetDevsEntry all = {{0x00, 0x50, 0xC2, 0x12, 0x34, 0x56}, 0xC0A8010Au, 0x0A0B0C0Du, 0xFFFF0000u, 0, 0x01020304u, nullptr};
    NetDevsEntry noMask = all;
    noMask.netmask = 0xFFFFFF00u;
    NetDevsEntry shortIp = all;
    shortIp.ipAddress = 0x0A000001u;
    const std::vector<uint8_t> mac = {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56};
    const Case cases[] = {
        {{}, defaults},
        {{{8, mac}, {9, {0xC0, 0xA8, 0x01, 0x0A}}, {10, {10, 11, 12, 13}}, {11, {255, 255, 0, 0}}, {12, {1, 2, 3, 4}}},
         all},
        {{{8, mac}, {9, {0xC0, 0xA8, 0x01, 0x0A}}, {10, {10, 11, 12, 13}}, {12, {1, 2, 3, 4}}}, noMask},
        // A parameter shorter than its field leaves the default.
        {{{8, mac}, {9, {0xC0, 0xA8}}, {10, {10, 11, 12, 13}}, {11, {255, 255, 0, 0}}, {12, {1, 2, 3, 4}}}, shortIp},
    };
    for (const Case& c : cases) {
        harness::SimulatedBoard board(bringUp());
        if (!c.records.empty())
            board.board().eeprom().write(0, descriptor(c.records));
        board.boot();
        ASSERT_FALSE(board.stopped()) << board.console();
        const NetDevsEntry& n = NetDevs[0];
        EXPECT_EQ(std::vector<uint8_t>(n.etherAddress, n.etherAddress + 6),
                  std::vector<uint8_t>(c.want.etherAddress, c.want.etherAddress + 6));
        EXPECT_EQ(n.ipAddress, c.want.ipAddress);
        EXPECT_EQ(n.secondAddress, c.want.secondAddress);
        EXPECT_EQ(n.netmask, c.want.netmask);
        EXPECT_EQ(n.afterNetmask, 0u);
        EXPECT_EQ(n.thirdAddress, c.want.thirdAddress);
        EXPECT_NE(n.hostName, nullptr);
    }
}

TEST(BringUpInit, RefusedInterruptControllerRegistrationIsAKernelPanic)
{
    harness::SimulatedBoard board(bringUp());
    // The controllers are registered already (the board's construction):
    // registering them again is refused.
    try {
        BSP_Initialize();
        ADD_FAILURE() << "no panic";
    } catch (const platform::KernelPanic& p) {
        EXPECT_EQ(p.code(), kPanicInterruptControllers);
    }
    EXPECT_NE(board.console().find("Kernel panic"), std::string::npos);
}

TEST(BringUpInit, DeviceStartConsoleAndUsbInOrder)
{
    harness::SimulatedBoard board(bringUp());
    board.boot();
    ASSERT_FALSE(board.stopped()) << board.console();
    auto calls = platform::boardDeviceCalls();
    EXPECT_EQ(calls.serialPort, 0u);
    EXPECT_EQ(calls.serialBaud, 115200u);
    EXPECT_LT(calls.serialInit, calls.usbHost);
    EXPECT_LT(calls.usbHost, calls.usbDevice);
    EXPECT_TRUE(platform::serialConsoleStarted());
    console_printf("%s\n\r", RTOS_TargetName());
    board.runFor(50 * sim::kMs);
    // Everything printed from the console's start on crossed the line: the
    // OS's banner with the target name first.
    const std::string& console = board.console();
    size_t banner = console.find("Kernel started on AT91SAM9263-QELIII @ 200 MHz");
    ASSERT_NE(banner, std::string::npos) << console;
    EXPECT_EQ(board.board().system().terminal().text(), console.substr(banner));
    EXPECT_EQ(board.board().system().terminal().framingErrors(), 0u);
}

// Measured: the simulated time of the boot from BSP_StartUp to the end of
// BSP_InitializeDevices, and the console lines of the boot.
TEST(BringUpInit, BootTimeAndConsoleLines)
{
    for (const harness::CpuTiming& timing : harness::CpuTiming::both()) {
        harness::BoardSettings s = bringUp();
        s.timing = timing;
        harness::SimulatedBoard board(s);
        board.board().eeprom().write(0, descriptor({{9, {0xC0, 0xA8, 0x01, 0x0A}}}));
        sim::Time t0 = board.now();
        sim::Time startUp = 0, devicesDone = 0;
        {
            RegisterRecorder rec(board.board().bus(), board.board().scheduler());
            board.boot();
            // BSP_StartUp's first access, and the console port's enable, the
            // last register work of BSP_InitializeDevices (the LCD and the
            // USB stand-ins touch no register).
            for (const RegisterAccess& a : rec.accesses()) {
                if (startUp == 0 && a.write && a.address == at91::kSmc1Base)
                    startUp = a.time;
                if (a.write && a.address == at91::kDbguBase && a.value == 0x50)
                    devicesDone = a.time;
            }
        }
        sim::Time t1 = board.now();
        ASSERT_FALSE(board.stopped()) << board.console();
        ASSERT_GT(devicesDone, startUp);
        board.runFor(20 * sim::kMs);
        std::printf("boot (%s): %.3f ms from BSP_StartUp to the end of BSP_InitializeDevices, %.3f ms the whole boot; "
                    "console: \"%s\"\n",
                    timing.name, double(devicesDone - startUp) / 1e6, double(t1 - t0) / 1e6, board.console().c_str());
        RecordProperty(std::string("bring_up_ns_") + timing.name, std::to_string(devicesDone - startUp));
        EXPECT_LT(t1 - t0, 2 * sim::kS);
        EXPECT_EQ(board.console().find("Error"), std::string::npos) << board.console();
    }
}

} // namespace
