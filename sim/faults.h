// Faults the simulated hardware detects: bus errors of the processor or of a
// DMA engine, accesses to unmapped registers. A correct driver causes none;
// tests check the list is empty.
#pragma once

#include "sim/time.h"

#include <string>
#include <vector>

namespace sim {

struct Fault {
    Time time;
    std::string what;
};

class Faults {
public:
    void report(Time time, std::string what);
    const std::vector<Fault>& all() const { return faults_; }
    bool empty() const { return faults_.empty(); }
    std::string describe() const;
    // Forgets the faults seen so far (a test that provokes one on purpose).
    void clear() { faults_.clear(); }

private:
    std::vector<Fault> faults_;
};

} // namespace sim
