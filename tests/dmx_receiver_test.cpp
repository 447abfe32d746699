// DMX reception and frame acceptance, watched from the line and through the
// device calls.
#include "support/dmx_port.h"

#include <gtest/gtest.h>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

using DmxReceiver = BootedBoard;

TEST_F(DmxReceiver, FirstFullUniverseRejectedSecondAccepted)
{
    port1.configure(1, 16, 1);
    auto frame = dmxFrame(512);
    sendFrames(port1.controller(), frame, 3);
    port1.controller().space(176 * kUs);
    port1.controller().mark(12 * kUs);
    runUntilSent(board, port1.controller());

    DmxStats s = port1.stats();
    EXPECT_EQ(s.breakCount, 4u);
    EXPECT_EQ(s.dmxFramesAccepted, 2u);
    EXPECT_EQ(s.acceptedLength, 513u);
    EXPECT_EQ(port1.read(4), 2u);
    EXPECT_EQ(port1.read(4), 0u);
    EXPECT_EQ(port1.read(8), 1u); // the first frame
    DmxEvent e = port1.event();
    EXPECT_EQ(e.eventKind, 1u);
    EXPECT_EQ(port1.window(16), std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 17));
}

} // namespace
