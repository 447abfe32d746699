#include "bsp/vk_at91sam926x_interrupt.h"

#include "chip/aic.h"
#include "chip/at91sam9263.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "platform/kernel_state.h"

KERNEL_STATE InterruptControllerRecord aicInterruptController;
KERNEL_STATE InterruptControllerRecord pioaInterruptController;
KERNEL_STATE InterruptControllerRecord piobInterruptController;
KERNEL_STATE InterruptControllerRecord piodInterruptController;

namespace {

constexpr Value kAicFirstVector = 5;
constexpr Value kPioaFirstVector = 37;
constexpr Value kPiobFirstVector = 69;
constexpr Value kPiodFirstVector = 101;
constexpr Value kHighestLevel = 31;
constexpr uint32_t kSpuriousVector = 0xFFFFFFFFu;
constexpr uint32_t kSrcTypeEdge = 1u << 5;
constexpr uint32_t kSrcTypeHigh = 1u << 6;

// Lines a PIO controller found pending but has not reported yet: the
// highest is reported first, the rest when the framework asks again within
// the same interrupt, so no line's change is lost to the read that clears
// PIO_ISR. Index: 0 PIOA, 1 PIOB, 2 PIOD.
KERNEL_STATE Value pioUnreported[3];

uint32_t aicRegister(uint32_t offset) { return at91::kAicBase + offset; }
uint32_t bitOf(Value localVector) { return 1u << (localVector & 31u); }
Value levelIndex(const InterruptControllerRecord* c, Value level)
{
    return level > c->HighestLevel ? c->HighestLevel : level;
}

// The PIO a line controller serves, selected by its first vector; 0 for
// none (such a controller touches no register).
uint32_t pioBase(const InterruptControllerRecord* c)
{
    switch (c->FirstVector) {
    case kPioaFirstVector: return at91::kPioaBase;
    case kPiobFirstVector: return at91::kPiobBase;
    case kPiodFirstVector: return at91::kPiodBase;
    default: return 0;
    }
}

Value* unreportedOf(const InterruptControllerRecord* c)
{
    switch (c->FirstVector) {
    case kPioaFirstVector: return &pioUnreported[0];
    case kPiobFirstVector: return &pioUnreported[1];
    default: return &pioUnreported[2];
    }
}

// PIOC and PIOE share PIOD's interrupt source but have no vectors: their
// status is read away with PIOD's so the shared source drops.
void clearSharedSourceStatus()
{
    mmio::read32(at91::kPiocBase + pio::PIO_ISR);
    mmio::read32(at91::kPioeBase + pio::PIO_ISR);
}

void fillRecordCommon(InterruptControllerRecord* c, Value firstVector)
{
    c->HighestLevel = kHighestLevel;
    c->FirstVector = firstVector;
    c->NumberOfVectors = kControllerVectors;
    c->VectorTable = c->VectorEntries;
    c->FrameworkWord = 0;
    c->CurrentLevel = 0;
}

void fillAicRecord(InterruptControllerRecord* c)
{
    c->ApplyLevel = aicApplyLevelMask;
    c->UpdateMasks = aicUpdateMasks;
    c->GetPendingVector = aicGetPendingVector;
    c->EndOfInterrupt = aicEndOfInterrupt;
    c->ClearLevelMask = aicClearLevelMask;
    c->SetLevelMask = aicSetLevelMask;
    c->DisableVector = aicDisableVector;
    c->EnableVector = aicEnableVector;
    c->SetSense = aicSetSense;
    c->SetPolarity = aicSetPolarity;
    fillRecordCommon(c, kAicFirstVector);
}

// Every source disabled, cleared, its vector register holding its own
// number (so that AIC_IVR yields the source), priority 0, level sense, and
// any interrupt it left in service ended.
void resetAicSource(uint32_t n)
{
    uint32_t bit = 1u << n;
    mmio::write32(aicRegister(aic::AIC_IDCR), bit);
    mmio::write32(aicRegister(aic::AIC_ICCR), bit);
    mmio::write32(aicRegister(aic::AIC_IDCR), bit);
    mmio::write32(aicRegister(aic::svr(n)), n);
    mmio::write32(aicRegister(aic::smr(n)), 0);
    mmio::write32(aicRegister(aic::AIC_ICCR), bit);
    mmio::write32(aicRegister(aic::AIC_EOICR), 0);
}

// Method 0's work: the current level, then the open vectors (enabled and
// open at that level) written as disable-complement, enable.
Value applyLevel(InterruptControllerRecord* c, Value level, uint32_t disableRegister, uint32_t enableRegister)
{
    c->CurrentLevel = level;
    uint32_t mask = c->EnabledSet & c->LevelMasks[levelIndex(c, level)];
    mmio::write32(disableRegister, ~mask);
    mmio::write32(enableRegister, mask);
    return 0;
}

// Methods 4 and 5: one bit of one level mask, no register access.
void setLevelBit(InterruptControllerRecord* c, Value localVector, Value level, bool open)
{
    Value& mask = c->LevelMasks[levelIndex(c, level)];
    mask = open ? (mask | bitOf(localVector)) : (mask & ~bitOf(localVector));
}

// Methods 6 and 7 change the enabled set, then apply the current level.
InterruptControllerRecord* withEnabled(InterruptControllerRecord* c, Value localVector, bool enabled)
{
    c->EnabledSet = enabled ? (c->EnabledSet | bitOf(localVector)) : (c->EnabledSet & ~bitOf(localVector));
    return c;
}

// Read-modify-write of one SRCTYPE bit of a source's mode register.
Value setModeBit(Value localVector, uint32_t bit, Value value)
{
    if (value > 1)
        return 1;
    uint32_t address = aicRegister(aic::smr(localVector & 31u));
    uint32_t mode = mmio::read32(address);
    mmio::write32(address, value == 1 ? (mode | bit) : (mode & ~bit));
    return 0;
}

} // namespace

// --- AIC ------------------------------------------------------------------

Value aicApplyLevelMask(InterruptControllerRecord* c, Value level)
{
    return applyLevel(c, level, aicRegister(aic::AIC_IDCR), aicRegister(aic::AIC_IECR));
}

Value aicUpdateMasks(InterruptControllerRecord* c, Value localVector)
{
    UpdateInterruptMasks(c, localVector);
    return aicApplyLevelMask(c, c->CurrentLevel);
}

Value aicGetPendingVector(InterruptControllerRecord*)
{
    uint32_t source = mmio::read32(aicRegister(aic::AIC_IVR));
    if (source == kSpuriousVector) {
        mmio::write32(aicRegister(aic::AIC_EOICR), 0);
        return kSpuriousVector;
    }
    return source;
}

Value aicEndOfInterrupt(InterruptControllerRecord*)
{
    mmio::write32(aicRegister(aic::AIC_EOICR), mmio::read32(aicRegister(aic::AIC_EOICR)));
    return 0;
}

void aicClearLevelMask(InterruptControllerRecord* c, Value localVector, Value level)
{
    setLevelBit(c, localVector, level, false);
}

void aicSetLevelMask(InterruptControllerRecord* c, Value localVector, Value level)
{
    setLevelBit(c, localVector, level, true);
}

Value aicDisableVector(InterruptControllerRecord* c, Value localVector)
{
    return aicApplyLevelMask(withEnabled(c, localVector, false), c->CurrentLevel);
}

Value aicEnableVector(InterruptControllerRecord* c, Value localVector)
{
    return aicApplyLevelMask(withEnabled(c, localVector, true), c->CurrentLevel);
}

Value aicSetSense(InterruptControllerRecord*, Value localVector, Value value)
{
    return setModeBit(localVector, kSrcTypeEdge, value);
}

Value aicSetPolarity(InterruptControllerRecord*, Value localVector, Value value)
{
    return setModeBit(localVector, kSrcTypeHigh, value);
}

// --- PIO line controllers ---------------------------------------------------

Value pioApplyLevelMask(InterruptControllerRecord* c, Value level)
{
    uint32_t base = pioBase(c);
    if (base == 0) {
        c->CurrentLevel = level;
        return 0;
    }
    return applyLevel(c, level, base + pio::PIO_IDR, base + pio::PIO_IER);
}

Value pioUpdateMasks(InterruptControllerRecord* c, Value localVector)
{
    UpdateInterruptMasks(c, localVector);
    return pioApplyLevelMask(c, c->CurrentLevel);
}

Value pioGetPendingLine(InterruptControllerRecord* c)
{
    uint32_t base = pioBase(c);
    if (base == 0)
        return kNoPendingVector;
    Value* unreported = unreportedOf(c);
    uint32_t enabled = mmio::read32(base + pio::PIO_IMR);
    uint32_t pending = enabled & (mmio::read32(base + pio::PIO_ISR) | *unreported);
    if (pending == 0) {
        *unreported = 0;
        if (base == at91::kPiodBase)
            clearSharedSourceStatus();
        return kNoPendingVector;
    }
    Value line = 31u - static_cast<Value>(__builtin_clz(pending));
    *unreported = pending & ~bitOf(line);
    return line;
}

Value pioAcknowledge(InterruptControllerRecord* c)
{
    uint32_t base = pioBase(c);
    if (base == 0)
        return 0;
    // Changes that came while the line was served are kept for the
    // framework's next question rather than dropped.
    *unreportedOf(c) |= mmio::read32(base + pio::PIO_ISR);
    if (base == at91::kPiodBase)
        clearSharedSourceStatus();
    return 0;
}

void pioClearLevelMask(InterruptControllerRecord* c, Value localVector, Value level)
{
    setLevelBit(c, localVector, level, false);
}

void pioSetLevelMask(InterruptControllerRecord* c, Value localVector, Value level)
{
    setLevelBit(c, localVector, level, true);
}

Value pioDisableLine(InterruptControllerRecord* c, Value localVector)
{
    return pioApplyLevelMask(withEnabled(c, localVector, false), c->CurrentLevel);
}

Value pioEnableLine(InterruptControllerRecord* c, Value localVector)
{
    return pioApplyLevelMask(withEnabled(c, localVector, true), c->CurrentLevel);
}

// --- start-up ----------------------------------------------------------------

Value pioInterruptControllerInit(InterruptControllerRecord* c, Value firstVector, Value parentVector)
{
    c->ApplyLevel = pioApplyLevelMask;
    c->UpdateMasks = pioUpdateMasks;
    c->GetPendingVector = pioGetPendingLine;
    c->EndOfInterrupt = pioAcknowledge;
    c->ClearLevelMask = pioClearLevelMask;
    c->SetLevelMask = pioSetLevelMask;
    c->DisableVector = pioDisableLine;
    c->EnableVector = pioEnableLine;
    c->SetSense = nullptr;
    c->SetPolarity = nullptr;
    fillRecordCommon(c, firstVector);
    return RegisterInterruptController(c, parentVector);
}

Value AT91SAM926X_InterruptControllerInit(void)
{
    fillAicRecord(&aicInterruptController);
    mmio::write32(aicRegister(aic::AIC_SPU), kSpuriousVector);
    for (uint32_t n = 0; n < 32; ++n)
        resetAicSource(n);
    Value answer = RegisterInterruptController(&aicInterruptController, 0);
    if (answer != 0)
        return answer;
    answer = pioInterruptControllerInit(&pioaInterruptController, kPioaFirstVector,
                                        at91::vectorOfPeripheral(at91::pid::kPioa));
    if (answer != 0)
        return answer;
    answer = pioInterruptControllerInit(&piobInterruptController, kPiobFirstVector,
                                        at91::vectorOfPeripheral(at91::pid::kPiob));
    if (answer != 0)
        return answer;
    return pioInterruptControllerInit(&piodInterruptController, kPiodFirstVector,
                                      at91::vectorOfPeripheral(at91::pid::kPiocde));
}
