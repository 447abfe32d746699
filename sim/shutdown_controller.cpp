#include "sim/shutdown_controller.h"

#include "chip/rstc.h"

namespace sim {

uint32_t ShutdownController::read(uint32_t offset)
{
    switch (offset) {
    case shdwc::SHDW_MR: return mr_;
    case shdwc::SHDW_SR: {
        uint32_t sr = sr_;
        sr_ = 0;
        return sr;
    }
    default: return 0;
    }
}

void ShutdownController::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case shdwc::SHDW_CR:
        if ((value & 0xFF000000u) == shdwc::KEY && (value & shdwc::CR_SHDW) && !asserted_) {
            asserted_ = true;
            assertedAt_ = scheduler_.now();
            if (listener_)
                listener_();
        }
        break;
    case shdwc::SHDW_MR: mr_ = value; break;
    default: break;
    }
}

} // namespace sim
