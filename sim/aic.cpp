#include "sim/aic.h"

#include "chip/aic.h"

namespace sim {

namespace {
constexpr uint32_t kSrcTypeEdge = 1u << 5;
constexpr uint32_t kPriorityMask = 0x7;
constexpr uint32_t kDcrProtect = 1u << 0;
constexpr uint32_t kDcrMask = 1u << 1;
constexpr uint32_t kCisrFiq = 1u << 0;
constexpr uint32_t kCisrIrq = 1u << 1;
// Source 0 is the fast interrupt; it never reaches nIRQ.
constexpr uint32_t kFiqSource = 1u;
} // namespace

Aic::Aic(InterruptLines& lines) : lines_(lines)
{
    inputs_ = lines_.levels();
    lines_.setListener([this] { linesChanged(); });
    update();
}

void Aic::modeChanged(unsigned source)
{
    uint32_t bit = 1u << source;
    edge_ = (smr_[source] & kSrcTypeEdge) ? (edge_ | bit) : (edge_ & ~bit);
    for (uint32_t& sources : byPriority_)
        sources &= ~bit;
    byPriority_[smr_[source] & kPriorityMask] |= bit;
}

uint32_t Aic::pending() const
{
    uint32_t edge = edgeSources();
    return (inputs_ & ~edge) | (edges_ & edge);
}

void Aic::linesChanged()
{
    uint32_t now = lines_.levels();
    edges_ |= now & ~inputs_ & edgeSources();
    inputs_ = now;
    update();
}

int Aic::select() const
{
    uint32_t candidates = pending() & imr_ & ~ffsr_ & ~kFiqSource;
    if (candidates == 0)
        return -1;
    for (int priority = 7; priority >= 0; --priority) {
        uint32_t sources = candidates & byPriority_[priority];
        if (sources == 0)
            continue;
        // While an interrupt is in service only a higher priority gets
        // through; among equals the lowest source number wins.
        if (depth_ > 0 && static_cast<uint32_t>(priority) <= levelStack_[depth_ - 1])
            return -1;
        return __builtin_ctz(sources);
    }
    return -1;
}

void Aic::update()
{
    bool masked = (dcr_ & kDcrMask) != 0;
    irq_ = !masked && select() >= 0;
    fiq_ = !masked && (pending() & imr_ & (ffsr_ | kFiqSource)) != 0;
}

void Aic::acknowledge(int source)
{
    // A spurious interrupt also takes a stack place, so that the EOICR its
    // handler writes ends it and nothing else: the level stays as it was.
    if (depth_ < kStackDepth) {
        uint8_t level = depth_ > 0 ? levelStack_[depth_ - 1] : 0;
        uint8_t number = static_cast<uint8_t>(isr_);
        if (source >= 0) {
            level = static_cast<uint8_t>(smr_[source] & kPriorityMask);
            number = static_cast<uint8_t>(source);
            edges_ &= ~(1u << source);
        }
        levelStack_[depth_] = level;
        sourceStack_[depth_] = number;
        ++depth_;
        isr_ = number;
    }
    update();
}

uint32_t Aic::readIvr()
{
    int source = select();
    if (dcr_ & kDcrProtect)
        selected_ = source; // a debugger may read IVR without side effects
    else
        acknowledge(source);
    return source >= 0 ? svr_[source] : spu_;
}

uint32_t Aic::readFvr()
{
    if ((pending() & imr_ & (ffsr_ | kFiqSource)) == 0)
        return spu_;
    // Only source 0 is cleared by the FVR read; fast-forced sources are
    // cleared at their peripheral (or by ICCR).
    edges_ &= ~kFiqSource;
    update();
    return svr_[0];
}

uint32_t Aic::read(uint32_t offset)
{
    if (offset < aic::AIC_SVR0)
        return smr_[offset / 4];
    if (offset < aic::AIC_IVR)
        return svr_[(offset - aic::AIC_SVR0) / 4];
    switch (offset) {
    case aic::AIC_IVR: return readIvr();
    case aic::AIC_FVR: return readFvr();
    case aic::AIC_ISR: return isr_;
    case aic::AIC_IPR: return pending();
    case aic::AIC_IMR: return imr_;
    case aic::AIC_CISR: return (fiq_ ? kCisrFiq : 0) | (irq_ ? kCisrIrq : 0);
    case aic::AIC_SPU: return spu_;
    case aic::AIC_DCR: return dcr_;
    case aic::AIC_FFSR: return ffsr_;
    default: return 0;
    }
}

void Aic::write(uint32_t offset, uint32_t value)
{
    if (offset < aic::AIC_SVR0) {
        smr_[offset / 4] = value & (kPriorityMask | (3u << 5));
        modeChanged(offset / 4);
    } else if (offset < aic::AIC_IVR) {
        svr_[(offset - aic::AIC_SVR0) / 4] = value;
    } else {
        switch (offset) {
        case aic::AIC_IVR:
            if (dcr_ & kDcrProtect) {
                acknowledge(selected_);
                selected_ = -1;
            }
            break;
        case aic::AIC_IECR: imr_ |= value; break;
        case aic::AIC_IDCR: imr_ &= ~value; break;
        case aic::AIC_ICCR: edges_ &= ~(value & edgeSources()); break;
        case aic::AIC_ISCR: edges_ |= value & edgeSources(); break;
        case aic::AIC_EOICR:
            if (depth_ > 0) {
                --depth_;
                isr_ = depth_ > 0 ? sourceStack_[depth_ - 1] : isr_;
            }
            break;
        case aic::AIC_SPU: spu_ = value; break;
        case aic::AIC_DCR: dcr_ = value & (kDcrProtect | kDcrMask); break;
        case aic::AIC_FFER: ffsr_ |= value & ~kFiqSource; break;
        case aic::AIC_FFDR: ffsr_ &= ~value; break;
        default: return;
        }
    }
    update();
}

} // namespace sim
