#include "sim/faults.h"

#include <cstdio>

namespace sim {

void Faults::report(Time time, std::string what)
{
    // Repeated faults of a runaway driver would fill memory; the first ones
    // tell the story.
    if (faults_.size() < 1000)
        faults_.push_back(Fault{time, std::move(what)});
}

std::string Faults::describe() const
{
    std::string text;
    for (const auto& fault : faults_) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.6f s: ", static_cast<double>(fault.time) / 1e9);
        text += stamp + fault.what + "\n";
    }
    return text;
}

} // namespace sim
