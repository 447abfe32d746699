/*
 * Keeps one level per source, high while at least one driver bit is set, and calls the listener
 * only when a level changes.
 */
#include "sim/interrupt_lines.h"

namespace sim {

void InterruptLines::set(unsigned source, bool level, uint32_t driver)
{
    if (source >= 32)
        return;
    uint32_t before = levels_;
    if (level)
        drivers_[source] |= driver;
    else
        drivers_[source] &= ~driver;
    if (drivers_[source] != 0)
        levels_ |= 1u << source;
    else
        levels_ &= ~(1u << source);
    if (levels_ != before && listener_)
        listener_();
}

} // namespace sim
