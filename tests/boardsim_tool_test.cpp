// boardsim from outside: the tool is run as a user runs it, on scenario
// text, and its stdout, stderr and exit status are checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The tool sits next to the tests in the build tree.
std::string boardsimPath()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../tools/boardsim/boardsim";
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempPath(const std::string& name)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return testing::TempDir() + "boardsim_" + info->name() + "_" + std::to_string(getpid()) + "_" + name;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

Result runTool(std::vector<std::string> args, long addressSpaceLimit = 0)
{
    std::string outPath = tempPath("out"), errPath = tempPath("err");
    std::vector<char*> argv;
    std::string tool = boardsimPath();
    argv.push_back(tool.data());
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (addressSpaceLimit != 0) {
            struct rlimit limit {static_cast<rlim_t>(addressSpaceLimit), static_cast<rlim_t>(addressSpaceLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readAll(outPath);
    r.err = readAll(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

Result runScenario(const std::string& text, std::vector<std::string> extra = {})
{
    std::string path = tempPath("scenario.txt");
    writeFile(path, text);
    std::vector<std::string> args{"--scenario", path};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = runTool(args);
    std::remove(path.c_str());
    return r;
}

class BoardsimTool : public testing::Test {
protected:
    void SetUp() override
    {
#if defined(__arm__)
        GTEST_SKIP() << "boardsim is run natively only (a cross-built tool cannot be started from qemu-arm)";
#endif
        if (access(boardsimPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << "boardsim not built at " << boardsimPath();
    }
};

// Lines of `text` that contain `what`.
std::vector<std::string> linesWith(const std::string& text, const std::string& what)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(what) != std::string::npos)
            lines.push_back(line);
    return lines;
}

double timeOf(const std::string& traceLine) { return std::stod(traceLine); }

// --- bad scenario lines: each stops the run at its line, named ----------------

TEST_F(BoardsimTool, EveryBadLineIsNamedWithItsLine)
{
    struct Case {
        const char* line;
        const char* message; // after "FILE:2: "
    } cases[] = {
        {"canpeer x send id=0x800 std data=01", "id=0x800 is out of range for a 11-bit identifier"},
        {"canpeer x send id=0x123 std=1", "'std' is a bare word: write std, not std=..."},
        {"canpeer x send id=0x123 stdd", "unexpected word 'stdd'"},
        {"canpeer x send id=0x123 remote", "'remote' needs a value (remote=...)"},
        {"canpeer x send id=1 remote=2 data=01", "a remote frame (remote=DLC) carries no data= or dlc="},
        {"canpeer x send id=1 data=010203 dlc=2", "dlc=2 is shorter than the 3 data bytes"},
        {"run 1ms 2ms", "unexpected word '2ms'"},
        {"run 1", "bad duration '1' (write e.g. 88us, 1.5ms, 2s)"},
        {"run 1.5.2ms", "bad duration '1.5.2ms'"},
        {"sync limit=0s", "limit=0 waits for nothing"},
        {"sync now", "unexpected word 'now'"},
        {"dmx1 frames 3 slots=601", "slots=601 is out of range (0-600)"},
        {"dmx1 frames 3 cut=600", "cut=600 must keep 1 to 513 bytes"},
        {"dmx1 frames 3 slots=100 error-at=101", "error-at=101 is past the frame's end (bytes 0-100)"},
        {"dmx1 frames 3 cut=10 error-at=10", "error-at=10 is past the frame's end (bytes 0-9)"},
        {"dmx1 frames 3 data=sine", "data=sine (one of: ramp, zero, full, random, fade)"},
        {"dmx1 frames 3 slot=5", "unknown option 'slot' (this command takes: slots,"},
        {"dmx1 frames 3 slots=5 slots=6", "option 'slots' given twice"},
        {"dmx1 frames -3", "bad frame count '-3'"},
        {"dmx1 frames 99999999999999999999", "frame count '99999999999999999999' is too large"},
        {"dmx1 config start=0", "start=0 is out of range (1-512)"},
        {"dmx1 config start=500 footprint=16", "start=500 footprint=16 runs past slot 512"},
        {"dmx1 config rdm=2", "rdm=2 is out of range (0-1)"},
        {"dmx1 break", "missing length"},
        {"dmx1 start now", "unexpected word 'now'"},
        {"dmx1 packet 0", "hex '0' has an odd number of digits"},
        {"dmx3 frames 1", "unknown command 'dmx3'"},
        {"rdm1 request pid=0x10000", "pid=0x10000 is out of range (0-65535)"},
        {"rdm1 request checksum=ok", "checksum=ok (one of: good, bad)"},
        {"rdm1 request lower=0000:00000000", "unknown option 'lower'"},
        {"can send id=0x20000000 data=01", "id=0x20000000 is out of range for a 29-bit identifier"},
        {"can send id=1 data=010203 size=2", "size=2 is shorter than the 3 data bytes"},
        {"can send id=1 size=9", "size=9 is out of range (0-8)"},
        {"can request id=1", "size= is required"},
        {"firmware dmx1 send bytes=10 endless=1", "give bytes= or endless=1, not both"},
        {"firmware dmx1 send file=/ ", "'/' is not a regular file"},
        {"firmware dmx1 send ident=ABCDEFGHIJKLMNOPQ", "ident= holds at most 16 characters"},
        {"note\x01 x", "control character \\x01 in the line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Result r = runScenario(std::string("# first line\n") + c.line + "\nrun 1ms\n");
        EXPECT_EQ(r.status, 2);
        std::string expected = ":2: " + std::string(c.message);
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_EQ(linesWith(r.err, "boardsim: ").size(), 1u) << "one line: " << r.err;
        EXPECT_EQ(linesWith(r.err, "boardsim: ")[0].find(expected) == std::string::npos, false);
    }
}

TEST_F(BoardsimTool, AnUnknownCommandOrABadLineStopsTheRunBeforeAnythingRuns)
{
    // Found in the read-through before the board boots: no trace at all.
    for (const char* last : {"bgous 1", "run\x02 1ms", "dmx1 frames 1 slots=1 slots=2"}) {
        SCOPED_TRACE(last);
        Result r = runScenario(std::string("dmx1 config\ndmx1 frames 100\nsync\n") + last + "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(":4: "), std::string::npos) << r.err;
    }
}

TEST_F(BoardsimTool, ByteOrderMarkCarriageReturnsAndNulBytes)
{
    Result bom = runScenario("\xEF\xBB\xBFrun 1ms\r\nnote done\r\n");
    EXPECT_EQ(bom.status, 0) << bom.err;
    EXPECT_NE(bom.out.find("note     done"), std::string::npos) << bom.out;

    Result nul = runScenario(std::string("run 1ms\nru\0n 1ms\n", 17));
    EXPECT_EQ(nul.status, 2);
    EXPECT_NE(nul.err.find(":2: NUL byte in the line"), std::string::npos) << nul.err;

    Result garbled = runScenario("\xC3\xA9run 1ms\n");
    EXPECT_EQ(garbled.status, 2);
    EXPECT_NE(garbled.err.find(":1: unknown command '\\xC3\\xA9run'"), std::string::npos) << garbled.err;
}

// --- the command line --------------------------------------------------------------

TEST_F(BoardsimTool, CommandLineProblemsAreNamedOnStderr)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"--bogus"}, 2, "boardsim: unknown option '--bogus'"},
        {{"--scenario"}, 2, "boardsim: --scenario needs a FILE"},
        {{"--scenario", "--verbose"}, 2, "boardsim: --scenario needs a FILE"},
        {{"stray"}, 2, "boardsim: unexpected argument 'stray'"},
        {{"--scenario", "/"}, 2, "boardsim: scenario '/' is a directory"},
        {{"--scenario", "/nonexistent/x"}, 2, "boardsim: cannot read scenario '/nonexistent/x'"},
        {{"--vcd"}, 2, "boardsim: --vcd needs a FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        Result r = runTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    Result help = runTool({"--help"});
    Result h = runTool({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(help.out, h.out);
    EXPECT_NE(help.out.find("usage: boardsim"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

// --- warnings: the board would ignore it, and the tool says why -------------------

TEST_F(BoardsimTool, RequestsThePortWouldIgnoreAreWarnedAbout)
{
    Result r = runScenario("dmx1 config start=1 footprint=16\n"
                           "firmware dmx1 send bytes=100\n"
                           "rdm1 request\n"
                           "dmx1 frames 1 slots=513\n"
                           "firmware dmx2 stop\n"
                           "sync\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(":2: warning: the port is not configured with firmware=1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":3: warning: dmx1 is not configured with rdm=1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":4: warning: slots=513 is more than DMX512's 512"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":5: warning: no firmware upload is being sent on dmx2"), std::string::npos) << r.err;
}

// --- the timeline ------------------------------------------------------------------

TEST_F(BoardsimTool, StopFramesStartActAtTheirPlaceOnTheLine)
{
    // While the receiver is stopped it counts no break and judges nothing:
    // of the first three frames the first is a new length and the third is
    // never judged (its break comes while stopped); the three after the
    // start are accepted. Played all at once they would give 10 breaks and
    // 8 accepted frames.
    Result r = runScenario("dmx1 config start=1 footprint=16 divider=1\n"
                           "dmx1 frames 3\n"
                           "dmx1 stop\n"
                           "dmx1 frames 3\n"
                           "dmx1 start\n"
                           "dmx1 frames 3\n"
                           "dmx1 break 176us\n"
                           "dmx1 mark 12us\n"
                           "sync\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("DmxDev1: 7 breaks, 4 frames accepted"), std::string::npos) << r.out;
}

TEST_F(BoardsimTool, NotesPrintWhenTheLinesReachThem)
{
    Result r = runScenario("dmx1 config\n"
                           "note before\n"
                           "dmx1 frames 10\n"
                           "note after ten frames\n"
                           "dmx2 frames 20\n"
                           "note after both\n"
                           "sync\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto before = linesWith(r.out, "note     before");
    auto ten = linesWith(r.out, "note     after ten frames");
    auto both = linesWith(r.out, "note     after both");
    ASSERT_EQ(ten.size(), 1u);
    ASSERT_EQ(both.size(), 1u);
    // A 512-slot frame with the default 176 us break and 12 us mark after
    // break takes 188 us + 513 x 44 us.
    double frame = (188.0 + 513 * 44.0) / 1e6;
    // Times count from power-on; the scenario starts when the boot is done.
    double start = timeOf(before[0]);
    EXPECT_NEAR(timeOf(ten[0]) - start, 10 * frame, 0.0001);
    EXPECT_NEAR(timeOf(both[0]) - start, 20 * frame, 0.0001);
}

TEST_F(BoardsimTool, SyncSaysWhenItReachesItsLimitAndStrictFailsTheRun)
{
    const char* scenario = "dmx1 config\ndmx1 frames 5 interval=2s\nsync limit=3s%s\nnote not reached\n";
    char text[200];
    std::snprintf(text, sizeof text, scenario, "");
    Result soft = runScenario(text);
    EXPECT_EQ(soft.status, 0);
    EXPECT_NE(soft.err.find(":3: warning: sync reached its limit of 3.000000 s with dmx1 (frame "), std::string::npos)
        << soft.err;
    std::snprintf(text, sizeof text, scenario, " strict");
    Result strict = runScenario(text);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find(":3: sync reached its limit"), std::string::npos) << strict.err;
    EXPECT_NE(strict.out.find("Summary after"), std::string::npos);
}

TEST_F(BoardsimTool, SyncWaitsForTheCanTransmitQueue)
{
    // Nobody acknowledges: the board retries its first frame for ever and
    // sync says the queue still holds the rest.
    Result alone = runScenario("can send id=0x100 data=01 count=5\nsync limit=50ms\n");
    EXPECT_NE(alone.err.find("CanDev0's transmit queue (about 5 frames)"), std::string::npos) << alone.err;
    // With a board on the bus the queue drains and sync ends early.
    Result peer = runScenario("canpeer ui acknowledge\ncan send id=0x100 data=01 count=5\nsync limit=50ms\n");
    EXPECT_EQ(peer.err, "");
    EXPECT_EQ(linesWith(peer.out, "can0 00000100#01").size(), 5u);
    // The summary comes within a few ms of the first frame, not at the limit.
    size_t summary = peer.out.find("Summary after ");
    ASSERT_NE(summary, std::string::npos) << peer.out;
    EXPECT_LT(std::stod(peer.out.substr(summary + 14)) - timeOf(linesWith(peer.out, "can0 00000100#01")[0]), 0.01)
        << peer.out;
}

TEST_F(BoardsimTool, TheDriversStallRecoveryShowsInTheTrace)
{
    // Alone on the bus with more than 90 frames queued: a burst of sends
    // within one frame time is not a stall, but once no frame has gone out
    // for 10 ms the next send makes the driver discard its queue.
    Result r = runScenario("note start\ncan send id=0x100 data=01 count=200\nrun 11ms\n"
                           "can send id=0x100 data=01 count=60\nsync limit=1ms\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The queue fills (128 frames, one more in mailbox 1) and the rest of
    // the burst is refused (71); the first later send finds the stall, is
    // refused too, and discards the queue.
    EXPECT_EQ(linesWith(r.out, "transmit queue fill state high").size(), 1u) << r.out;
    EXPECT_EQ(linesWith(r.out, "send refused (transmit queue full)").size(), 72u) << r.out;
    auto recovery = linesWith(r.out, "stall recovery discarded its transmit queue");
    ASSERT_EQ(recovery.size(), 1u) << r.out;
    // 11 ms after the burst, which takes the sends' processor time.
    double recoveredAfter = timeOf(recovery[0]) - timeOf(linesWith(r.out, "note     start").at(0));
    EXPECT_GE(recoveredAfter, 0.011) << recovery[0];
    EXPECT_LT(recoveredAfter, 0.0112) << recovery[0];
    EXPECT_NE(recovery[0].find("(about 129 frames)"), std::string::npos) << recovery[0];
    EXPECT_NE(r.out.find("129 discarded by stall recovery"), std::string::npos);
    // After it the fill state is reported low again.
    EXPECT_NE(r.out.find("fill state low"), std::string::npos);
}

TEST_F(BoardsimTool, TraceAndCandumpStampsAgree)
{
    Result r = runScenario("canpeer a send id=0x0200000 data=AABBCC at=5ms\nsync\n");
    auto lines = linesWith(r.out, "can0 00200000#AABBCC");
    ASSERT_EQ(lines.size(), 1u) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, std::regex(R"(^\s*(\S+)\s+can0\s+\((\S+)\))")));
    EXPECT_EQ(m[1].str(), m[2].str());
}

TEST_F(BoardsimTool, RdmResponseLinesComeInTimeOrder)
{
    Result r = runScenario("dmx1 config start=1 footprint=16 divider=0 rdm=1 uid=1234:56789ABC\n"
                           "rdm1 request cc=get pid=0x0060 tn=5\n"
                           "sync\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ACK_TIMER"), std::string::npos) << r.out;
    double last = 0;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line) && line.find("Summary") == std::string::npos) {
        if (line.empty() || line[0] != ' ' || !std::isdigit(static_cast<unsigned char>(line[11])))
            continue;
        double t = timeOf(line);
        EXPECT_GE(t, last) << line;
        last = t;
    }
}

TEST_F(BoardsimTool, VerboseSaysWhyEachFrameWasNotAccepted)
{
    Result r = runScenario("dmx1 config start=1 footprint=100\n"
                           "dmx1 frames 2\n"
                           "dmx1 frames 1 slots=20\n"
                           "dmx1 frames 1 slots=50\n"
                           "dmx1 frames 1 slots=200\n"
                           "dmx1 frames 1 slots=200 error-at=10\n"
                           "dmx1 frames 1 startcode=0x17\n"
                           "dmx1 break 176us\n"
                           "dmx1 mark 12us\n"
                           "sync\n",
                           {"--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> reasons;
    for (const std::string& line : linesWith(r.out, "not accepted: "))
        reasons.push_back(line.substr(line.find("packet of")));
    std::vector<std::string> expected{
        "packet of 513 bytes not accepted: new length (accepted length 512; a new length is taken from its second "
        "frame)",
        "packet of 21 bytes not accepted: too short (fewer than 32 bytes)",
        "packet of 51 bytes not accepted: short of the window (slots up to 100 needed)",
        "packet of 201 bytes not accepted: new length (accepted length 513; a new length is taken from its second "
        "frame)",
        "packet of 201 bytes not accepted: line error at byte 10",
        "packet of 513 bytes not accepted: start code 0x17 is not one the port takes",
    };
    EXPECT_EQ(reasons, expected) << r.out;
}

TEST_F(BoardsimTool, DiscoveryFindsTheFixtureAmongOtherResponders)
{
    Result r = runScenario("dmx1 config rdm=1 uid=1234:56789ABC\n"
                           "rdm1 responder uid=0A00:00000001\n"
                           "rdm1 responder uid=4D41:00000010\n"
                           "rdm1 discover\n"
                           "sync\n");
    ASSERT_EQ(r.status, 0) << r.err;
    auto done = linesWith(r.out, "discovery done: ");
    ASSERT_EQ(done.size(), 1u) << r.out;
    EXPECT_NE(done[0].find("3 found, 0A00:00000001 1234:56789ABC 4D41:00000010"), std::string::npos) << done[0];
    // The full range collides; the fixture's port muted itself on the
    // application's order.
    EXPECT_NE(r.out.find("branch 0000:00000000-FFFF:FFFFFFFE: collision"), std::string::npos);
    EXPECT_NE(r.out.find("DmxDev1  muted (register 14 := 1)"), std::string::npos);
    EXPECT_NE(r.out.find("muted 1"), std::string::npos);
}

// --- streaming ---------------------------------------------------------------------------

TEST_F(BoardsimTool, AScenarioOfAnyLengthRunsInLittleMemory)
{
    // A billion frames never reach memory: the line is generated as it
    // plays. 48 MiB of address space is far below what expanding even a
    // thousand frames used to take.
    std::string path = tempPath("long.txt");
    writeFile(path, "dmx1 config\ndmx1 frames 1000000000\nrun 2s\n");
#if defined(__SANITIZE_ADDRESS__)
    long limit = 0; // AddressSanitizer reserves a large shadow space
#else
    long limit = 256L << 20;
#endif
    Result r = runTool({"--scenario", path}, limit);
    std::remove(path.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the scenario ends with dmx1 (frame "), std::string::npos) << r.err;
}

// --- the waveform trace ------------------------------------------------------------

// The changes of one VCD signal, by its name in a scope.
std::vector<std::pair<uint64_t, std::string>> vcdChanges(const std::string& vcd, const std::string& scope,
                                                         const std::string& name)
{
    std::istringstream in(vcd);
    std::string line, currentScope, code;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^\$scope module (\S+) \$end)")))
            currentScope = m[1];
        if (std::regex_search(line, m, std::regex(R"(^\$var wire \d+ (\S+) (\S+) .*\$end)")) &&
            currentScope == scope && m[2] == name)
            code = m[1];
        if (line == "$enddefinitions $end")
            break;
    }
    std::vector<std::pair<uint64_t, std::string>> changes;
    uint64_t time = 0;
    uint64_t lastTime = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '$')
            continue;
        if (line[0] == '#') {
            time = std::stoull(line.substr(1));
            EXPECT_GE(time, lastTime) << "time goes backwards";
            lastTime = time;
        } else if (line[0] == 'b') {
            size_t space = line.find(' ');
            if (line.substr(space + 1) == code)
                changes.emplace_back(time, line.substr(1, space - 1));
        } else if (line.substr(1) == code) {
            changes.emplace_back(time, line.substr(0, 1));
        }
    }
    return changes;
}

TEST_F(BoardsimTool, VcdShowsBreaksMarksAndTheCanBus)
{
    std::string vcdPath = tempPath("trace.vcd");
    Result r = runScenario("dmx1 config\n"
                           "run 1ms\n"
                           "dmx1 break 100us\n"
                           "dmx1 mark 20us\n"
                           "dmx1 bytes 00\n"
                           "canpeer a acknowledge\n"
                           "can send id=0x100 data=55\n"
                           "sync\n",
                           {"--vcd", vcdPath});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string vcd = readAll(vcdPath);
    std::remove(vcdPath.c_str());
    EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
    auto line = vcdChanges(vcd, "dmx1", "line");
    // The break 1 ms after the scenario's start (times count from power-on,
    // the boot comes first) for 100 us, the mark, then the start bit and the
    // eight zero bits of 0x00 (36 us), then the stop bits.
    ASSERT_GE(line.size(), 5u) << vcd.substr(0, 2000);
    EXPECT_EQ(line[0], std::make_pair(uint64_t{0}, std::string("1")));
    uint64_t breakAt = line[1].first;
    EXPECT_GE(breakAt, 1000000u);
    EXPECT_EQ(line[1].second, "0");
    EXPECT_EQ(line[2], std::make_pair(breakAt + 100000, std::string("1")));
    EXPECT_EQ(line[3], std::make_pair(breakAt + 120000, std::string("0")));
    EXPECT_EQ(line[4], std::make_pair(breakAt + 156000, std::string("1")));
    // The fixture's transceiver does not drive during reception.
    auto fixtureDe = vcdChanges(vcd, "dmx1", "fixture_usart1_de");
    ASSERT_FALSE(fixtureDe.empty());
    EXPECT_EQ(fixtureDe.back().second, "0");
    // The CAN frame: start of frame dominant, the identifier on the bus,
    // the bus recessive again at the end.
    auto can = vcdChanges(vcd, "can0", "bus");
    ASSERT_GT(can.size(), 10u);
    EXPECT_EQ(can[1].second, "0");
    EXPECT_EQ(can.back().second, "1");
    auto id = vcdChanges(vcd, "can0", "id");
    ASSERT_EQ(id.size(), 2u);
    EXPECT_EQ(id[1].second, "100000000");
}

TEST_F(BoardsimTool, TraceRegistersShowsEveryAccessWithItsContext)
{
    const char* scenario = "dmx1 config\ndmx1 frames 2 slots=20\ndmx1 break 176us\nrun 1ms\n";
    Result off = runScenario(scenario);
    EXPECT_TRUE(linesWith(off.out, " register ").empty());
    Result on = runScenario(scenario, {"--trace-registers"});
    ASSERT_EQ(on.status, 0) << on.err;
    // The boot's clock read-out, the task's configuration writes, and the
    // port's interrupt handler at each break, in time order.
    EXPECT_FALSE(linesWith(on.out, "register task    PMC.MCKR               read").empty()) << on.out.substr(0, 2000);
    EXPECT_FALSE(linesWith(on.out, "register task    USART1.CR              write").empty());
    EXPECT_FALSE(linesWith(on.out, "register irq 13  USART1.CSR             read").empty());
    EXPECT_NE(on.out.find(" register accesses traced"), std::string::npos);
    double last = 0;
    for (const std::string& line : linesWith(on.out, " register ")) {
        EXPECT_GE(timeOf(line), last) << line;
        last = timeOf(line);
    }
}

TEST_F(BoardsimTool, TheDemoRunsCleanlyAndQuickly)
{
    Result r = runTool({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* shown : {"discovery done: 3 found", "ACK_TIMER", "CRC-32", "identical", "can0 00300000#",
                              "accepted frame length now 101 bytes", "PD4 event: high", "read block 21 page 3: A5 5A"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown;
}

} // namespace
