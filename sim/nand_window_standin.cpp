#include "sim/nand_window_standin.h"

#include "chip/nand.h"

namespace sim {

using namespace nand_window;

NandWindowStandIn::NandWindowStandIn(Bus& bus) : smc0_(0x200), matrix_(0x200)
{
    bus.map(kSmc0Base, 0x200, &smc0_, "SMC0");
    bus.map(kMatrixBase, 0x200, &matrix_, "MATRIX");
}

bool NandWindowStandIn::windowSetUp()
{
    uint32_t mode = smc0_.read(SMC_MODE_CS3);
    return (matrix_.read(CCFG_EBI0CSA) & EBI0CSA_CS3A) != 0 &&
           (mode & MODE_READ_WRITE_BY_STROBES) == MODE_READ_WRITE_BY_STROBES && (mode & MODE_DBW_MASK) == 0 &&
           smc0_.read(SMC_CYCLE_CS3) != 0;
}

} // namespace sim
