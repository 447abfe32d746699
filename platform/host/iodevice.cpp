// Host device framework: registration by name, the register and status
// calls of the application, and device notifications.
#include "platform/application.h"
#include "platform/boot.h"
#include "platform/host.h"
#include "platform/host_internal.h"

#include <cstring>
#include <string>

// Keeps a fixed table of named devices and routes each register or status call to the function
// pointer the driver supplied in its vector. A driver registers first; a task then looks the name
// up and passes the returned handle, the address of the table entry, to its later calls. A
// function pointer left null makes the call answer NotImplemented. In the other direction the
// driver raises the entry's notified flag and the task takes it.
struct IODeviceObject {
    IODeviceVector* vector = nullptr;
    char name[kMaxDeviceNameLength] = {};
    bool notified = false;
};

namespace {

constexpr unsigned kMaxDevices = 32;
IODeviceObject g_devices[kMaxDevices];
unsigned g_deviceCount = 0;
std::string g_refusedName;

IODeviceObject* findByName(const char* name)
{
    for (unsigned i = 0; i < g_deviceCount; ++i)
        if (std::strcmp(g_devices[i].name, name) == 0)
            return &g_devices[i];
    return nullptr;
}

IODeviceObject* findByVector(IODeviceVector* vector)
{
    for (unsigned i = 0; i < g_deviceCount; ++i)
        if (g_devices[i].vector == vector)
            return &g_devices[i];
    return nullptr;
}

// The upper bound also protects the status 0 answer, which is copied out of a local buffer of
// kMaxStatusLength bytes.
bool validStatusBuffer(const void* buffer, Value length)
{
    return buffer != nullptr && length >= 1 && length <= kMaxStatusLength;
}

} // namespace

Error RegisterIODeviceVector(IODeviceVector* vector, const char* name)
{
    if (vector == nullptr || name == nullptr)
        return IllegalParameter;
    size_t length = strnlen(name, kMaxDeviceNameLength);
    if (length >= kMaxDeviceNameLength)
        return NameTooLong;
    if (length == 0)
        return IllegalParameter;
    if (findByName(name) != nullptr)
        return NameAlreadyRegistered;
    if (!g_refusedName.empty() && g_refusedName == name) {
        g_refusedName.clear();
        return TableFull;
    }
    if (g_deviceCount == kMaxDevices)
        return TableFull;
    IODeviceObject& object = g_devices[g_deviceCount++];
    object.vector = vector;
    std::memcpy(object.name, name, length + 1);
    object.notified = false;
    vector->Name = object.name;
    platform::traceBootStep(std::string("device ") + object.name);
    return Success;
}

namespace {
unsigned long long g_notifications = 0;
}

void INTERRUPT_IODeviceNotifyTask(IODeviceVector* vector)
{
    if (IODeviceObject* object = findByVector(vector)) {
        object->notified = true;
        ++g_notifications;
    }
}

unsigned long long platform::notificationCount() { return g_notifications; }

Error RequestIODevice(const char* name, IODevice* device)
{
    if (name == nullptr || device == nullptr)
        return IllegalParameter;
    IODeviceObject* object = findByName(name);
    if (object == nullptr)
        return ResourceNotFound;
    *device = object;
    return Success;
}

Error ReadIODeviceRegister(IODevice device, Value reg, Value* value)
{
    if (device == nullptr || value == nullptr)
        return IllegalParameter;
    if (device->vector->ReadRegister == nullptr)
        return NotImplemented;
    return device->vector->ReadRegister(device->vector, reg, value);
}

Error WriteIODeviceRegister(IODevice device, Value reg, Value value)
{
    if (device == nullptr)
        return IllegalParameter;
    if (device->vector->WriteRegister == nullptr)
        return NotImplemented;
    return device->vector->WriteRegister(device->vector, reg, value);
}

Error ReadIODeviceStatus(IODevice device, Value status, void* buffer, Value length)
{
    if (device == nullptr || !validStatusBuffer(buffer, length))
        return IllegalParameter;
    if (status == 0) {
        // Status 0 is the framework's own: the device name, NUL-padded.
        char name[kMaxStatusLength] = {};
        std::memcpy(name, device->name, strnlen(device->name, sizeof name - 1));
        // Copies exactly length bytes: for "CanDev0", 4 gives "CanD" without a terminator and 10
        // adds three NULs.
        std::memcpy(buffer, name, length);
        return Success;
    }
    if (device->vector->ReadStatus == nullptr)
        return NotImplemented;
    return device->vector->ReadStatus(device->vector, status, buffer, length);
}

Error WriteIODeviceStatus(IODevice device, Value status, const void* buffer, Value length)
{
    if (device == nullptr || !validStatusBuffer(buffer, length))
        return IllegalParameter;
    if (device->vector->WriteStatus == nullptr)
        return NotImplemented;
    return device->vector->WriteStatus(device->vector, status, buffer, length);
}

bool TakeIODeviceNotification(IODevice device)
{
    if (device == nullptr || !device->notified)
        return false;
    device->notified = false;
    return true;
}

namespace platform {
void refuseDeviceRegistration(const std::string& name) { g_refusedName = name; }
} // namespace platform

namespace platform::detail {

void resetDevices()
{
    g_refusedName.clear();
    for (auto& object : g_devices)
        object = IODeviceObject{};
    g_deviceCount = 0;
}

} // namespace platform::detail
