// The CAN device "CanDev0": queued sends on mailbox 1, requests on
// mailboxes 2 and 3, receive-all on 4 and 5, confirmed sends on 6, and the
// driver messages the application reads back.
#pragma once

#include "kernel/7731-kernel/src/can_queues.h"
#include "platform/integrity.h"

#include <stdint.h>

// Boot entry: configures the controller and registers "CanDev0".
void can_init(void);
// Fills the node configuration and configures the controller with it.
void can_config(void);

// Installed through the node configuration, called by canHal_Interrupt.
void can_rxTxInterruptHandler(uint32_t mailbox);
void can_errorInterruptHandler(uint32_t statusBit);
