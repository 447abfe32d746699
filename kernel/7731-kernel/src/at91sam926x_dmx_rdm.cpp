// RDM request handling and discovery.
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"

// Reception of 0xCC packets is refused by the start-code step until RDM
// request handling is built; these entries are then never reached with a
// request.
void handleRdmHeaderEnd(DmxPortRecord* r) { forceDmxBreakState(r); }

void initializeDiscoveryResponce(uint16_t, uint32_t) {}
