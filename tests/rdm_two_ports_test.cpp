// Two ports given two UIDs each answer discovery with their own, whichever
// port's UID was written last.
#include "support/dmx_port.h"
#include "support/rdm_line.h"

#include <gtest/gtest.h>

using namespace testing_support;
using sim::kMs;

namespace {

using RdmTwoPorts = BootedBoard;

TEST_F(RdmTwoPorts, EachPortAnswersDiscoveryWithItsOwnUid)
{
    const Uid first{0x1234, 0x56789ABC};
    const Uid second{0x4321, 0x00000007};
    port1.configure(1, 16, 0);
    port2.configure(1, 16, 0);
    configureRdm(port1, first);
    configureRdm(port2, second);
    board.runFor(1 * kMs);

    for (DmxPort* port : {&port2, &port1, &port2}) {
        Uid expected = port == &port1 ? first : second;
        sim::Time from = board.now();
        sendRdm(port->controller(), rdmBytes(discUniqueBranch({0, 0}, kBroadcastAll)));
        board.runUntil(port->controller().finishTime() + 2 * kMs);
        auto tx = fixtureTransmissions(*port, from);
        ASSERT_EQ(tx.size(), 1u);
        EXPECT_EQ(hex(tx[0].bytes), hex(discoveryResponseOf(expected)));
    }

    // A port answers only bounds that hold its own UID.
    sim::Time from = board.now();
    sendRdm(port1.controller(), rdmBytes(discUniqueBranch(second, second)));
    board.runUntil(port1.controller().finishTime() + 2 * kMs);
    EXPECT_TRUE(fixtureTransmissions(port1, from).empty());
}

} // namespace
