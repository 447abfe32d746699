#include "tools/boardsim/boardsim.h"

namespace boardsim {

// Every capability built so far, a few lines each; well under a second of
// wall time in an optimised build.
const char* const kDemoScenario = R"(# boardsim's built-in demo
note DMX: the port tasks configure DmxDev1 (slots 1-16, RDM and firmware upload on) and DmxDev2 (slots 100-131, an event every 4th frame)
dmx1 config start=1 footprint=16 divider=1 rdm=1 uid=1234:56789ABC firmware=1
dmx2 config start=100 footprint=32 divider=4
note Both desks send full universes at the maximum rate: 88 us break, 8 us mark after break, no gaps
dmx1 frames 40 slots=512 break=88us mab=8us data=ramp
dmx2 frames 40 slots=512 break=88us mab=8us data=full
note The desk on DmxDev1 changes its universe to 100 slots (accepted from its second frame), then a fader moves
dmx1 frames 10 slots=100 break=88us mab=8us
dmx1 frames 3 slots=100 break=88us mab=8us data=fade
note Line trouble on DmxDev1: garbage, a framing error inside a frame, a frame cut short, a frame of 20 slots
dmx1 garbage 5ms seed=7
dmx1 frames 1 slots=100 error-at=50
dmx1 frames 1 slots=100 cut=60
dmx1 frames 1 slots=20
dmx1 frames 5 slots=100
sync

note RDM: two other fixtures share DmxDev1's line; the controller's discovery finds all three and mutes them
rdm1 responder uid=0A00:00000001
rdm1 responder uid=4D41:00000010
rdm1 discover
note RDM: a GET the application leaves unanswered; the driver answers with ACK_TIMER
rdm1 request cc=get pid=0x0060 tn=5
sync

note Firmware: an upload of 4 KiB over the line; the collection is compared with what was sent by its CRC-32
firmware dmx1 send bytes=4096 end-after=200ms
sync
dmx1 frames 3 slots=100
dmx1 break 176us
dmx1 mark 12us
sync

note CAN: the bus task sends three frames, the pan/tilt board answers a request, the UI board sends one
canpeer pantilt answer id=0x0100001 data=0102030405 delay=200us
can send id=0x0300000 data=0102030405060708 count=3
can request id=0x0100001 size=5
canpeer ui send id=0x0200000 data=AABBCC
run 5ms
note CAN: alone on the bus nobody acknowledges; the controller retries until the UI board is back
canpeer pantilt leave
canpeer ui leave
can send id=0x0500000 data=01
run 5ms
canpeer ui join
sync

note GPIO: an output toggled; an input armed on both edges sees two pulses from outside
gpio setup PB10 type=8 state=high
gpio arm PD4 both filter
pin PD4 pulse width=50us count=2 gap=200us
gpio drive PB10 toggle
gpio read PB10
run 2ms
note NAND: a page written, read back and its block erased through NfIodev0
nand write 21 3 data=A55A
nand read 21 3
nand erase 21
sync
)";

} // namespace boardsim
