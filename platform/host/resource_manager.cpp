// The resource manager: connection ends linked by name, behind the system's
// resource password.
#include "platform/boot.h"
#include "platform/host_internal.h"
#include "platform/resource_manager.h"

#include <cstring>
#include <string>

namespace {

constexpr unsigned kMaxResources = 16;
constexpr size_t kMaxName = 32;

struct Resource {
    char name[kMaxName];
    Connection connection;
};

Resource g_resources[kMaxResources];
unsigned g_count = 0;
bool g_running = false;
std::string g_password;
std::string g_refusedName;

bool passwordMatches(const char* password)
{
    return password != nullptr && strnlen(password, 256) == g_password.size() && g_password == password;
}

} // namespace

Value ResourceManagerInit(Address)
{
    g_running = true;
    return 0;
}

const char* SystemResourcePassword(void) { return g_password.c_str(); }

Error RegisterLinkableResource(Connection connection, const char* name, const char* password)
{
    if (!g_running)
        return ResourceManagerNotRunning;
    if (connection == nullptr || name == nullptr)
        return IllegalParameter;
    if (!passwordMatches(password))
        return PermissionDenied;
    size_t n = strnlen(name, kMaxName);
    if (n == 0 || n == kMaxName)
        return NameTooLong;
    if (!g_refusedName.empty() && g_refusedName == name) {
        g_refusedName.clear();
        return TableFull;
    }
    for (unsigned i = 0; i < g_count; ++i)
        if (std::strcmp(g_resources[i].name, name) == 0)
            return NameAlreadyRegistered;
    if (g_count == kMaxResources)
        return TableFull;
    std::memcpy(g_resources[g_count].name, name, n + 1);
    g_resources[g_count].connection = connection;
    ++g_count;
    platform::traceBootStep(std::string("resource ") + name);
    return Success;
}

Error RequestResource(const char* name, const char* password, Connection* connection)
{
    if (!g_running)
        return ResourceManagerNotRunning;
    if (name == nullptr || connection == nullptr)
        return IllegalParameter;
    if (!passwordMatches(password))
        return PermissionDenied;
    for (unsigned i = 0; i < g_count; ++i) {
        if (std::strncmp(g_resources[i].name, name, kMaxName) == 0) {
            *connection = g_resources[i].connection;
            return Success;
        }
    }
    return ResourceNotFound;
}

namespace platform {

void setSystemResourcePassword(const std::string& password) { g_password = password; }
void refuseResourceRegistration(const std::string& name) { g_refusedName = name; }

namespace detail {
void resetResources()
{
    g_count = 0;
    g_running = false;
    g_refusedName.clear();
}
} // namespace detail

} // namespace platform
