#include "support/rdm_line.h"

#include <algorithm>
#include <cstdio>

namespace testing_support {

uint16_t rdmSum(const uint8_t* data, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += data[i];
    // Carries above 16 bits are dropped, so the result is the sum modulo 65536.
    return static_cast<uint16_t>(sum);
}

namespace {
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}
void putUid(std::vector<uint8_t>& out, Uid uid)
{
    put16(out, uid.manufacturer);
    put32(out, uid.device);
}
} // namespace

std::vector<uint8_t> rdmBytes(const RdmRequest& r)
{
    // The third byte counts from the start code through the last data byte, without the checksum.
    // Twelve data bytes give 36 (0x24) in a packet of 38 bytes. One byte holds at most 255, so
    // data may be at most 231 bytes.
    std::vector<uint8_t> out{0xCC, 0x01, static_cast<uint8_t>(24 + r.data.size())};
    putUid(out, r.destination);
    putUid(out, r.source);
    out.push_back(r.transaction);
    out.push_back(r.portId);
    out.push_back(r.messageCount);
    put16(out, r.subDevice);
    out.push_back(r.commandClass);
    put16(out, r.parameterId);
    out.push_back(static_cast<uint8_t>(r.data.size()));
    out.insert(out.end(), r.data.begin(), r.data.end());
    // The sum is computed before put16 appends anything, so it covers exactly the bytes counted by
    // the length field.
    put16(out, rdmSum(out.data(), out.size()));
    return out;
}

RdmRequest discUniqueBranch(Uid lower, Uid upper, Uid destination)
{
    RdmRequest r;
    r.destination = destination;
    r.commandClass = kDiscoveryCommand;
    r.parameterId = kDiscUniqueBranch;
    putUid(r.data, lower);
    putUid(r.data, upper);
    return r;
}

std::vector<uint8_t> discoveryResponseOf(Uid uid)
{
    // Seven 0xFE and one 0xAA lead in, and stay out of the sum. Each UID byte then goes out twice,
    // with 0xAA and with 0x55 ORed in, and ANDing the pair restores it: 0x12 becomes 0xBA and
    // 0x57, and 0xBA & 0x57 is 0x12. With the checksum coded the same way the response is 24 bytes
    // long.
    std::vector<uint8_t> out(7, 0xFE);
    out.push_back(0xAA);
    std::vector<uint8_t> plain;
    putUid(plain, uid);
    uint16_t sum = 0;
    for (uint8_t b : plain) {
        out.push_back(b | 0xAA);
        out.push_back(b | 0x55);
        sum = static_cast<uint16_t>(sum + (b | 0xAA) + (b | 0x55));
    }
    for (uint8_t b : {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}) {
        out.push_back(b | 0xAA);
        out.push_back(b | 0x55);
    }
    return out;
}

sim::Time sendRdm(sim::DmxController& controller, const std::vector<uint8_t>& bytes, sim::Time breakLength,
                  sim::Time markAfterBreak)
{
    controller.driverEnable(true);
    controller.packet(bytes, breakLength, markAfterBreak);
    sim::Time end = controller.finishTime();
    controller.driverEnable(false);
    return end;
}

std::vector<Transmission> fixtureTransmissions(const sim::Rs485Line& line, sim::Rs485Line::NodeId node,
                                               const sim::DmxController& controller, sim::Time from)
{
    using Kind = sim::Rs485Line::Record::Kind;
    std::vector<Transmission> out;
    bool on = false;
    bool low = false;
    sim::Time lowStart = 0;
    Transmission t;
    // Classifies a finished low stretch. The first one of at least 88 us (two characters of 44 us)
    // is the break, and the next low of whatever length is the first start bit. A discovery
    // response has no break: its first 0xFE pulls the line low for only 8 us, so that already sets
    // dataStart.
    auto lowEnded = [&](sim::Time at) {
        if (t.dataStart == 0 && !t.hasBreak && at - lowStart >= 2 * kCharacter) {
            t.hasBreak = true;
            t.breakStart = lowStart;
            t.breakEnd = at;
        } else if (t.dataStart == 0) {
            t.dataStart = lowStart;
        }
    };
    for (const auto& rec : line.record()) {
        if (rec.node != node || rec.kind == Kind::CollisionStart || rec.kind == Kind::CollisionEnd)
            continue;
        switch (rec.kind) {
        case Kind::DriverOn:
            on = true;
            t = Transmission{};
            t.driverOn = rec.time;
            // A level that was low before the driver came on reaches the line only now, so its
            // length is measured from here.
            if (low)
                lowStart = rec.time;
            break;
        case Kind::DriverOff:
            if (on) {
                if (low)
                    lowEnded(rec.time);
                t.driverOff = rec.time;
                // The start decides: a stretch begun before `from` is left out even when it ends
                // later.
                if (t.driverOn >= from)
                    out.push_back(t);
            }
            on = false;
            break;
        case Kind::Low:
            low = true;
            lowStart = rec.time;
            break;
        case Kind::High:
            if (on && low)
                lowEnded(rec.time);
            low = false;
            break;
        default: break;
        }
    }
    // The record may end with the driver still on. Such a stretch is kept with driverOff at 0,
    // which the loop below reads as open-ended.
    if (on && t.driverOn >= from)
        out.push_back(t);
    for (auto& tx : out) {
        sim::Time end = tx.driverOff != 0 ? tx.driverOff : ~sim::Time{0};
        for (const auto& h : controller.heard()) {
            // A character belongs to the stretch in which its start bit falls, including driverOn
            // and excluding the end. Breaks are not data, but characters with framing errors are
            // kept and counted.
            if (h.start < tx.driverOn || h.start >= end || h.isBreak)
                continue;
            tx.bytes.push_back(static_cast<uint8_t>(h.data));
            if (h.framingError)
                ++tx.framingErrors;
        }
    }
    return out;
}

std::vector<Transmission> fixtureTransmissions(DmxPort& port, sim::Time from)
{
    return fixtureTransmissions(*port.serial().line, port.serial().fixtureNode, port.controller(), from);
}

std::vector<Transmission> linesSent(DmxPort& port, sim::Time from)
{
    std::vector<Transmission> out;
    for (auto& t : fixtureTransmissions(port, from))
        if (t.hasBreak || t.dataStart != 0 || !t.bytes.empty())
            out.push_back(t);
    return out;
}

RegionHeader regionHeader(const DmxPort& port)
{
    const uint8_t* p = port.region() + 0x200;
    auto le16 = [p](unsigned o) { return static_cast<uint16_t>(p[o] | (p[o + 1] << 8)); };
    auto le32 = [p](unsigned o) {
        // The top byte is widened before the shift, since a value of 0x80 or more would not fit a
        // signed int. Bytes BC 9A 78 56 read as 0x56789ABC.
        return static_cast<uint32_t>(p[o] | (p[o + 1] << 8) | (p[o + 2] << 16) | (static_cast<uint32_t>(p[o + 3]) << 24));
    };
    RegionHeader h{};
    h.startCode = p[0];
    h.subStartCode = p[1];
    h.messageLength = p[2];
    h.destinationManufacturer = le16(4);
    h.destinationDevice = le32(8);
    h.sourceManufacturer = le16(12);
    h.sourceDevice = le32(16);
    h.transaction = p[20];
    h.portId = p[21];
    h.messageCount = p[22];
    h.subDevice = le16(24);
    h.commandClass = p[26];
    h.parameterId = le16(28);
    h.parameterDataLength = p[30];
    h.parameterDataReference = le32(32);
    h.checksum = le16(36);
    h.reservedBytesZero = true;
    // These offsets are the gaps between the fields read above; one nonzero byte among them clears
    // the flag.
    for (unsigned o : {3u, 6u, 7u, 14u, 15u, 23u, 27u, 31u, 38u, 39u})
        h.reservedBytesZero = h.reservedBytesZero && p[o] == 0;
    return h;
}

void configureRdm(DmxPort& port, Uid uid)
{
    port.write(dmx::kManufacturerId, uid.manufacturer);
    port.write(dmx::kDeviceId, uid.device);
    port.write(dmx::kRdmEnabled, 1);
}

void orderReply(DmxPort& port, const std::vector<uint8_t>& reply)
{
    std::copy(reply.begin(), reply.end(), port.region() + 0x400);
    port.write(dmx::kCommand, dmx::kSendReply);
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char text[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(text, sizeof text, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += text;
    }
    return out;
}

sim::Time handlerAllowance()
{
    harness::CpuTiming timing = harness::BoardSettings::fromEnvironment().timing;
    // Master-clock cycles of about 10 ns.
    return timing.interruptLatency + 60 * timing.accessCycles * 10;
}

} // namespace testing_support
