// The OS's network table, read by its debug Ethernet when it starts.
#pragma once

#include "platform/integrity.h"

struct NetDevsEntry {
    uint8_t etherAddress[6];
    Value ipAddress;
    Value secondAddress;
    Value netmask;
    Value afterNetmask;
    Value thirdAddress;
    const char* hostName;
};

constexpr unsigned kNetDevsCount = 1;
extern NetDevsEntry NetDevs[kNetDevsCount];
