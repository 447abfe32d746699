#include "tools/boardsim/boardsim.h"

namespace boardsim {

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
)";

} // namespace boardsim
