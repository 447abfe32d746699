#include "support/pjfs_client.h"

#include "platform/resource_manager.h"
#include "platform/tasks.h"

namespace testing_support {

bool PjfsClient::connect()
{
    return RequestResource("PJFSConnection", SystemResourcePassword(), &connection_) == Success;
}

Error PjfsClient::send(const std::string& bytes)
{
    Buffer buffer = {0x81, reinterpret_cast<Address>(bytes.data()), static_cast<Value>(bytes.size()), 0};
    Time timeout = {1, 0};
    return TimedSynchronousSend(connection_, &buffer, &timeout);
}

std::string PjfsClient::receive()
{
    char text[64] = {};
    Buffer buffer = {0x81, reinterpret_cast<Address>(text), sizeof text, 0};
    if (SynchronousReceive(connection_, &buffer) != Success)
        return "";
    return std::string(text, buffer.Transferred);
}

std::string PjfsClient::ask(const std::string& command)
{
    if (send(command) != Success)
        return "";
    return receive();
}

std::vector<std::string> PjfsClient::pollUntilReady(sim::Time limit)
{
    std::vector<std::string> answers;
    sim::Time end = board_.now() + limit;
    while (board_.now() < end) {
        if (connection_ == nullptr) {
            usleep(0ul); // the address spaces' initial tasks run first
            if (!connect()) {
                board_.runFor(sim::kMs); // until the service has registered the name
                continue;
            }
        }
        answers.push_back(ask("PJFS_State?"));
        if (answers.back() == "PJFS_Ready")
            break;
        usleep(1000000ul);
    }
    return answers;
}

} // namespace testing_support
