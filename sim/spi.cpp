#include "sim/spi.h"

#include "chip/spi.h"

namespace sim {

Spi::Spi(Scheduler& scheduler, Pmc& pmc, unsigned peripheralId)
    : scheduler_(scheduler), pmc_(pmc), peripheralId_(peripheralId)
{
}

void Spi::reset()
{
    enabled_ = false;
    mr_ = 0;
    rdr_ = 0;
    status_ = 0;
    imr_ = 0;
    for (auto& c : csr_)
        c = 0;
    busy_ = false;
}

uint32_t Spi::read(uint32_t offset)
{
    switch (offset) {
    case spi::SPI_MR: return mr_;
    case spi::SPI_RDR:
        status_ &= ~spi::SR_RDRF;
        return rdr_;
    case spi::SPI_SR: {
        uint32_t sr = status_;
        if (enabled_) {
            sr |= spi::SR_SPIENS;
            if (!busy_)
                sr |= spi::SR_TDRE | spi::SR_TXEMPTY;
        }
        status_ &= ~(spi::SR_OVRES | spi::SR_MODF);
        return sr;
    }
    case spi::SPI_IMR: return imr_;
    default:
        if (offset >= spi::SPI_CSR0 && offset <= spi::SPI_CSR3)
            return csr_[(offset - spi::SPI_CSR0) / 4];
        return 0;
    }
}

void Spi::write(uint32_t offset, uint32_t value)
{
    if (!pmc_.peripheralClockEnabled(peripheralId_))
        return; // without its clock the controller takes no write
    switch (offset) {
    case spi::SPI_CR:
        if (value & spi::CR_SWRST)
            reset();
        if (value & spi::CR_SPIDIS)
            enabled_ = false;
        else if ((value & spi::CR_SPIEN) && !enableFault_)
            enabled_ = true;
        break;
    case spi::SPI_MR: mr_ = value; break;
    case spi::SPI_TDR: {
        if (!enabled_ || busy_)
            break;
        busy_ = true;
        uint32_t scbr = (csr_[0] >> 8) & 0xFFu;
        double bitNs = scbr == 0 ? 0.0 : scbr * 1e9 / pmc_.masterClockHz();
        scheduler_.after(static_cast<Time>(bitNs * 8), this, 0);
        break;
    }
    case spi::SPI_IER: imr_ |= value; break;
    case spi::SPI_IDR: imr_ &= ~value; break;
    default:
        if (offset >= spi::SPI_CSR0 && offset <= spi::SPI_CSR3)
            csr_[(offset - spi::SPI_CSR0) / 4] = value;
        break;
    }
}

void Spi::onEvent(uint32_t, uint64_t)
{
    if (!busy_)
        return;
    busy_ = false;
    if (status_ & spi::SR_RDRF)
        status_ |= spi::SR_OVRES;
    rdr_ = 0;
    status_ |= spi::SR_RDRF;
}

} // namespace sim
