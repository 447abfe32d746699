// Figures of the DMX receive path on the simulated line: interrupts per
// frame, frames accepted at the fastest legal rate, and simulation speed.
//
// The long runs are measurements for an optimised build (build type
// Release), where they run at full length: 10,000 universes, 10 simulated
// seconds. An unoptimised build (Debug, the sanitizer build) runs a twentieth
// and a fifth of that to stay quick; the figures hold at any length. On top
// of that the runs follow BOARD_TEST_SCALE (see support/test_scale.h), a
// tenth under qemu-arm.
#include "support/dmx_port.h"
#include "support/test_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

using DmxMeasure = BootedBoard;

#ifdef NDEBUG
constexpr unsigned kBackToBackFrames = 10000;
constexpr sim::Time kFullRateRun = 10000 * kMs;
#else
constexpr unsigned kBackToBackFrames = 500;
constexpr sim::Time kFullRateRun = 2000 * kMs;
#endif

constexpr sim::Time kShortestBreak = 88 * kUs;
constexpr sim::Time kShortestMab = 8 * kUs;

// The receive path takes four interrupts per frame whatever its size: the
// beginning and the end of the break, the first 16 bytes, the full buffer.
TEST_F(DmxMeasure, InterruptsPerAcceptedFullUniverse)
{
    port1.configure(1, 512, 1);
    const unsigned frames = 200;
    sendFrames(port1.controller(), dmxFrame(512), frames, kShortestBreak, kShortestMab);
    closeLastFrame(port1.controller(), kShortestBreak, kShortestMab);
    unsigned long long before = port1.interruptsTaken();
    runUntilSent(board, port1.controller());
    unsigned long long taken = port1.interruptsTaken() - before;

    EXPECT_EQ(port1.stats().dmxFramesAccepted, frames - 1);
    // The closing break adds its beginning and its end.
    EXPECT_EQ(taken, 4ull * frames + 2);
    EXPECT_EQ(platform::interruptStatistics(port1.vector()).defaulted, 0u);
    double perFrame = static_cast<double>(taken - 2) / frames;
    std::printf("interrupts per 513-byte frame: %.2f\n", perFrame);
    RecordProperty("interrupts_per_frame", std::to_string(perFrame));
}

// Back-to-back full universes with the shortest legal break and mark after
// break and no inter-slot gap: every frame but the first (whose 513 bytes
// differ from the 512 expected after start) is accepted and delivered.
TEST_F(DmxMeasure, BackToBackFullUniversesAtTheShortestTiming)
{
    port1.configure(1, 512, 1);
    const unsigned frames = scaled(kBackToBackFrames);
    auto frame = dmxFrame(512, 0x00, 3);
    sendFrames(port1.controller(), frame, frames, kShortestBreak, kShortestMab);
    closeLastFrame(port1.controller(), kShortestBreak, kShortestMab);
    runUntilSent(board, port1.controller());

    DmxStats s = port1.stats();
    EXPECT_EQ(s.breakCount, frames + 1);
    EXPECT_EQ(s.dmxFramesAccepted, frames - 1);
    EXPECT_EQ(port1.read(dmx::kFramesSinceRead), frames - 1);
    EXPECT_EQ(port1.read(dmx::kErrorCount), 1u);
    EXPECT_EQ(port1.window(512), std::vector<uint8_t>(frame.begin() + 1, frame.end()));
    std::printf("frames accepted: %u of %u back-to-back universes (break 88 us, MAB 8 us)\n", s.dmxFramesAccepted,
                frames);
    RecordProperty("frames_sent", std::to_string(frames));
    RecordProperty("frames_accepted", std::to_string(s.dmxFramesAccepted));
}

// Full-rate DMX on both ports at once: how many simulated seconds one second
// of wall time carries (meaningful in an optimised build).
TEST_F(DmxMeasure, SimulatedSecondsPerWallSecondOnBothPorts)
{
    port1.configure(1, 512, 1);
    port2.configure(1, 512, 1);
    // A universe with the shortest timing lasts 513 x 44 us + 96 us.
    const sim::Time simulated = scaled(kFullRateRun);
    const sim::Time frameTime = 513 * 44 * kUs + kShortestBreak + kShortestMab;
    const unsigned frames = static_cast<unsigned>(simulated / frameTime);
    for (DmxPort* port : {&port1, &port2}) {
        sendFrames(port->controller(), dmxFrame(512, 0x00, 9), frames, kShortestBreak, kShortestMab);
        closeLastFrame(port->controller(), kShortestBreak, kShortestMab);
    }
    sim::Time start = board.now();
    auto wallStart = std::chrono::steady_clock::now();
    // The application's two port tasks take every frame event.
    unsigned events = 0;
    sim::Time end = port1.controller().finishTime() + 100 * kUs;
    while (runUntilNotified(board, end, {&port1, &port2}) != nullptr)
        ++events;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    double seconds = static_cast<double>(board.now() - start) / 1e9;

    EXPECT_EQ(port1.stats().dmxFramesAccepted, frames - 1);
    EXPECT_EQ(port2.stats().dmxFramesAccepted, frames - 1);
    EXPECT_EQ(events, 2 * (frames - 1));
    double ratio = wall > 0.0 ? seconds / wall : 0.0;
    std::printf("%.1f simulated s of full-rate DMX on both ports in %.2f wall s: %.2f simulated s per wall s\n",
                seconds, wall, ratio);
    RecordProperty("simulated_seconds_per_wall_second", std::to_string(ratio));
}

} // namespace
