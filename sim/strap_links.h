// The board's strap links and variant lines on PIOB: link A joins PB12 to
// PB13 and link B joins PB14 to PB18 when fitted (the first line of each
// pair follows what the PIO drives on the second); the variant lines PB21,
// PB22 and PB23 are either open or tied to ground on the board. Any of
// these lines can also be held low from outside (a fault, a probe).
#pragma once

#include "sim/pio.h"

#include <cstdint>

namespace sim {

class StrapLinks {
public:
    explicit StrapLinks(Pio& piob);

    void fitLinkA(bool fitted);
    void fitLinkB(bool fitted);
    // Variant line 21, 22 or 23: grounded (reads 0) or open (reads its pull-up).
    void setVariantLine(unsigned line, bool grounded);
    void setVariant(unsigned variant); // bit 0 PB21 .. bit 2 PB23, 1 = open
    void holdLow(unsigned line, bool held);

private:
    void update(unsigned line);

    Pio& piob_;
    bool linkA_ = false;
    bool linkB_ = false;
    uint32_t grounded_ = 0;
    uint32_t held_ = 0;
    uint32_t driving_ = 0; // lines the links drive now; only these are released
};

} // namespace sim
