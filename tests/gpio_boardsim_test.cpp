// boardsim's GPIO commands from outside: the tool runs a scenario that
// drives and pulses pins while the VK_gpio task reads its events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string toolPath()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/')) + "/../tools/boardsim/boardsim";
}

// Runs the scenario (it starts once the boot is done; times in at= are
// absolute, so the pins are driven after runs); answers stdout and stderr
// together, and the status.
std::string run(const std::string& scenario, int& status)
{
    std::string path = testing::TempDir() + "gpio_scenario_" + std::to_string(getpid()) + ".txt";
    std::ofstream(path) << scenario;
    std::string command = toolPath() + " --scenario " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    status = pipe != nullptr ? pclose(pipe) : -1;
    std::remove(path.c_str());
    return out;
}

class GpioBoardsim : public testing::Test {
protected:
    void SetUp() override
    {
#if defined(__arm__)
        GTEST_SKIP() << "boardsim is run natively only (a cross-built tool cannot be started from qemu-arm)";
#endif
        if (access(toolPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "boardsim not built at " << toolPath();
    }
};

TEST_F(GpioBoardsim, PinsDrivenFromOutsideReachTheApplicationAsEvents)
{
    int status = 0;
    std::string out = run("gpio setup PB10 type=8 state=high\n"
                          "gpio arm PD4 falling\n"
                          "gpio read PB10\n"
                          "gpio drive PB10 low\n"
                          "gpio read PB10\n"
                          "gpio arm PC3 both\n"
                          "run 1ms\n"
                          "pin PD4 low\n"
                          "run 1ms\n"
                          "pin PD4 release\n"
                          "run 1ms\n"
                          "pin PD4 pulse width=5us count=2 gap=100us\n"
                          "run 2ms\n",
                          status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("PB10: type 8, high"), std::string::npos) << out;
    EXPECT_NE(out.find("PB10: type 8, low"), std::string::npos) << out;
    EXPECT_NE(out.find("arm PC3: refused (1)"), std::string::npos) << out;
    // Type 4 without a pull-up floats low once armed: released, nothing
    // pulls it up again, so the only high is never reached and no fall
    // gives an event; the pulses drive low a line already low.
    EXPECT_EQ(out.find("PD4 event"), std::string::npos) << out;

    out = run("pin PF1 high\n", status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("PA0..PE31"), std::string::npos) << out;
}

TEST_F(GpioBoardsim, EveryChangeOfAnArmedLineIsOneEvent)
{
    int status = 0;
    // Pulses longer than the handler's entry latency at every board timing
    // (a shorter one is seen as one change or none).
    std::string out = run("gpio arm PA5 both filter\n"
                          "run 1ms\n"
                          "pin PA5 low\n"
                          "run 1ms\n"
                          "pin PA5 release\n"
                          "run 1ms\n"
                          "pin PA5 pulse width=50us count=3 gap=200us\n"
                          "run 2ms\n",
                          status);
    EXPECT_EQ(status, 0) << out;
    size_t events = 0;
    for (size_t at = out.find("PA5 event:"); at != std::string::npos; at = out.find("PA5 event:", at + 1))
        ++events;
    EXPECT_EQ(events, 8u) << out;
    EXPECT_NE(out.find("PA5 8 events, 8 interrupts"), std::string::npos) << out;
}

} // namespace
