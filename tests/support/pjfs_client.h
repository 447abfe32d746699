// The application's client of the flash file-system control service, as its
// file utility uses it: "PJFSConnection" from the resource manager, a
// command sent as text, the reply received as text.
#pragma once

#include "harness/simulated_board.h"
#include "platform/connections.h"

#include <string>
#include <vector>

namespace testing_support {

class PjfsClient {
public:
    explicit PjfsClient(harness::SimulatedBoard& board) : board_(board) {}

    // Finds "PJFSConnection"; false while it is not registered.
    bool connect();
    // Sends the bytes (no terminator), waiting at most 1 s for the service
    // to take them; the send's answer.
    Error send(const std::string& bytes);
    // Waits for the next reply (the initial task's wait: simulated time
    // passes); "" when none came.
    std::string receive();
    // send, then receive.
    std::string ask(const std::string& command);
    // "PJFS_State?" once a second until "PJFS_Ready" or `limit` has passed;
    // every answer in order.
    std::vector<std::string> pollUntilReady(sim::Time limit);

private:
    harness::SimulatedBoard& board_;
    Connection connection_ = nullptr;
};

} // namespace testing_support
