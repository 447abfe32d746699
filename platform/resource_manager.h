// The resource manager: kernel objects linked by name between address
// spaces. A resource is registered and requested with the system's resource
// password, a setting of the board (platform::setSystemResourcePassword on
// the host), never a text built into a program.
#pragma once

#include "platform/integrity.h"

enum : Error {
    ResourceManagerNotRunning = 0x170,
    PermissionDenied = 0x171,      // the password does not match
};

struct ConnectionStruct;
typedef ConnectionStruct* Connection;

// Boot module "Resource Manager": from here on names can be registered.
Value ResourceManagerInit(Address argument);

// The system's resource password as configured for this board.
const char* SystemResourcePassword(void);

// Registers a connection end under a name (shorter than 32 characters).
Error RegisterLinkableResource(Connection connection, const char* name, const char* password);
// Looks a registered connection end up by name.
Error RequestResource(const char* name, const char* password, Connection* connection);
