// Line transmitter and timed RDM response.
#include "kernel/7731-kernel/src/at91sam926x_dmx_internal.h"

// Until the transmitter is built, every transmit step returns the port to
// reception and commands 5 and 7 change nothing.
void switchUartToDmxTransmitter(DmxPortRecord*) {}
void transmitMarkBreakMark(DmxPortRecord* r) { switchUartToDmxReceiver(r); }
void handleTxMark1Done(DmxPortRecord* r) { switchUartToDmxReceiver(r); }
void handleTxBreakDone(DmxPortRecord* r) { switchUartToDmxReceiver(r); }
void handleTxRdmDataStart(DmxPortRecord* r) { switchUartToDmxReceiver(r); }
void handleTxRdmDataDone(DmxPortRecord* r) { switchUartToDmxReceiver(r); }
void generateTimedNack(DmxPortRecord*) {}
void dmxSendReply(DmxPortRecord*) {}
