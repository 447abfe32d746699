#include "sim/pio.h"

#include "chip/pio.h"

namespace sim {

namespace {
enum EventTag : uint32_t { kFilterCheck, kExternalDrive, kExternalRelease };
} // namespace

Pio::Pio(Scheduler& scheduler, InterruptLines& lines, unsigned source, uint32_t driverBit, const char* name)
    : scheduler_(scheduler), lines_(lines), source_(source), driverBit_(driverBit), name_(name)
{
    // The levels in force at reset are not changes: ISR starts at 0.
    resolve();
    isr_ = 0;
    updateInterrupt();
}

bool Pio::pioDrives(unsigned line) const
{
    uint32_t bit = 1u << line;
    return (psr_ & osr_ & bit) && !((mdsr_ & bit) && (odsr_ & bit));
}

void Pio::resolve()
{
    // Listeners may drive lines of this controller again (a transceiver
    // echoing the bus); such changes are resolved in a further pass.
    if (resolving_) {
        again_ = true;
        return;
    }
    resolving_ = true;
    do {
        again_ = false;
        // Per line: which drivers pull low, which pull high. Contention is
        // resolved as low winning (an open-drain wired-AND); a push-pull
        // fight on a real board is a fault the wiring must not have.
        uint32_t pioOut = psr_ & osr_;
        uint32_t pioLow = pioOut & ~odsr_;
        uint32_t pioHigh = pioOut & odsr_ & ~mdsr_;
        uint32_t periph = ~psr_;
        uint32_t selA = periph & ~absr_;
        uint32_t selB = periph & absr_;
        uint32_t pDrive = (selA & periphDriving_[0]) | (selB & periphDriving_[1]);
        uint32_t pLevel = (selA & periphLevel_[0]) | (selB & periphLevel_[1]);
        uint32_t low = pioLow | (pDrive & ~pLevel) | (extDriving_ & ~extLevel_);
        uint32_t high = pioHigh | (pDrive & pLevel) | (extDriving_ & extLevel_);
        // A line nobody drives is held by a board resistor, else high by its
        // pull-up, else it floats; the model reads a floating line as low.
        uint32_t pulledHigh = (boardPull_ & boardPullLevel_) | (~boardPull_ & ~pusr_);
        uint32_t level = (high | pulledHigh) & ~low;

        uint32_t changed = level ^ pin_;
        pin_ = level;
        if (changed != 0) {
            inputChanged(changed);
            notifyListeners(changed, level);
        }
    } while (again_);
    resolving_ = false;
}

void Pio::inputChanged(uint32_t changed)
{
    uint32_t direct = changed & ~ifsr_;
    if (direct != 0) {
        pdsr_ = (pdsr_ & ~direct) | (pin_ & direct);
        isr_ |= direct;
        updateInterrupt();
    }
    uint32_t filtered = changed & ifsr_;
    for (unsigned line = 0; filtered != 0; ++line, filtered >>= 1) {
        if (filtered & 1u) {
            lastChange_[line] = scheduler_.now();
            scheduler_.after(kFilterTime, this, kFilterCheck, line);
        }
    }
}

void Pio::onEvent(uint32_t tag, uint64_t arg)
{
    unsigned line = static_cast<unsigned>(arg & 31u);
    uint32_t bit = 1u << line;
    switch (tag) {
    case kFilterCheck:
        // The level counts once it has held for a whole filter period.
        if ((ifsr_ & bit) && ((pin_ ^ pdsr_) & bit) && scheduler_.now() - lastChange_[line] >= kFilterTime) {
            pdsr_ ^= bit;
            isr_ |= bit;
            updateInterrupt();
        }
        break;
    case kExternalDrive: driveExternal(line, (arg >> 8) & 1u); break;
    case kExternalRelease: releaseExternal(line); break;
    default: break;
    }
}

void Pio::driveExternalAt(Time t, unsigned line, bool level)
{
    scheduler_.at(t, this, kExternalDrive, (line & 31u) | (level ? 1u << 8 : 0u));
}

void Pio::releaseExternalAt(Time t, unsigned line) { scheduler_.at(t, this, kExternalRelease, line & 31u); }

void Pio::updateInterrupt() { lines_.set(source_, (isr_ & imr_) != 0, driverBit_); }

void Pio::setPeripheralOutput(unsigned line, Function function, bool driving, bool level)
{
    uint32_t bit = 1u << line;
    uint32_t& d = periphDriving_[function];
    uint32_t& l = periphLevel_[function];
    uint32_t nd = driving ? (d | bit) : (d & ~bit);
    uint32_t nl = level ? (l | bit) : (l & ~bit);
    if (nd == d && nl == l)
        return;
    d = nd;
    l = nl;
    resolve();
}

void Pio::driveExternal(unsigned line, bool level)
{
    uint32_t bit = 1u << line;
    uint32_t nd = extDriving_ | bit;
    uint32_t nl = level ? (extLevel_ | bit) : (extLevel_ & ~bit);
    if (nd == extDriving_ && nl == extLevel_)
        return;
    extDriving_ = nd;
    extLevel_ = nl;
    resolve();
}

void Pio::releaseExternal(unsigned line)
{
    uint32_t bit = 1u << line;
    if (!(extDriving_ & bit))
        return;
    extDriving_ &= ~bit;
    resolve();
}

void Pio::setBoardPull(unsigned line, bool level)
{
    uint32_t bit = 1u << line;
    boardPull_ |= bit;
    boardPullLevel_ = level ? (boardPullLevel_ | bit) : (boardPullLevel_ & ~bit);
    resolve();
}

void Pio::addListener(unsigned line, Listener listener)
{
    lineListeners_[line & 31u].push_back(listeners_.size());
    listeners_.emplace_back(line, std::move(listener));
}

void Pio::notifyListeners(uint32_t changed, uint32_t level)
{
    // Listeners hear their changes in the order they were added. One line
    // changing (a serial line's level, the usual case) reaches only its own
    // listeners.
    if ((changed & (changed - 1)) == 0) {
        unsigned line = static_cast<unsigned>(__builtin_ctz(changed));
        bool high = (level >> line) & 1u;
        for (size_t index : lineListeners_[line])
            listeners_[index].second(line, high);
        return;
    }
    for (auto& [line, listener] : listeners_)
        if ((changed >> line) & 1u)
            listener(line, (level >> line) & 1u);
}

uint32_t Pio::read(uint32_t offset)
{
    switch (offset) {
    case pio::PIO_PSR: return psr_;
    case pio::PIO_OSR: return osr_;
    case pio::PIO_IFSR: return ifsr_;
    case pio::PIO_ODSR: return odsr_;
    case pio::PIO_PDSR: return pdsr_;
    case pio::PIO_IMR: return imr_;
    case pio::PIO_ISR: {
        uint32_t value = isr_;
        isr_ = 0;
        updateInterrupt();
        return value;
    }
    case pio::PIO_MDSR: return mdsr_;
    case pio::PIO_PUSR: return pusr_;
    case pio::PIO_ABSR: return absr_;
    case pio::PIO_OWSR: return owsr_;
    default: return 0;
    }
}

void Pio::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case pio::PIO_PER: psr_ |= value; break;
    case pio::PIO_PDR: psr_ &= ~value; break;
    case pio::PIO_OER: osr_ |= value; break;
    case pio::PIO_ODR: osr_ &= ~value; break;
    case pio::PIO_IFER: ifsr_ |= value; break;
    case pio::PIO_IFDR: {
        // An unfiltered line shows its pin at once; a change the filter was
        // still holding back counts now.
        uint32_t held = value & ifsr_ & (pin_ ^ pdsr_);
        ifsr_ &= ~value;
        if (held != 0) {
            pdsr_ ^= held;
            isr_ |= held;
            updateInterrupt();
        }
        break;
    }
    case pio::PIO_SODR: odsr_ |= value; break;
    case pio::PIO_CODR: odsr_ &= ~value; break;
    case pio::PIO_ODSR: odsr_ = (odsr_ & ~owsr_) | (value & owsr_); break;
    case pio::PIO_IER: imr_ |= value; updateInterrupt(); return;
    case pio::PIO_IDR: imr_ &= ~value; updateInterrupt(); return;
    case pio::PIO_MDER: mdsr_ |= value; break;
    case pio::PIO_MDDR: mdsr_ &= ~value; break;
    case pio::PIO_PUDR: pusr_ |= value; break;
    case pio::PIO_PUER: pusr_ &= ~value; break;
    case pio::PIO_ASR: absr_ &= ~value; break;
    case pio::PIO_BSR: absr_ |= value; break;
    case pio::PIO_OWER: owsr_ |= value; break;
    case pio::PIO_OWDR: owsr_ &= ~value; break;
    default: return;
    }
    resolve();
}

} // namespace sim
