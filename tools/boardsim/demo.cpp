/*
 * Holds the scenario text that main hands to runScenario when no --scenario file is given, so a
 * mistake in a command or option shows up when the demo runs rather than at compile time.
 */
#include "tools/boardsim/boardsim.h"

namespace boardsim {

// The config lines come first so that each port has its slot range before frames arrive. Byte
// positions count the start code as 0: error-at=50 spoils slot 50, and cut=60 keeps the start code
// and slots 1-59 of a 101-byte frame.
const char* const kDemoScenario = R"(# boardsim's built-in demo
note The port tasks configure DmxDev1 (slots 1-16) and DmxDev2 (slots 100-131, an event every 4th frame)
dmx1 config start=1 footprint=16 divider=1
dmx2 config start=100 footprint=32 divider=4

note Both desks send full universes at the maximum rate: 88 us break, 8 us mark after break, no gaps
dmx1 frames 90 slots=512 break=88us mab=8us data=ramp
dmx2 frames 90 slots=512 break=88us mab=8us data=full
sync

note The desk on DmxDev1 changes its universe to 100 slots
dmx1 frames 40 slots=100 break=88us mab=8us data=ramp
note A fader moves: three frames with changing values
dmx1 frames 3 slots=100 break=88us mab=8us data=fade
sync

note Garbage on DmxDev1
dmx1 garbage 20ms seed=7
sync
note A framing error inside a frame, a frame cut short by a break, a frame of 20 slots
dmx1 frames 3 slots=100
dmx1 frames 1 slots=100 error-at=50
dmx1 frames 1 slots=100 cut=60
dmx1 frames 1 slots=20
sync
note Good frames again
dmx1 frames 20 slots=100
dmx1 break 176us
dmx1 mark 12us
sync

note CAN: the bus task sends three frames, the pan/tilt board answers a request, the UI board sends one
canpeer pantilt answer id=0x0100001 data=0102030405 delay=200us
can listen
can send id=0x0300000 data=0102030405060708 count=3
can request id=0x0100001 size=5
canpeer ui send id=0x0200000 data=AABBCC
run 5ms
note Alone on the bus: nobody acknowledges, the controller retries until the UI board is back
canpeer pantilt leave
canpeer ui leave
can send id=0x0500000 data=01
run 5ms
canpeer ui join
sync
)";

} // namespace boardsim
