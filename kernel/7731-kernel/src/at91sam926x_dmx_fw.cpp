// Serial firmware receiver.
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"

// Firmware start codes are refused until the firmware receiver is built;
// mode 8 is then never entered.
void handleFirmwareHeaderEnd(DmxPortRecord* r) { switchUartToDmxReceiver(r); }
void handleFirmwarePayloadNext(DmxPortRecord* r) { switchUartToDmxReceiver(r); }
void handleFirmwarePayloadFlush(DmxPortRecord*) {}
