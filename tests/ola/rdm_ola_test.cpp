// Interoperation with a real RDM stack: the Open Lighting Architecture's
// serializer builds the requests, its parser judges the fixture's responses,
// and its discovery algorithm runs against the simulated line, with the test
// playing the application's port task for mute and un-mute.
#include "support/dmx_port.h"
#include "support/rdm_line.h"
#include "support/rdm_responder.h"

#include <gtest/gtest.h>

#include <ola/Callback.h>
#include <ola/io/ByteString.h>
#include <ola/rdm/DiscoveryAgent.h>
#include <ola/rdm/RDMCommand.h>
#include <ola/rdm/RDMCommandSerializer.h>
#include <ola/rdm/RDMEnums.h>
#include <ola/rdm/UID.h>
#include <ola/rdm/UIDSet.h>

#include <deque>
#include <functional>
#include <memory>

using namespace testing_support;
using sim::kMs;
using sim::kUs;

namespace {

// Both UIDs come from the support constants that also configure the port, so OLA and the simulated
// fixture use the same addresses.
const ola::rdm::UID kController(kControllerUid.manufacturer, kControllerUid.device);
const ola::rdm::UID kFixture(kFixtureUid.manufacturer, kFixtureUid.device);

// PackWithStartCode puts 0xCC in front, so the result can go to the line as it is. A failed pack
// is recorded with EXPECT, because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> serialize(const ola::rdm::RDMCommand& command)
{
    ola::io::ByteString bytes;
    EXPECT_TRUE(ola::rdm::RDMCommandSerializer::PackWithStartCode(command, &bytes));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A complete RDM packet by its own message-length byte: only such bytes are
// handed to OLA's parser (it does not survive a message length of 0).
bool wellFramed(const std::vector<uint8_t>& bytes)
{
    // The message length counts from the start code to the last parameter byte, and two checksum
    // bytes follow it. With no parameters it is 24, hence at least 26 bytes; an ACK_TIMER with
    // length 0x1A (26) needs 28. The size is tested first so that bytes[0] and bytes[2] exist.
    // Extra bytes at the end are accepted.
    return bytes.size() >= 26 && bytes[0] == 0xCC && bytes[2] >= 24 && bytes.size() >= bytes[2] + 2u;
}

// OLA's parser takes the packet without its start code.
std::unique_ptr<ola::rdm::RDMResponse> inflate(const std::vector<uint8_t>& bytes, ola::rdm::RDMStatusCode* status,
                                               const ola::rdm::RDMRequest* request)
{
    // The status is left untouched here, so callers must set it to a failure value beforehand.
    if (!wellFramed(bytes))
        return nullptr;
    // The length passed is the message length plus two checksum bytes less the start code: 26 + 1
    // = 27 for a 28-byte ACK_TIMER. Bytes heard after the packet are left out. The request is
    // passed along so that OLA can match the response to it.
    return std::unique_ptr<ola::rdm::RDMResponse>(
        ola::rdm::RDMResponse::InflateFromData(bytes.data() + 1, bytes[2] + 1u, status, request));
}

// The application side of one port, as the port task does it for mute and
// un-mute: register 14, and for a request to the fixture the DISC_MUTE /
// DISC_UN_MUTE response through command 7. Other requests get no reply.
class PortApplication {
public:
    explicit PortApplication(DmxPort& port) : port_(port) {}

    void serve()
    {
        DmxEvent e = port_.event();
        if (e.eventKind != 4 && e.eventKind != 6)
            return;
        RegionHeader h = regionHeader(port_);
        ++requests_;
        if (h.commandClass != kDiscoveryCommand || (h.parameterId != kDiscMute && h.parameterId != kDiscUnMute))
            return;
        port_.write(dmx::kMuted, h.parameterId == kDiscMute ? 1 : 0);
        if (e.eventKind != 4)
            return;
        RdmRequest response;
        response.destination = {h.sourceManufacturer, h.sourceDevice};
        response.source = {h.destinationManufacturer, h.destinationDevice};
        response.transaction = h.transaction;
        response.portId = 0x00;
        response.commandClass = kDiscoveryCommand + 1;
        response.parameterId = h.parameterId;
        response.data = {0x00, 0x00};
        orderReply(port_, rdmBytes(response));
    }

    unsigned requests() const { return requests_; }

private:
    DmxPort& port_;
    unsigned requests_ = 0;
};

class OlaInterop : public BootedBoard {
protected:
    // The port belongs to the base class and so exists before this member binds to it. Each test
    // gets a new object, with its request count at 0.
    PortApplication app{port1};

    void SetUp() override
    {
        port1.configure(1, 16, 0);
        configureRdm(port1);
        port1.controller().driverEnable(false);
        board.runFor(1 * kMs);
    }

    // Sends the bytes and runs `window` past their end while the
    // application serves the port; answers the bytes heard after them.
    std::vector<uint8_t> exchange(const std::vector<uint8_t>& bytes, sim::Time window = 4 * kMs)
    {
        // Drops what earlier exchanges left behind, so that only this request's answer is
        // returned.
        port1.controller().clearHeard();
        // The default window has to hold the longest answer expected. An ACK_TIMER takes about 82
        // us to find the request's end, then 16 characters of wait and mark, 5 of break, 1 of mark
        // and 28 of data: 50 x 44 us, or some 2.3 ms in all.
        sim::Time end = sendRdm(port1.controller(), bytes) + window;
        while (board.now() < end) {
            // Waiting only for the time left keeps the loop inside the window, and serving at once
            // keeps a reply inside the turnaround wait.
            if (port1.waitForNotification(end - board.now()))
                app.serve();
        }
        std::vector<uint8_t> heard;
        for (const auto& h : port1.controller().heard())
            if (!h.isBreak)
                heard.push_back(static_cast<uint8_t>(h.data));
        return heard;
    }
};

TEST_F(OlaInterop, SerializedGetGetsAnAckTimerOfOneSecond)
{
    // After the UIDs come transaction 0x21, port ID 1, sub-device 0, the parameter and its empty
    // data.
    ola::rdm::RDMGetRequest get(kController, kFixture, 0x21, 1, 0, 0x0060, nullptr, 0);
    auto response = exchange(serialize(get));
    EXPECT_EQ(port1.event().eventKind, 5u);
    // The region still holds the request after the response has gone out, hence the GET class
    // below and not its response class.
    RegionHeader h = regionHeader(port1);
    EXPECT_EQ(h.parameterId, 0x0060);
    EXPECT_EQ(h.transaction, 0x21);
    EXPECT_EQ(h.commandClass, kGetCommand);

    ASSERT_TRUE(wellFramed(response)) << hex(response);
    ola::rdm::RDMStatusCode status = ola::rdm::RDM_INVALID_RESPONSE;
    auto parsed = inflate(response, &status, &get);
    ASSERT_NE(parsed, nullptr) << hex(response);
    EXPECT_EQ(status, ola::rdm::RDM_COMPLETED_OK);
    EXPECT_EQ(parsed->ResponseType(), ola::rdm::RDM_ACK_TIMER);
    EXPECT_EQ(parsed->CommandClass(), ola::rdm::RDMCommand::GET_COMMAND_RESPONSE);
    EXPECT_EQ(parsed->SourceUID(), kFixture);
    EXPECT_EQ(parsed->DestinationUID(), kController);
    EXPECT_EQ(parsed->ParamId(), 0x0060);
    ASSERT_EQ(parsed->ParamDataSize(), 2u);
    // The estimate is sent high byte first in tenths of a second: 0x00 0x0A is 10, or 1000 ms.
    unsigned tenths = (parsed->ParamData()[0] << 8) | parsed->ParamData()[1];
    EXPECT_EQ(tenths * 100u, 1000u) << "estimated response time in ms";
}

TEST_F(OlaInterop, SerializedSetGetsAnAckTimerOfOneSecond)
{
    uint8_t level[] = {0x7F};
    ola::rdm::RDMSetRequest set(kController, kFixture, 0x22, 1, 0, 0x1000, level, sizeof level);
    auto response = exchange(serialize(set));
    RegionHeader h = regionHeader(port1);
    EXPECT_EQ(h.commandClass, kSetCommand);
    EXPECT_EQ(h.parameterDataLength, 1);
    EXPECT_EQ(port1.region()[0x228], 0x7F);
    ola::rdm::RDMStatusCode status = ola::rdm::RDM_INVALID_RESPONSE;
    auto parsed = inflate(response, &status, &set);
    ASSERT_NE(parsed, nullptr) << hex(response);
    EXPECT_EQ(status, ola::rdm::RDM_COMPLETED_OK);
    EXPECT_EQ(parsed->ResponseType(), ola::rdm::RDM_ACK_TIMER);
    EXPECT_EQ(parsed->CommandClass(), ola::rdm::RDMCommand::SET_COMMAND_RESPONSE);
    ASSERT_EQ(parsed->ParamDataSize(), 2u);
    EXPECT_EQ((parsed->ParamData()[0] << 8) | parsed->ParamData()[1], 10);
}

// What another responder sends on a shared line, and requests the stack
// builds but the line cuts short: the fixture stays silent and the
// application sees nothing, then a whole GET is answered as before.
TEST_F(OlaInterop, ResponsesAndRequestsCutShortGetNoAnswer)
{
    // A GET_COMMAND_RESPONSE that happens to name the fixture as its
    // destination (a responder answering a controller with the same UID).
    uint8_t data[] = {0x01, 0x02};
    ola::rdm::RDMGetResponse response(kController, kFixture, 0x30, ola::rdm::RDM_ACK, 0, 0, 0x0060, data,
                                      sizeof data);
    EXPECT_TRUE(exchange(serialize(response)).empty());
    ola::rdm::RDMGetRequest get(kController, kFixture, 0x31, 1, 0, 0x0060, nullptr, 0);
    auto whole = serialize(get);
    for (size_t cut : {size_t{17}, size_t{24}, whole.size() - 1})
        EXPECT_TRUE(exchange(std::vector<uint8_t>(whole.begin(), whole.begin() + cut)).empty()) << cut;
    EXPECT_EQ(app.requests(), 0u);
    EXPECT_EQ(port1.event().eventKind, 0u);
    EXPECT_EQ(port1.stats().rdmRequestsRefused, 4u);

    auto answer = exchange(whole);
    ola::rdm::RDMStatusCode status = ola::rdm::RDM_INVALID_RESPONSE;
    auto parsed = inflate(answer, &status, &get);
    ASSERT_NE(parsed, nullptr) << hex(answer);
    EXPECT_EQ(parsed->ResponseType(), ola::rdm::RDM_ACK_TIMER);
}

TEST_F(OlaInterop, SerializedDiscoveryRequests)
{
    // DISC_UNIQUE_BRANCH: answered by the driver, never seen by the task.
    std::unique_ptr<ola::rdm::RDMDiscoveryRequest> branch(ola::rdm::NewDiscoveryUniqueBranchRequest(
        kController, ola::rdm::UID(0, 0), ola::rdm::UID(0xFFFF, 0xFFFFFFFF), 1));
    EXPECT_EQ(hex(exchange(serialize(*branch))), hex(discoveryResponseOf(kFixtureUid)));
    EXPECT_EQ(app.requests(), 0u);

    // DISC_MUTE to the fixture: passed up, the application mutes and answers.
    std::unique_ptr<ola::rdm::RDMDiscoveryRequest> mute(ola::rdm::NewMuteRequest(kController, kFixture, 2));
    auto response = exchange(serialize(*mute));
    EXPECT_EQ(app.requests(), 1u);
    EXPECT_EQ(port1.read(dmx::kMuted), 1u);
    ola::rdm::RDMStatusCode status = ola::rdm::RDM_INVALID_RESPONSE;
    auto parsed = inflate(response, &status, mute.get());
    ASSERT_NE(parsed, nullptr) << hex(response);
    EXPECT_EQ(status, ola::rdm::RDM_COMPLETED_OK);
    EXPECT_EQ(parsed->CommandClass(), ola::rdm::RDMCommand::DISCOVER_COMMAND_RESPONSE);
    EXPECT_EQ(parsed->ParamId(), kDiscMute);

    // Muted: the branch is not answered.
    EXPECT_TRUE(exchange(serialize(*branch)).empty());

    // DISC_UN_MUTE to all: a broadcast, no response, the fixture answers again.
    std::unique_ptr<ola::rdm::RDMDiscoveryRequest> unMute(
        ola::rdm::NewUnMuteRequest(kController, ola::rdm::UID::AllDevices(), 3));
    EXPECT_TRUE(exchange(serialize(*unMute)).empty());
    EXPECT_EQ(port1.event().eventKind, 6u);
    EXPECT_EQ(port1.read(dmx::kMuted), 0u);
    EXPECT_EQ(hex(exchange(serialize(*branch))), hex(discoveryResponseOf(kFixtureUid)));
}

// OLA's discovery algorithm driving the simulated line.
class LineDiscoveryTarget : public ola::rdm::DiscoveryTargetInterface {
public:
    using Exchange = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>;
    explicit LineDiscoveryTarget(Exchange exchange) : exchange_(std::move(exchange)) {}

    void MuteDevice(const ola::rdm::UID& target, MuteDeviceCallback* done) override
    {
        std::unique_ptr<ola::rdm::RDMDiscoveryRequest> request(
            ola::rdm::NewMuteRequest(kController, target, transaction_++));
        // The exchange runs the simulation to the end of its window, so the answer is complete
        // when it returns. Silence or a damaged packet makes the mute fail.
        auto response = exchange_(serialize(*request));
        ola::rdm::RDMStatusCode status = ola::rdm::RDM_INVALID_RESPONSE;
        auto parsed = inflate(response, &status, request.get());
        bool ok = parsed != nullptr && status == ola::rdm::RDM_COMPLETED_OK &&
                  parsed->CommandClass() == ola::rdm::RDMCommand::DISCOVER_COMMAND_RESPONSE &&
                  parsed->ParamId() == kDiscMute;
        // The completion is queued, not called here: it may start the agent's next step, and
        // direct calls would nest deeper with every step.
        pending_.push_back([done, ok] { done->Run(ok); });
    }

    void UnMuteAll(UnMuteDeviceCallback* done) override
    {
        std::unique_ptr<ola::rdm::RDMDiscoveryRequest> request(
            ola::rdm::NewUnMuteRequest(kController, ola::rdm::UID::AllDevices(), transaction_++));
        // No answer is expected, but the exchange must still run so that the application sees the
        // broadcast and clears register 14.
        exchange_(serialize(*request));
        pending_.push_back([done] { done->Run(); });
    }

    void Branch(const ola::rdm::UID& lower, const ola::rdm::UID& upper, BranchCallback* done) override
    {
        std::unique_ptr<ola::rdm::RDMDiscoveryRequest> request(
            ola::rdm::NewDiscoveryUniqueBranchRequest(kController, lower, upper, transaction_++));
        auto heard = exchange_(serialize(*request));
        ++branches_;
        // The bytes are captured by value because the completion runs after this method has
        // returned. Silence is reported as a null pointer with length 0; collided bytes are passed
        // on as heard, for the agent to judge.
        pending_.push_back([done, heard] { done->Run(heard.empty() ? nullptr : heard.data(),
                                                     static_cast<unsigned>(heard.size())); });
    }

    // Runs the completions one after another (each may start the next step).
    void run()
    {
        while (!pending_.empty()) {
            // Taken off the queue before it is called, since the call may append the next
            // completion. The loop ends when a step starts nothing further.
            auto next = std::move(pending_.front());
            pending_.pop_front();
            next();
        }
    }

    unsigned branches() const { return branches_; }

private:
    Exchange exchange_;
    std::deque<std::function<void()>> pending_;
    // Wraps from 255 to 0, which does no harm as each response is checked only against its own
    // request.
    uint8_t transaction_ = 0;
    unsigned branches_ = 0;
};

struct DiscoveryResult {
    // Tells a discovery that never completed from one that completed and failed.
    bool done = false;
    bool ok = false;
    ola::rdm::UIDSet uids;
};

// OLA's callback binds the result pointer in advance and supplies the other two arguments when it
// runs. The set arrives by reference, so it is copied.
void discoveryComplete(DiscoveryResult* result, bool ok, const ola::rdm::UIDSet& uids)
{
    result->done = true;
    result->ok = ok;
    result->uids = uids;
}

class OlaDiscovery : public OlaInterop {
protected:
    DiscoveryResult discover(LineDiscoveryTarget& target)
    {
        // Declared before the agent and so destroyed after it, which keeps the address bound into
        // the callback valid.
        DiscoveryResult result;
        ola::rdm::DiscoveryAgent agent(&target);
        agent.StartFullDiscovery(ola::NewSingleCallback(&discoveryComplete, &result));
        // Starting only gets the first step under way; the queue carries the rest. It must be
        // emptied while the agent lives, because the queued completions call back into it.
        target.run();
        EXPECT_TRUE(result.done);
        return result;
    }
};

TEST_F(OlaDiscovery, DiscoveryAgentFindsTheFixture)
{
    LineDiscoveryTarget target([this](const std::vector<uint8_t>& bytes) { return exchange(bytes); });
    DiscoveryResult result = discover(target);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.uids.Size(), 1u);
    EXPECT_TRUE(result.uids.Contains(kFixture)) << result.uids.ToString();
    EXPECT_EQ(port1.read(dmx::kMuted), 1u) << "discovery leaves the fixture muted";
    EXPECT_EQ(board.board().serialPort(1).line->collisions(), 0u);
}

TEST_F(OlaDiscovery, DiscoveryAgentFindsEveryFixtureOnASharedLine)
{
    // Four more responders on the board's line, two of them next to the
    // fixture's UID, each with its own turnaround: their answers collide
    // with the fixture's whenever a branch holds more than one.
    auto& line = *port1.serial().line;
    auto& scheduler = board.board().scheduler();
    std::vector<std::unique_ptr<LineResponder>> others;
    const Uid uids[] = {{0x1234, 0x56789ABB}, {0x1234, 0x56789ABD}, {0x0001, 0x00000001}, {0x7FFF, 0xFFFFFFFE}};
    sim::Time turnaround = 150 * kUs;
    for (const auto& uid : uids) {
        others.push_back(std::make_unique<LineResponder>(scheduler, line, uid, turnaround));
        turnaround += 37 * kUs;
    }

    LineDiscoveryTarget target([this](const std::vector<uint8_t>& bytes) { return exchange(bytes); });
    DiscoveryResult result = discover(target);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.uids.Size(), 5u) << result.uids.ToString();
    EXPECT_TRUE(result.uids.Contains(kFixture)) << result.uids.ToString();
    for (const auto& uid : uids)
        EXPECT_TRUE(result.uids.Contains(ola::rdm::UID(uid.manufacturer, uid.device))) << result.uids.ToString();
    for (const auto& r : others)
        EXPECT_TRUE(r->muted());
    EXPECT_EQ(port1.read(dmx::kMuted), 1u);
    EXPECT_GT(line.collisions(), 0u) << "the responses met on the line";
    EXPECT_GT(target.branches(), 5u);
}

} // namespace
