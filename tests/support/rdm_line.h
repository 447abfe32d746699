// RDM on the simulated line, seen from outside the board: requests built
// byte by byte as a controller sends them, the fixture's transmissions cut
// out of the line record (driver enable, levels, timing) together with the
// bytes the controller heard, and the application's view of a request in
// the shared region.
#pragma once

#include "sim/dmx_controller.h"
#include "sim/rs485.h"
#include "support/dmx_port.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct Uid {
    uint16_t manufacturer = 0;
    uint32_t device = 0;
    uint64_t value() const { return (static_cast<uint64_t>(manufacturer) << 32) | device; }
    static Uid of(uint64_t value) { return Uid{static_cast<uint16_t>(value >> 32), static_cast<uint32_t>(value)}; }
    bool operator==(const Uid& o) const { return value() == o.value(); }
};

constexpr Uid kFixtureUid{0x1234, 0x56789ABC};
constexpr Uid kControllerUid{0x0001, 0x00000002};
constexpr Uid kBroadcastAll{0xFFFF, 0xFFFFFFFF};

// RDM command classes and parameters used by the tests.
constexpr uint8_t kDiscoveryCommand = 0x10;
constexpr uint8_t kGetCommand = 0x20;
constexpr uint8_t kSetCommand = 0x30;
constexpr uint16_t kDiscUniqueBranch = 0x0001;
constexpr uint16_t kDiscMute = 0x0002;
constexpr uint16_t kDiscUnMute = 0x0003;

struct RdmRequest {
    Uid destination = kFixtureUid;
    Uid source = kControllerUid;
    uint8_t transaction = 0;
    uint8_t portId = 1;
    uint8_t messageCount = 0;
    uint16_t subDevice = 0;
    uint8_t commandClass = kGetCommand;
    uint16_t parameterId = 0;
    std::vector<uint8_t> data;
};

// The request on the wire: start code through checksum.
std::vector<uint8_t> rdmBytes(const RdmRequest& request);
// The 16-bit sum of the bytes.
uint16_t rdmSum(const uint8_t* data, size_t count);
// DISC_UNIQUE_BRANCH with the two bounds.
RdmRequest discUniqueBranch(Uid lower, Uid upper, Uid destination = kBroadcastAll);
// The E1.20 discovery response of a UID.
std::vector<uint8_t> discoveryResponseOf(Uid uid);

// Sends a request as a controller does: driver on, break, mark after break,
// the bytes, driver off. Answers the time the last stop bit ends.
sim::Time sendRdm(sim::DmxController& controller, const std::vector<uint8_t>& bytes,
                  sim::Time breakLength = 176 * sim::kUs, sim::Time markAfterBreak = 12 * sim::kUs);

// One stretch in which the fixture drove the line.
struct Transmission {
    sim::Time driverOn = 0;
    sim::Time driverOff = 0;
    bool hasBreak = false;
    sim::Time breakStart = 0;
    sim::Time breakEnd = 0;
    sim::Time dataStart = 0; // first start bit of the data; 0 when none
    std::vector<uint8_t> bytes;  // what the controller received in the stretch
    unsigned framingErrors = 0;
};

// The fixture's transmissions since `from`: the line record of `node` for
// the timing, the controller's receiver log for the bytes. A low stretch of
// two characters or more that begins the stretch's activity is its break.
std::vector<Transmission> fixtureTransmissions(const sim::Rs485Line& line, sim::Rs485Line::NodeId node,
                                               const sim::DmxController& controller, sim::Time from = 0);
std::vector<Transmission> fixtureTransmissions(DmxPort& port, sim::Time from = 0);
// Only the stretches in which the line changed (a turnaround wait cut off
// by the application leaves one with the driver on and nothing sent).
std::vector<Transmission> linesSent(DmxPort& port, sim::Time from = 0);

// The decoded request header the driver placed at region offset 0x200,
// read by its fixed offsets.
struct RegionHeader {
    uint8_t startCode, subStartCode, messageLength;
    uint16_t destinationManufacturer;
    uint32_t destinationDevice;
    uint16_t sourceManufacturer;
    uint32_t sourceDevice;
    uint8_t transaction, portId, messageCount;
    uint16_t subDevice;
    uint8_t commandClass;
    uint16_t parameterId;
    uint8_t parameterDataLength;
    uint32_t parameterDataReference;
    uint16_t checksum;
    bool reservedBytesZero;
};
RegionHeader regionHeader(const DmxPort& port);

// The port task's RDM set-up: UID in registers 12 and 13, RDM on.
void configureRdm(DmxPort& port, Uid uid = kFixtureUid);

// Places a reply at region offset 0x400 and orders it sent (register 3 := 7).
void orderReply(DmxPort& port, const std::vector<uint8_t>& reply);

std::string hex(const std::vector<uint8_t>& bytes);

// What the processor adds to a step of the line timing that ends in an
// interrupt: the handler's entry latency and its register accesses (at most
// 60 per step), at the board's CPU timing. 0 when code takes no time.
sim::Time handlerAllowance();

// One bit period and one 8N2 character at 250000 bit/s.
constexpr sim::Time kBit = 4 * sim::kUs;
constexpr sim::Time kCharacter = 11 * kBit;

} // namespace testing_support
