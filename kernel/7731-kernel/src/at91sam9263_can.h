// The CAN device "CanDev0": queued sends on mailbox 1, requests on
// mailboxes 2 and 3, receive-all on 4 and 5, confirmed sends on 6, and the
// driver messages the application reads back.
#pragma once

#include "kernel/7731-kernel/src/can_queues.h"
#include "platform/integrity.h"

#include <stdint.h>

namespace candev {

// Write register numbers of "CanDev0" (the value written is ignored).
enum Register : Value {
    kStartTransmission = 1,  // fill-state report, stall check, start the transmit chain
    kStartRequest = 2,       // the remote frame of status 2's record; its answer comes as message 3
    kCancelRequest = 3,
    kReceiveAll = 4,         // every frame on the bus comes as message 4
    kStopReceiving = 5,
    kStartConfirmedSend = 6, // status 3's record; its confirmation comes as message 5
    kCancelConfirmedSend = 7,
};

// Status numbers: writes carry one 24-byte frame record, read 1 a 28-byte
// driver message.
enum Status : Value {
    kStatusSend = 1,          // write: queue the frame for sending
    kStatusRequest = 2,       // write: the request record
    kStatusConfirmedSend = 3, // write: the confirmed-send record
    kStatusMessage = 1,       // read: the oldest driver message
};

} // namespace candev

// Boot entry: configures the controller and registers "CanDev0".
void can_init(void);
// Fills the node configuration and configures the controller with it.
void can_config(void);

// Installed through the node configuration, called by canHal_Interrupt.
void can_rxTxInterruptHandler(uint32_t mailbox);
void can_errorInterruptHandler(uint32_t statusBit);
