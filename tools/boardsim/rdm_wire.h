// RDM on the wire as the scenario commands build and read it: UIDs, the
// 16-bit additive checksum, the discovery parameters.
#pragma once

#include "tools/boardsim/boardsim.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace boardsim {

constexpr uint8_t kDiscovery = 0x10;
constexpr uint16_t kDiscUniqueBranch = 0x0001;
constexpr uint16_t kDiscMute = 0x0002;
constexpr uint16_t kDiscUnMute = 0x0003;

struct Uid {
    uint16_t manufacturer = 0;
    uint32_t device = 0;
};

inline Uid parseRdmUid(const std::string& text)
{
    if (text == "all")
        return {0xFFFF, 0xFFFFFFFF};
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw ScenarioError("bad uid '" + text + "' (write MMMM:DDDDDDDD in hex, or all)");
    uint64_t m = parseNumber("0x" + text.substr(0, colon), "uid manufacturer");
    std::string device = text.substr(colon + 1);
    uint64_t d = device == "all" ? 0xFFFFFFFFull : parseNumber("0x" + device, "uid device");
    if (m > 0xFFFF || d > 0xFFFFFFFFull)
        throw ScenarioError("uid '" + text + "' out of range");
    return {static_cast<uint16_t>(m), static_cast<uint32_t>(d)};
}

inline std::string uidText(uint16_t manufacturer, uint32_t device)
{
    char text[24];
    std::snprintf(text, sizeof text, "%04X:%08X", manufacturer, device);
    return text;
}

inline void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void putUid(std::vector<uint8_t>& out, Uid uid)
{
    put16(out, uid.manufacturer);
    put16(out, uid.device >> 16);
    put16(out, uid.device);
}

inline uint16_t sum16(const uint8_t* data, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += data[i];
    return static_cast<uint16_t>(sum);
}

inline uint64_t uidValue(Uid uid) { return (uint64_t{uid.manufacturer} << 32) | uid.device; }
inline Uid uidOf(uint64_t value)
{
    return {static_cast<uint16_t>(value >> 32), static_cast<uint32_t>(value)};
}

// `rdmN responder uid=...` and `rdmN discover` (rdm_discovery.cpp).
void addResponder(Tool& tool, const std::string& portName, const Command& c);
void discover(Tool& tool, const std::string& portName, const Command& c);

} // namespace boardsim
