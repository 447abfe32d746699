// The OS vendor's drivers and boot modules that have nothing to drive on the
// simulated board: each answers 0.
#include "platform/vendor_devices.h"

Value CreateSDIOCardDevices(void) { return 0; }

Value USBServerInit(Address) { return 0; }
Value EthernetPhyPollInit(Address) { return 0; }
Value SDIOCardIOInit(Address) { return 0; }
Value SocketEmulationInit(Address) { return 0; }
Value SystemResourcesInit(Address) { return 0; }
Value LateKernelRangeClear(Address) { return 0; }
