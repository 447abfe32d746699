// The application's file utility at start-up: it finds "PJFSConnection" and
// asks "PJFS_State?" once a second until the answer is "PJFS_Ready", as the
// application does before it touches drive "i".
#include "tools/boardsim/boardsim.h"

#include "platform/connections.h"
#include "platform/resource_manager.h"
#include "platform/tasks.h"

namespace boardsim {

namespace {

constexpr sim::Time kFileSystemWaitLimit = 120 * sim::kS;

std::string askState(Connection connection)
{
    static const char query[] = "PJFS_State?";
    Buffer request = {0x81, reinterpret_cast<Address>(query), sizeof query - 1, 0};
    Time timeout = {1, 0};
    if (TimedSynchronousSend(connection, &request, &timeout) != Success)
        return "(no answer)";
    char text[32] = {};
    Buffer reply = {0x81, reinterpret_cast<Address>(text), sizeof text, 0};
    if (SynchronousReceive(connection, &reply) != Success)
        return "(no answer)";
    return std::string(text, reply.Transferred);
}

void waitForFileSystem(Tool& tool)
{
    sim::Time end = tool.now() + kFileSystemWaitLimit;
    Connection connection = nullptr;
    std::string last;
    while (tool.now() < end) {
        if (connection == nullptr) {
            usleep(0ul); // the address spaces' initial tasks run first
            if (RequestResource("PJFSConnection", SystemResourcePassword(), &connection) != Success) {
                tool.board().runFor(sim::kMs);
                continue;
            }
        }
        std::string state = askState(connection);
        tool.flushConsole();
        if (state != last)
            tool.trace().line(tool.now(), "file utility", "PJFS_State? -> " + state);
        last = state;
        if (state == "PJFS_Ready")
            return;
        if (state == "PJFS_Error")
            break; // the service has given up; only a format order would change it
        usleep(1000000ul);
    }
    tool.trace().line(tool.now(), "file utility", "drive i is not ready; the scenario runs without it");
}

const RegisterModule fileSystemModule{waitForFileSystem};

} // namespace

} // namespace boardsim
