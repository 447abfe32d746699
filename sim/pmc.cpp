#include "sim/pmc.h"

#include "chip/pmc.h"

namespace sim {

Pmc::Pmc()
{
    // CKGR_PLLAR: MULA 109, DIVA 9 (about 200 MHz); PLLB for USB: MULB 128,
    // DIVB 11 (about 192 MHz) with USBDIV /2; PMC_MCKR: PLLA, no prescaler,
    // master clock divider 2.
    setBootState(0x206DBF09u, 0x10803F0Bu, 0x00000102u);
    mor_ = pmc::MOR_MOSCEN | (0x40u << 8);
}

void Pmc::setBootState(uint32_t pllar, uint32_t pllbr, uint32_t mckr)
{
    pllar_ = pllar;
    pllbr_ = pllbr;
    mckr_ = mckr;
}

double Pmc::pllHz(uint32_t pllr) const
{
    uint32_t div = pllr & pmc::PLL_DIV_MASK;
    uint32_t mul = (pllr & pmc::PLL_MUL_MASK) >> pmc::PLL_MUL_SHIFT;
    if (div == 0 || mul == 0)
        return 0.0;
    return static_cast<double>(pmc::kMainOscillatorHz) / div * (mul + 1);
}

double Pmc::pllaHz() const { return pllHz(pllar_); }
double Pmc::pllbHz() const { return pllHz(pllbr_); }

double Pmc::masterClockHz() const
{
    double source = 0.0;
    switch (mckr_ & pmc::MCKR_CSS_MASK) {
    case pmc::MCKR_CSS_SLOW: source = 32768.0; break;
    case pmc::MCKR_CSS_MAIN: source = pmc::kMainOscillatorHz; break;
    case pmc::MCKR_CSS_PLLA: source = pllaHz(); break;
    default: source = pllbHz(); break;
    }
    uint32_t pres = (mckr_ & pmc::MCKR_PRES_MASK) >> pmc::MCKR_PRES_SHIFT;
    uint32_t mdiv = (mckr_ & pmc::MCKR_MDIV_MASK) >> pmc::MCKR_MDIV_SHIFT;
    return source / static_cast<double>(1u << pres) / static_cast<double>(1u << mdiv);
}

uint32_t Pmc::read(uint32_t offset)
{
    switch (offset) {
    case pmc::PMC_SCSR: return scsr_;
    case pmc::PMC_PCSR: return pcsr_;
    case pmc::CKGR_MOR: return mor_;
    case pmc::CKGR_MCFR: {
        // MAINRDY and the main clock cycles counted in 16 slow-clock periods.
        uint32_t mainf = static_cast<uint32_t>(pmc::kMainOscillatorHz * 16.0 / 32768.0);
        return (1u << 16) | (mainf & 0xFFFFu);
    }
    case pmc::CKGR_PLLAR: return pllar_;
    case pmc::CKGR_PLLBR: return pllbr_;
    case pmc::PMC_MCKR: return mckr_;
    case pmc::PMC_PCK0: return pck_[0];
    case pmc::PMC_PCK1: return pck_[1];
    case pmc::PMC_SR:
        // The oscillator is stable, both PLLs locked and the master clock
        // ready: the model switches clocks instantly.
        return pmc::SR_MOSCS | pmc::SR_LOCKA | pmc::SR_LOCKB | pmc::SR_MCKRDY;
    case pmc::PMC_IMR: return imr_;
    default: return 0;
    }
}

void Pmc::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case pmc::PMC_SCER: scsr_ |= value; break;
    case pmc::PMC_SCDR:
        scsr_ &= ~value;
        if (value & 0x1u) {
            ++idles_;
            if (idle_)
                idle_();
        }
        break;
    case pmc::PMC_PCER: pcsr_ |= value & ~0x3u; break; // sources 0 and 1 have no clock bit
    case pmc::PMC_PCDR: pcsr_ &= ~value; break;
    case pmc::CKGR_MOR: mor_ = value; break;
    case pmc::CKGR_PLLAR: pllar_ = value; break;
    case pmc::CKGR_PLLBR: pllbr_ = value; break;
    case pmc::PMC_MCKR: mckr_ = value; break;
    case pmc::PMC_PCK0: pck_[0] = value; break;
    case pmc::PMC_PCK1: pck_[1] = value; break;
    case pmc::PMC_IER: imr_ |= value; break;
    case pmc::PMC_IDR: imr_ &= ~value; break;
    default: break;
    }
}

} // namespace sim
