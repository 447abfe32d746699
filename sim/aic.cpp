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

uint32_t Aic::edgeSources() const
{
    uint32_t edge = 0;
    for (unsigned n = 0; n < 32; ++n)
        if (smr_[n] & kSrcTypeEdge)
            edge |= 1u << n;
    return edge;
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
    int best = -1;
    uint32_t bestPriority = 0;
    for (unsigned n = 0; n < 32; ++n) {
        if (!((candidates >> n) & 1u))
            continue;
        uint32_t priority = smr_[n] & kPriorityMask;
        if (best < 0 || priority > bestPriority) {
            best = static_cast<int>(n);
            bestPriority = priority;
        }
    }
    // While an interrupt is in service only a higher priority gets through.
    if (best >= 0 && depth_ > 0 && bestPriority <= levelStack_[depth_ - 1])
        return -1;
    return best;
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
