// Connections: linked pairs of ends carrying synchronous message transfers.
// A send completes when the other end has received the message; a receive
// blocks until the other end sends. Every transfer copies at most the
// receiver's buffer length; the rest of a longer message is dropped.
#pragma once

#include "platform/resource_manager.h"

enum : Error {
    TimedOut = 0x178,
    ConnectionBusy = 0x179,        // the end already has a transfer going
};

// One buffer of a transfer. BufferType carries the transfer flags.
struct Buffer {
    Value BufferType;
    Address TheAddress;
    Value Length;
    Value Transferred;
};

struct Time {
    Value Seconds;
    Value Fraction; // of a second, in units of 2^-32
};

Error CreateConnection(Connection* first, Connection* second);
// Blocks the calling task until a message arrives on the end.
Error SynchronousReceive(Connection connection, Buffer* buffer);
// Sends one message and waits until the other end has received it, at most
// for the time-out; TimedOut when nobody received it in time.
Error TimedSynchronousSend(Connection connection, const Buffer* buffer, const Time* timeout);
