// The device framework stand-in as the drivers and the application see it.
#include "platform/application.h"
#include "platform/host.h"
#include "platform/integrity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The one driver record the device tests share. Tests register its vector under a name and request
// a device by that name; the framework then calls readStatus through the vector, and
// lastStatusLength shows whether the call arrived and with what length.
struct TestDevice {
    IODeviceVector vector;
    Value lastStatusLength = 0;
};

TestDevice g_device;

// Fills the buffer with the status number and notes the length. It checks neither pointer nor
// length, so it relies on the framework having refused bad ones first.
Error readStatus(IODeviceVector*, Value status, void* buffer, Value length)
{
    g_device.lastStatusLength = length;
    std::memset(buffer, static_cast<int>(status), length);
    return 7; // a driver's own answer passes through unchanged
}

class DeviceFramework : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops names registered by an earlier test. Two tests register "TestDev0", and a name can
        // be registered only once.
        platform::resetKernel();
        g_device = TestDevice{};
        // The other slots stay null from the value initialisation above; the NotImplemented checks
        // depend on that.
        g_device.vector.ReadStatus = readStatus;
    }
};

TEST_F(DeviceFramework, NamesOf32CharactersOrMoreAreRefused)
{
    std::string name31(31, 'a');
    std::string name32(32, 'b');
    IODeviceVector other{};
    EXPECT_NE(RegisterIODeviceVector(&other, name32.c_str()), Success);
    EXPECT_EQ(RegisterIODeviceVector(&g_device.vector, name31.c_str()), Success);
    IODevice device = nullptr;
    EXPECT_EQ(RequestIODevice(name31.c_str(), &device), Success);
    EXPECT_NE(RequestIODevice(name32.c_str(), &device), Success);
    // The second vector is not registered yet, so the repeated name is what gets refused.
    EXPECT_NE(RegisterIODeviceVector(&other, name31.c_str()), Success) << "a name is registered once";
}

TEST_F(DeviceFramework, StatusLengthsAndTheFrameworksOwnStatusZero)
{
    ASSERT_EQ(RegisterIODeviceVector(&g_device.vector, "TestDev0"), Success);
    IODevice device = nullptr;
    ASSERT_EQ(RequestIODevice("TestDev0", &device), Success);

    // Eight bytes longer than the largest accepted length, 32, to leave room for the overrun
    // check.
    uint8_t buffer[40] = {};
    EXPECT_NE(ReadIODeviceStatus(device, 1, buffer, 0), Success);
    EXPECT_NE(ReadIODeviceStatus(device, 1, buffer, 33), Success);
    EXPECT_NE(ReadIODeviceStatus(device, 1, nullptr, 4), Success);
    EXPECT_EQ(g_device.lastStatusLength, 0u) << "refused calls never reach the driver";

    EXPECT_EQ(ReadIODeviceStatus(device, 1, buffer, 32), 7u);
    EXPECT_EQ(g_device.lastStatusLength, 32u);

    // With no zero bytes left in the buffer, the string's terminator has to come from the call
    // itself.
    std::memset(buffer, 0xEE, sizeof buffer);
    // Success instead of 7 shows that readStatus did not answer this one.
    EXPECT_EQ(ReadIODeviceStatus(device, 0, buffer, 32), Success);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "TestDev0");
    EXPECT_EQ(buffer[32], 0xEE) << "nothing beyond the length is written";

    Value value = 0;
    EXPECT_EQ(ReadIODeviceRegister(device, 1, &value), NotImplemented) << "empty slot";
    EXPECT_EQ(WriteIODeviceStatus(device, 1, buffer, 4), NotImplemented);
}

TEST_F(DeviceFramework, NotificationsAreNotCounted)
{
    ASSERT_EQ(RegisterIODeviceVector(&g_device.vector, "TestDev0"), Success);
    IODevice device = nullptr;
    ASSERT_EQ(RequestIODevice("TestDev0", &device), Success);
    EXPECT_FALSE(TakeIODeviceNotification(device));
    // Two notifications before a take leave one pending: the first take returns true and clears
    // it, the second finds nothing.
    INTERRUPT_IODeviceNotifyTask(&g_device.vector);
    INTERRUPT_IODeviceNotifyTask(&g_device.vector);
    EXPECT_TRUE(TakeIODeviceNotification(device));
    EXPECT_FALSE(TakeIODeviceNotification(device));
}

TEST(AtomicPrimitives, ModifyAndTestAndSet)
{
    volatile Value word = 0xF0F0;
    // Returns the old word, then clears the mask bits and adds: (0xF0F0 & ~0x00F0) + 5 = 0xF005.
    EXPECT_EQ(INTERRUPT_AtomicModify(&word, 0x00F0, 0x5), 0xF0F0u);
    EXPECT_EQ(word, 0xF005u);
    EXPECT_EQ(INTERRUPT_AtomicModify(&word, 0, 0xFFFFFFFFu), 0xF005u) << "add wraps";
    EXPECT_EQ(word, 0xF004u);
    // Returns 1 and leaves the word alone when it differs from the expected value; on a match it
    // stores the new value and returns 0.
    EXPECT_EQ(INTERRUPT_TestAndSet(&word, 1, 2), 1u);
    EXPECT_EQ(word, 0xF004u);
    EXPECT_EQ(INTERRUPT_TestAndSet(&word, 0xF004u, 2), 0u);
    EXPECT_EQ(word, 2u);
}

TEST(KernelPanic, StopsWithAConsoleLine)
{
    // Emptied first, so that the text found below comes from this panic.
    platform::clearConsole();
    EXPECT_THROW(INTERRUPT_PanicHelper(0, 42), platform::KernelPanic);
    EXPECT_NE(platform::consoleText().find("Kernel panic: code 42"), std::string::npos);
}

} // namespace
