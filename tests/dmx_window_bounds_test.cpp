// The window a frame event delivers never holds bytes the frame did not
// carry: with a footprint larger than endSlot the window begins at the start
// code and runs past endSlot, beyond what a short accepted frame received.
#include "support/dmx_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace testing_support;
using sim::kUs;

namespace {

using DmxWindowBounds = BootedBoard;

TEST_F(DmxWindowBounds, ShortFrameFillsOnlyTheSlotsItCarried)
{
    // endSlot 40, footprint 100: the window is bytes 0-99, and a frame of
    // 60 bytes reaches endSlot, so it is accepted.
    port1.write(dmx::kCommand, dmx::kStop);
    port1.write(dmx::kFootprint, 100);
    port1.write(dmx::kEndSlot, 40);
    port1.write(dmx::kCommand, dmx::kStartReceiver);
    port1.write(dmx::kFrameDivider, 1);

    // Two long frames leave their bytes 60-99 in both receive buffers.
    auto longFrame = dmxFrame(300, 0x00, 1);
    sendFrames(port1.controller(), longFrame, 3);
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());
    ASSERT_EQ(port1.event().eventKind, 1u);
    ASSERT_EQ(port1.window(100), std::vector<uint8_t>(longFrame.begin(), longFrame.begin() + 100));

    std::memset(port1.region(), 0xEE, 256);
    auto shortFrame = dmxFrame(59, 0x00, 9);
    sendFrames(port1.controller(), shortFrame, 2); // a new length: the second is accepted
    closeLastFrame(port1.controller());
    runUntilSent(board, port1.controller());

    ASSERT_EQ(port1.read(dmx::kAcceptedLength), 60u) << "the short length is accepted";
    EXPECT_EQ(port1.window(60), shortFrame);
    for (unsigned i = 60; i < 256; ++i)
        ASSERT_EQ(port1.region()[i], 0xEE) << "region offset " << i << " holds a byte the frame never carried";
}

} // namespace
