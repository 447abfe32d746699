// Connections on the kernel's tasks: each end holds the message its peer
// offers it. A receive waits (on the end's semaphore) until a message is
// offered and takes it; the sender waits until it has been taken, checking
// every millisecond against its time-out (after first letting the tasks
// ready at that instant run). The initial task (tests, the tool:
// the application) uses the same calls; its waits let simulated time pass.
#include "platform/connections.h"
#include "platform/host_internal.h"
#include "platform/tasks.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

struct ConnectionStruct {
    ConnectionStruct* peer = nullptr;
    Semaphore arrived = nullptr; // one count per message offered to this end
    bool offered = false;
    bool taken = false;
    std::vector<uint8_t> message;
};

namespace {

std::vector<std::unique_ptr<ConnectionStruct>> g_connections;

constexpr unsigned long kPollMicroseconds = 1000;

bool validBuffer(const Buffer* buffer)
{
    return buffer != nullptr && (buffer->Length == 0 || buffer->TheAddress != 0);
}

uint64_t microsecondsOf(const Time& time)
{
    return uint64_t(time.Seconds) * 1000000u + ((uint64_t(time.Fraction) * 1000000u) >> 32);
}

} // namespace

Error CreateConnection(Connection* first, Connection* second)
{
    if (first == nullptr || second == nullptr)
        return IllegalParameter;
    auto a = std::make_unique<ConnectionStruct>();
    auto b = std::make_unique<ConnectionStruct>();
    if (Error e = CreateSemaphore(0, &a->arrived); e != Success)
        return e;
    if (Error e = CreateSemaphore(0, &b->arrived); e != Success) {
        Close(a->arrived);
        return e;
    }
    a->peer = b.get();
    b->peer = a.get();
    *first = a.get();
    *second = b.get();
    g_connections.push_back(std::move(a));
    g_connections.push_back(std::move(b));
    return Success;
}

Error SynchronousReceive(Connection connection, Buffer* buffer)
{
    if (connection == nullptr || !validBuffer(buffer))
        return IllegalParameter;
    while (!connection->offered)
        if (Error e = WaitForSemaphore(connection->arrived); e != Success)
            return e;
    size_t n = std::min<size_t>(buffer->Length, connection->message.size());
    if (n > 0)
        std::memcpy(reinterpret_cast<void*>(buffer->TheAddress), connection->message.data(), n);
    buffer->Transferred = static_cast<Value>(n);
    connection->offered = false;
    connection->taken = true;
    return Success;
}

Error TimedSynchronousSend(Connection connection, const Buffer* buffer, const Time* timeout)
{
    if (connection == nullptr || !validBuffer(buffer) || timeout == nullptr)
        return IllegalParameter;
    ConnectionStruct* to = connection->peer;
    if (to->offered)
        return ConnectionBusy;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer->TheAddress);
    to->message.assign(data, data + buffer->Length);
    to->taken = false;
    to->offered = true;
    ReleaseSemaphore(to->arrived);
    // First let every task that is ready now run (a receiver waiting for
    // the message takes it at once), then look every millisecond.
    usleep(0ul);
    uint64_t waited = 0;
    uint64_t limit = microsecondsOf(*timeout);
    while (!to->taken) {
        if (waited >= limit) {
            to->offered = false; // withdrawn: nobody received it in time
            return TimedOut;
        }
        usleep(kPollMicroseconds);
        waited += kPollMicroseconds;
    }
    return Success;
}

namespace platform::detail {
void resetConnections() { g_connections.clear(); }
} // namespace platform::detail
