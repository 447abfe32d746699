// The CAN controller layer. Every word shared with the interrupt (claim
// flags, recorded settings, the diagnostic words) changes through the
// kernel's atomic modify; `configured` through its test-and-set.
#include "kernel/7731-kernel/src/canHal.h"

#include "chip/at91sam9263.h"
#include "chip/can.h"
#include "chip/mmio.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "platform/console.h"
#include "platform/kernel_state.h"

KERNEL_STATE volatile uint32_t interruptCount;
KERNEL_STATE volatile uint32_t errors;

namespace {

KERNEL_STATE CanHalState canHalState;

const char kInterruptName[] = "canHal_Interrupt";

// The three waits of the layer (oscillator stable, SLEEP, WAKEUP) have no
// time limit on the chip's side: a bus held dominant keeps the controller
// from ever synchronising. Each is bounded by a number of status polls; one
// poll is an uncached peripheral read plus the loop, at least 40 ns at a
// 100 MHz master clock, so the bound is at least 20 ms. That is well above
// the longest legitimate wait (WAKEUP comes 11 bit times after the next
// interframe, under 1.5 ms at 125 kbit/s; the oscillator of the board is
// already running when the kernel starts). On expiry the layer says so on
// the console and carries on: the controller keeps trying by itself and
// reaches the state when the bus lets it.
constexpr uint32_t kStatusPolls = 500000;

uint32_t canRead(uint32_t offset) { return mmio::read32(at91::kCanBase + offset); }
void canWrite(uint32_t offset, uint32_t value) { mmio::write32(at91::kCanBase + offset, value); }
uint32_t mbRead(uint32_t mailbox, uint32_t reg) { return canRead(can::mailbox(mailbox, reg)); }
void mbWrite(uint32_t mailbox, uint32_t reg, uint32_t value) { canWrite(can::mailbox(mailbox, reg), value); }

uint32_t atomicLoad(volatile uint32_t* word) { return INTERRUPT_AtomicModify(word, 0, 0); }
void atomicStore(volatile uint32_t* word, uint32_t value) { INTERRUPT_AtomicModify(word, 0xFFFFFFFFu, value); }

bool waitFor(uint32_t address, uint32_t bits, const char* what)
{
    for (uint32_t i = 0; i < kStatusPolls; ++i)
        if (mmio::read32(address) & bits)
            return true;
    console_printf("canHal: timeout waiting for %s\n", what);
    return false;
}

bool acceptedBitTiming(uint32_t word)
{
    return word == kCanBitTiming1000k || word == kCanBitTiming500k || word == kCanBitTiming250k ||
           word == kCanBitTiming125k;
}

} // namespace

// --- node configuration -----------------------------------------------------

void canHal_UpdateCanPowerMode(uint32_t mode)
{
    switch (mode) {
    case kCanPowerOff:
        canWrite(can::CAN_MR, canRead(can::CAN_MR) & ~can::MR_CANEN);
        break;
    case kCanPowerLow:
        canWrite(can::CAN_MR, canRead(can::CAN_MR) | can::MR_LPM);
        waitFor(at91::kCanBase + can::CAN_SR, can::SR_SLEEP, "SLEEP");
        break;
    case kCanPowerOn:
        mmio::write32(at91::kPmcBase + pmc::PMC_PCER, 1u << at91::pid::kCan);
        canWrite(can::CAN_MR, canRead(can::CAN_MR) | can::MR_CANEN);
        waitFor(at91::kCanBase + can::CAN_SR, can::SR_WAKEUP, "WAKEUP");
        break;
    default:
        break;
    }
}

void canHal_SetPowermode(uint32_t mode)
{
    canHal_UpdateCanPowerMode(mode);
    atomicStore(&canHalState.powerMode, mode);
}

void canHal_SetBaudrate(uint32_t bitTiming)
{
    canHal_UpdateCanPowerMode(kCanPowerOff);
    if (acceptedBitTiming(bitTiming)) {
        atomicStore(&canHalState.bitTiming, bitTiming);
        canWrite(can::CAN_BR, atomicLoad(&canHalState.bitTiming));
    }
    canHal_UpdateCanPowerMode(atomicLoad(&canHalState.powerMode));
}

void canHal_SetFormat(uint32_t idFormat) { atomicStore(&canHalState.idFormat, idFormat); }

void canHal_ConfigNode(const CanNodeConfig* config)
{
    if (config == nullptr)
        return;

    mmio::write32(at91::kPmcBase + pmc::CKGR_MOR, mmio::read32(at91::kPmcBase + pmc::CKGR_MOR) | pmc::MOR_MOSCEN);
    waitFor(at91::kPmcBase + pmc::PMC_SR, pmc::SR_MOSCS | pmc::SR_MCKRDY, "MOSCS");

    canHal_SetBaudrate(config->bitTiming);
    canHal_SetPowermode(config->powerMode);
    canHal_SetFormat(config->idFormat);

    // The lines to peripheral A only now: the controller was switched on
    // above before they are handed to it.
    mmio::write32(at91::kPioaBase + pio::PIO_ASR, can::kPioaLines);
    mmio::write32(at91::kPioaBase + pio::PIO_BSR, 0);
    mmio::write32(at91::kPioaBase + pio::PIO_PDR, can::kPioaLines);

    canWrite(can::CAN_IDR, 0xFFFFFFFFu);

    for (uint32_t n = 0; n < kCanMailboxes; ++n) {
        mbWrite(n, can::CAN_MCR, 0);
        mbWrite(n, can::CAN_MMR, 0);
        mbWrite(n, can::CAN_MAM, 0);
        mbWrite(n, can::CAN_MID, 0);
        mbWrite(n, can::CAN_MDL, 0);
        mbWrite(n, can::CAN_MDH, 0);
        mbWrite(n, can::CAN_MCR, 0);
        atomicStore(&canHalState.mbClaimed[n], 0);
    }

    // Handlers and the interrupt entry are installed by the first
    // configuration only; a later one reprograms the controller alone.
    if (INTERRUPT_TestAndSet(&canHalState.configured, 0, 1) != 0)
        return;
    canHalState.rxTxHandler = nullptr;
    canHalState.errorHandler = nullptr;
    if (config->rxTxHandler != nullptr)
        canHalState.rxTxHandler = config->rxTxHandler;
    if (config->errorHandler != nullptr)
        canHalState.errorHandler = config->errorHandler;
    canHalState.irqDescriptor.entry = canHal_Interrupt;
    canHalState.irqDescriptor.name = kInterruptName;
    canHalState.irqDescriptor.vector = kCanVector;
    canHalState.irqDescriptor.zero = 0;
    SetExceptionHandler(kCanVector, canHal_Interrupt, &canHalState.irqDescriptor, kInterruptName);
    EnableVector(kCanVector);
}

// --- mailboxes --------------------------------------------------------------

void canHal_loadData(uint32_t mailbox, const uint8_t data[8])
{
    if (mailbox >= kCanMailboxes)
        return;
    uint32_t low = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                   static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    uint32_t high = static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 |
                    static_cast<uint32_t>(data[6]) << 16 | static_cast<uint32_t>(data[7]) << 24;
    mbWrite(mailbox, can::CAN_MDL, low);
    mbWrite(mailbox, can::CAN_MDH, high);
}

void canHal_SetObj(uint32_t mailbox, CanMsgObj* record)
{
    if (mailbox >= kCanMailboxes || record == nullptr)
        return;
    uint32_t format = atomicLoad(&canHalState.idFormat);
    uint8_t size = record->size;

    mbWrite(mailbox, can::CAN_MMR, 0);
    // Identifier and mask are cut to the width of their format, so that no
    // value in a record can reach the reserved bits above MIDE. The two
    // tests of the format are the layer's own rule, kept as it stands: the
    // identifier takes the extended format for any format word whose low
    // byte is non-zero, the mask only for format 1. The device configures
    // format 1, for which both agree.
    constexpr uint32_t kStandardIdMask = can::MID_MIDVA_MASK >> can::MID_MIDVA_SHIFT;
    if ((format & 0xFFu) != 0)
        mbWrite(mailbox, can::CAN_MID, (record->id & can::MID_EXTENDED_MASK) | can::MID_MIDE);
    else
        mbWrite(mailbox, can::CAN_MID, (record->id & kStandardIdMask) << can::MID_MIDVA_SHIFT);
    if (format == kCanIdExtended)
        mbWrite(mailbox, can::CAN_MAM, (record->mask & can::MID_EXTENDED_MASK) | can::MID_MIDE);
    else
        mbWrite(mailbox, can::CAN_MAM, ((record->mask & kStandardIdMask) << can::MID_MIDVA_SHIFT) | can::MID_MIDE);

    // The kept size byte becomes MDLC (bits 0-3) and MRTR (bit 4) of every
    // later transfer command; only those bits are taken from the record,
    // so a size can never reach the abort or transfer bits of CAN_MCR.
    uint8_t kept = static_cast<uint8_t>(size & 0x1Fu);
    switch (record->type) {
    case kCanObjTransmit:
        mbWrite(mailbox, can::CAN_MMR, can::MOT_TX << can::MMR_MOT_SHIFT);
        canHal_loadData(mailbox, record->data);
        break;
    case kCanObjReceive:
        mbWrite(mailbox, can::CAN_MMR, can::MOT_RX << can::MMR_MOT_SHIFT);
        break;
    case kCanObjConsumer:
        mbWrite(mailbox, can::CAN_MMR, can::MOT_CONSUMER << can::MMR_MOT_SHIFT);
        record->size = static_cast<uint8_t>(record->size | 0x10u);
        break;
    case kCanObjProducer:
        mbWrite(mailbox, can::CAN_MMR, can::MOT_PRODUCER << can::MMR_MOT_SHIFT);
        break;
    case kCanObjRemote:
        mbWrite(mailbox, can::CAN_MMR, can::MOT_TX << can::MMR_MOT_SHIFT);
        kept = static_cast<uint8_t>(kept | 0x10u);
        break;
    default:
        break; // the mailbox stays disabled
    }
    canHalState.mbSize[mailbox] = kept;
}

void canHal_GetObj(uint32_t mailbox, CanMsgObj* record, uint8_t* data, uint8_t* size)
{
    if (mailbox >= kCanMailboxes || record == nullptr || data == nullptr || size == nullptr)
        return;
    uint32_t msr = mbRead(mailbox, can::CAN_MSR);
    uint32_t length = (msr & can::MSR_MDLC_MASK) >> can::MSR_MDLC_SHIFT;
    // A transmit mailbox's MSR is not loaded by its transmission (MDLC and
    // MRTR keep whatever they held): the frame it sent is the one its kept
    // size byte gave the transfer command.
    if ((mbRead(mailbox, can::CAN_MMR) & can::MMR_MOT_MASK) == (can::MOT_TX << can::MMR_MOT_SHIFT)) {
        length = canHalState.mbSize[mailbox] & 0x0Fu;
        msr = (msr & ~can::MSR_MRTR) | ((canHalState.mbSize[mailbox] & 0x10u) ? can::MSR_MRTR : 0);
    }
    *size = static_cast<uint8_t>(length);
    // A length code of 9 to 15 still carries 8 bytes.
    uint32_t count = length < 8 ? length : 8;
    uint32_t words[2] = {mbRead(mailbox, can::CAN_MDL), mbRead(mailbox, can::CAN_MDH)};
    for (uint32_t i = 0; i < count; ++i)
        data[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    record->type = (msr & can::MSR_MRTR) ? kCanObjConsumer : kCanObjReceive;
    uint32_t mid = mbRead(mailbox, can::CAN_MID);
    uint32_t mam = mbRead(mailbox, can::CAN_MAM);
    if (mid & can::MID_MIDE) {
        record->id = mid & ~can::MID_MIDE;
        record->mask = mam;
    } else {
        record->id = mid >> can::MID_MIDVA_SHIFT;
        record->mask = mam >> can::MID_MIDVA_SHIFT;
    }
}

void canHal_ObjTxEnable(uint32_t mailbox)
{
    if (mailbox >= kCanMailboxes)
        return;
    // Size bits 0-3 become MDLC, bit 4 MRTR (the bit above MDLC).
    mbWrite(mailbox, can::CAN_MCR, static_cast<uint32_t>(canHalState.mbSize[mailbox]) << can::MCR_MDLC_SHIFT | can::MCR_MTCR);
    canWrite(can::CAN_IER, 1u << mailbox);
}

void canHal_SetObjValid(uint32_t mailbox) { canHal_ObjTxEnable(mailbox); }

void canHal_ObjRxEnable(uint32_t mailbox)
{
    if (mailbox >= kCanMailboxes)
        return;
    canWrite(can::CAN_IER, 1u << mailbox);
}

uint32_t canHal_RequestObj(uint32_t mailbox)
{
    if (mailbox >= kCanMailboxes)
        return 0;
    return INTERRUPT_AtomicModify(&canHalState.mbClaimed[mailbox], 0xFFFFFFFFu, 1) == 0 ? 1 : 0;
}

uint32_t canHal_ChkObjSent(uint32_t mailbox)
{
    if (mailbox >= kCanMailboxes)
        return 0;
    return (mbRead(mailbox, can::CAN_MSR) & can::MSR_MRDY) ? 1 : 0;
}

uint32_t canHal_ChkObjNewData(uint32_t mailbox) { return canHal_ChkObjSent(mailbox); }

void canHal_DelObj(uint32_t mailbox)
{
    if (mailbox >= kCanMailboxes)
        return;
    canWrite(can::CAN_IDR, 1u << mailbox);
    mbWrite(mailbox, can::CAN_MCR, can::MCR_MACR);
    mbWrite(mailbox, can::CAN_MMR, mbRead(mailbox, can::CAN_MMR) & ~can::MMR_MOT_MASK);
    atomicStore(&canHalState.mbClaimed[mailbox], 0);
}

uint32_t canHal_GetTimer(void) { return canRead(can::CAN_TIM) & can::TIM_MASK; }

// --- interrupt entry ----------------------------------------------------------

// Theory of operation. Vector 17 is raised by any mailbox whose interrupt
// is enabled and whose MRDY is set (the error interrupts are never enabled).
// The entry reads CAN_SR once and works on that snapshot only: first every
// mailbox bit, in ascending order, then every error indication. Each bit
// served has its interrupt disabled before its handler runs, so a handler
// that wants the next event of its mailbox enables it again (the transmit
// chain on mailbox 1 when it loads the next frame, receive-all 4 and 5 when
// they free the mailbox); mailboxes 3 and 6 end their chains by deleting
// the mailbox. CAN_SR shows MRDY whatever the interrupt enables, so one
// interrupt also serves every other mailbox that is ready at that moment,
// and error indications are seen only in the snapshot of a mailbox's
// interrupt. Task-level calls that set a transmit mailbox up hold the
// vector off until its transfer command (at91sam9263_can).
Value canHal_Interrupt(void*, void*)
{
    uint32_t status = canRead(can::CAN_SR);
    INTERRUPT_AtomicModify(&interruptCount, 0, 1);

    for (uint32_t n = 0; n < kCanMailboxes; ++n) {
        if ((status & (1u << n)) == 0)
            continue;
        canWrite(can::CAN_IDR, 1u << n);
        if (canHalState.rxTxHandler != nullptr)
            canHalState.rxTxHandler(n);
    }
    for (uint32_t n = 16; n < 32; ++n) {
        uint32_t bit = 1u << n;
        if ((can::SR_ERROR_MASK & bit) == 0 || (status & bit) == 0)
            continue;
        canWrite(can::CAN_IDR, bit);
        if (canHalState.errorHandler != nullptr)
            canHalState.errorHandler(n);
    }
    return 0;
}
